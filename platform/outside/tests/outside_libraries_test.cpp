// The outside-library stand-ins, loaded by full path and bound by name as
// the front end binds them.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QTest>
#include <QWindow>

#include <cstring>
#include <fstream>

#include "platform/outside/chimebox.h"
#include "platform/outside/keytrap2.h"
#include "platform/outside/loadgauge.h"
#include "platform/win/messages.h"
#include "platform/win/modules.h"
#include "platform/win/system.h"
#include "platform/win/tests/test_dir.h"

namespace fs = std::filesystem;
using namespace platform::outside;
using platform::win::Message;
using platform::win::MessageQueue;
using platform::win::Module;

namespace {

// Reports a failed load with the file's name but still returns the null pointer, so each test must
// assert on it before it binds a function. The functions bound from a module may be called only
// while that module is loaded.
std::unique_ptr<Module> load(const char* file) {
  auto m = Module::load(file);
  EXPECT_TRUE(m) << file;
  return m;
}

TEST(Loadgauge, FillsThreeValuesAndTheCountAndNothingBeyond) {
  auto m = load(SD_LOADGAUGE);
  ASSERT_TRUE(m);
  auto lgInit = m->function<LgInitFn>(kLgInit);
  auto lgUpdate = m->function<LgUpdateFn>(kLgUpdate);
  ASSERT_TRUE(lgInit && lgUpdate);
  std::uint32_t state = 0;
  lgInit(&state);
  // The last two elements are markers behind the three that may be written; a write past the end
  // would change them.
  float buffer[5] = {-1, -1, -1, 12345.0f, 12345.0f};
  int count = 5;
  EXPECT_EQ(lgUpdate(buffer, &count), 1);
  for (int i = 0; i < 3; ++i) {
    EXPECT_GE(buffer[i], 0.0f);
    EXPECT_LE(buffer[i], 100.0f);
  }
  EXPECT_EQ(buffer[3], 12345.0f) << "never more than three values";
  EXPECT_EQ(buffer[4], 12345.0f);
  // Counts the processors independently of the library. The digit after "cpu" leaves out the line
  // for the whole machine. The library reports its highest processor number plus one, so the two
  // counts agree when the numbers have no gaps.
  std::ifstream stat("/proc/stat");
  int cpus = 0;
  for (std::string line; std::getline(stat, line);) {
    if (line.size() > 3 && line.compare(0, 3, "cpu") == 0 && line[3] >= '0' && line[3] <= '9') ++cpus;
  }
  EXPECT_EQ(count, cpus);
  EXPECT_EQ(state, static_cast<std::uint32_t>(cpus));
  EXPECT_EQ(lgUpdate(nullptr, nullptr), 1) << "null outputs are passed over";
}

TEST(Chimebox, RecordsEachSoundInTheMachinesStateFolder) {
  TestDir dir;
  platform::win::System machine(dir.path());
  platform::win::System::ScopedCurrent current(machine);
  auto m = load(SD_CHIMEBOX);
  ASSERT_TRUE(m);
  auto play = m->function<ChimeboxFn>(kChimeboxExport);
  ASSERT_TRUE(play);
  EXPECT_EQ(play("Dialog Pop Out", 2000, 1), 1);
  // A tab separates the fields of a log line and a line break ends it, so both are expected to
  // become blanks within a name.
  EXPECT_EQ(play("Menu items\nPop\tOut2", 200, 1), 1);
  // A null name is refused and must leave no line in the log.
  EXPECT_EQ(play(nullptr, 500, 1), 0);
  // The log is expected to keep the first 255 characters of a longer name.
  std::string longName(1000, 'x');
  EXPECT_EQ(play(longName.c_str(), 1, 1), 1);
  std::ifstream log(dir.path() / "state" / kSoundLogFile);
  std::string all(std::istreambuf_iterator<char>(log), {});
  EXPECT_EQ(all, "Dialog Pop Out\t2000\t1\nMenu items Pop Out2\t200\t1\n" + std::string(255, 'x') + "\t1\t1\n");
}

// Qt allows one application object per process, and the key filter is installed on it, so the
// suite creates one before its tests unless it exists already.
class KeyTrap : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // QGuiApplication keeps referring to argc and argv for as long as it lives, so they must not
    // be locals that end with this function.
    static int argc = 1;
    static char name[] = "outside_tests";
    static char* argv[] = {name, nullptr};
    if (!QGuiApplication::instance()) app_ = new QGuiApplication(argc, argv);
  }
  static inline QGuiApplication* app_ = nullptr;
};

TEST_F(KeyTrap, PostsTheAgreedPairForEachKeyPressWhileStartedAndOnlyThen) {
  auto m = load(SD_KEYTRAP2);
  ASSERT_TRUE(m);
  auto start = m->function<KeyboardHookStartFn>(kKeyboardHookStart);
  auto stop = m->function<KeyboardHookStopFn>(kKeyboardHookStop);
  ASSERT_TRUE(start && stop);

  std::vector<Message> got;
  auto& queue = MessageQueue::instance();
  // The callback writes into `got`, so that vector must outlive the window, which is destroyed at
  // the end of the test. Posted messages reach it through dispatchPending, which is why each check
  // comes after that call.
  platform::win::HWND hwnd = queue.createWindow([&](const Message& msg) { got.push_back(msg); });
  QWindow window;
  window.resize(100, 50);
  window.show();

  QTest::keyClick(&window, Qt::Key_A);
  queue.dispatchPending();
  EXPECT_TRUE(got.empty()) << "no hook, no message";

  EXPECT_EQ(start(hwnd, 1024), 1);
  QTest::keyClick(&window, Qt::Key_Space);
  QTest::keyClick(&window, Qt::Key_Q, Qt::ShiftModifier);
  queue.dispatchPending();
  // Space gives one press; Q with the Shift modifier gives two, Shift and then Q.
  ASSERT_EQ(got.size(), 3u) << "each press once (Shift is a key of its own); the key itself is not told";
  for (const Message& msg : got) {
    EXPECT_EQ(msg.hwnd, hwnd);
    EXPECT_EQ(msg.message, 1024u);
    EXPECT_EQ(msg.wParam, kKeyHookWParam);
    EXPECT_EQ(msg.lParam, kKeyHookLParam);
  }

  EXPECT_EQ(stop(), 1);
  QTest::keyClick(&window, Qt::Key_B);
  queue.dispatchPending();
  EXPECT_EQ(got.size(), 3u);
  EXPECT_EQ(stop(), 1) << "a second stop is harmless";

  // A null window is refused before a watch is made; the start after it shows that the hook can be
  // set again after a stop.
  EXPECT_EQ(start(nullptr, 1024), 0);
  EXPECT_EQ(start(hwnd, 1024), 1);
  // After this the start and stop pointers are dead and must not be called.
  m.reset();  // unloading removes the filter with its code
  QTest::keyClick(&window, Qt::Key_C);
  queue.dispatchPending();
  EXPECT_EQ(got.size(), 3u);
  queue.destroyWindow(hwnd);
}

}  // namespace
