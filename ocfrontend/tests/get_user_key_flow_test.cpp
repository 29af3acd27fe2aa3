// The start-up countdown on a virtual clock, with the fake keyboard hook.
#include "ocfrontend/core/get_user_key_flow.h"

#include <gtest/gtest.h>

#include <fstream>

#include "ocfrontend/core/lang.h"
#include "ocfrontend/tests/support/fake_libraries.h"
#include "ocfrontend/tests/support/virtual_timers.h"
#include "platform/win/messages.h"
#include "platform/win/tests/test_dir.h"

using namespace ferrox;
using namespace ferrox::testing;
namespace fs = std::filesystem;

namespace {

// Keeps what the flow shows for the tests to compare. The latest text alone cannot tell whether a
// step was skipped or repeated, so statuses holds them in order; log mixes tips and hides, so a
// tip set after the hide would be its last entry.
class RecordingView : public GetUserKeyView {
 public:
  void ShowTip(const std::string& t) override {
    tip = t;
    log.push_back("tip " + t);
  }
  void ShowStatus(const std::string& t) override {
    status = t;
    statuses.push_back(t);
  }
  void RepaintWindow() override { ++repaints; }
  void HideWindow() override {
    ++hides;
    log.push_back("hide");
  }
  void ShowError(const std::string& t) override { errors.push_back(t); }

  std::string tip, status;
  std::vector<std::string> statuses, log, errors;
  int repaints = 0, hides = 0;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The blanks around "OcType = 2", the neighbouring keys and the comment line are compared byte for
// byte: a reset that rewrote more than its own line would change them.
const char* kConfig = "[Default]\nuiTempIdx=50\n[OC]\nOcType = 2\nOcIndex=5\n; kept\n";

// Hands each test a flow that is already counting at 3. The flow is declared after the view and
// the timers it works on, so it is destroyed before them.
class Countdown : public ::testing::Test {
 protected:
  void SetUp() override {
    resetFakes();
    addAllFakes(loader);
    std::ofstream(dir.path() / "Config.ini", std::ios::binary) << kConfig;
    // The callback writes to the same trace as the fake libraries, so its place among their load,
    // call and free entries can be checked.
    flow = std::make_unique<GetUserKeyFlow>(view, timers, dir.path(), [this] {
      record("CreateMainForms");
      ++mainFormsCreated;
    });
    window = queue().createWindow([this](const platform::win::Message& m) {
      if (m.message == kKeyHookMessage) flow->WMKeyHook(m.wParam, m.lParam);
    });
    flow->StartKeyHook(loader, window);
    // This object is gone when SetUp returns, yet texts such as "Wait a moment." are shown later,
    // so the flow must not rely on it after FormCreate.
    TLang lang(dir.path());
    lang.SetSection("GetUserKey");
    flow->FormCreate(lang);
  }
  // The queue is one instance for the whole process and the window's handler captures this
  // fixture, so a window left behind could call into a destroyed object.
  void TearDown() override { queue().destroyWindow(window); }
  static platform::win::MessageQueue& queue() { return platform::win::MessageQueue::instance(); }
  void deliver() { queue().dispatchPending(); }

  TestDir dir;
  FakeModuleLoader loader;
  VirtualTimers timers;
  RecordingView view;
  std::unique_ptr<GetUserKeyFlow> flow;
  platform::win::HWND window = nullptr;
  int mainFormsCreated = 0;
};

TEST_F(Countdown, WithoutAKeyItCountsDownHidesOnceAndLeavesConfigAsItWas) {
  EXPECT_EQ(fakeHookWindow(), window) << "the hook runs for the countdown window";
  EXPECT_EQ(view.status, "3 second(s)");
  EXPECT_EQ(view.tip, "Press any key to set to default setting !!");
  timers.advance(1000);
  EXPECT_EQ(view.statuses.back(), "2 second(s)");
  // 1000 + 1999 stops at 2999 ms: the tick at 2000 has shown 1 and the one at 3000 is still to
  // come. The next millisecond brings 0, then "Initializing.", the hide and the main forms.
  timers.advance(1999);
  EXPECT_EQ(view.statuses.back(), "1 second(s)");
  EXPECT_EQ(view.hides, 0);
  timers.advance(1);
  EXPECT_EQ(view.hides, 1);
  EXPECT_EQ(view.statuses,
            (std::vector<std::string>{"3 second(s)", "2 second(s)", "1 second(s)", "0 second(s)", "Initializing."}));
  EXPECT_EQ(mainFormsCreated, 1);
  EXPECT_EQ(flow->state(), GetUserKeyFlow::State::Hidden);
  // The hook is stopped and KEYTRAP2 freed before the working windows come.
  EXPECT_EQ(trace(), (std::vector<std::string>{"load KEYTRAP2.dll", "bind KeyboardHook_Start",
                                               "bind KeyboardHook_Stop", "call KeyboardHook_Start",
                                               "call KeyboardHook_Stop", "free keytrap2.dll", "CreateMainForms"}));
  EXPECT_EQ(view.log.back(), "hide") << "the hide handler runs while the window is still shown";
  timers.advance(10000);
  EXPECT_EQ(mainFormsCreated, 1);
  EXPECT_EQ(slurp(dir.path() / "Config.ini"), kConfig);
  EXPECT_EQ(timers.runningCount(), 0u);
}

TEST_F(Countdown, AKeyAfterOneTickResetsOnlyOcTypeAndHides50msLater) {
  timers.advance(1000);
  ASSERT_TRUE(pressKey());
  deliver();
  EXPECT_EQ(view.status, "Setting to default value !");
  EXPECT_EQ(view.tip, "Wait a moment.");
  EXPECT_EQ(flow->state(), GetUserKeyFlow::State::Resetting);
  std::string expected = kConfig;
  // The 10 is the length of "OcType = 2". The new line has no blanks around its equals sign, while
  // the rest of the file keeps its bytes.
  expected.replace(expected.find("OcType = 2"), 10, "OcType=0");
  EXPECT_EQ(slurp(dir.path() / "Config.ini"), expected) << "only OcType changes";
  timers.advance(49);
  EXPECT_EQ(view.hides, 0);
  timers.advance(1);
  EXPECT_EQ(view.hides, 1);
  EXPECT_EQ(mainFormsCreated, 1);
  EXPECT_EQ(flow->Counter(), 2) << "the countdown does not go on";
  EXPECT_EQ(view.statuses.back(), "Setting to default value !");
}

TEST_F(Countdown, HookMessagesWithTheWrongPairOrAfterTheHideDoNothing) {
  // Each press has one half of the pair right and 0 for the other, so a handler that looked at
  // just one parameter would take one of them for a key.
  ASSERT_TRUE(pressKey(platform::outside::kKeyHookWParam, 0));
  ASSERT_TRUE(pressKey(0, platform::outside::kKeyHookLParam));
  deliver();
  EXPECT_EQ(flow->state(), GetUserKeyFlow::State::Counting);
  EXPECT_EQ(slurp(dir.path() / "Config.ini"), kConfig);

  ASSERT_TRUE(pressKey());
  timers.advance(30);
  fs::remove(dir.path() / "Config.ini");
  ASSERT_TRUE(pressKey());  // a second key writes "0" again, and nothing else
  deliver();
  EXPECT_EQ(slurp(dir.path() / "Config.ini"), "[OC]\nOcType=0\n");
  timers.advance(49);
  EXPECT_EQ(view.hides, 0) << "the second reset armed the hide afresh";
  timers.advance(1);
  EXPECT_EQ(view.hides, 1);

  // A message that was already queued when the hide came.
  fs::remove(dir.path() / "Config.ini");
  // Posted straight to the window, because the hide has stopped the hook. Config.ini was removed
  // just before, so even a write of the same bytes as earlier would show.
  queue().postMessage(window, kKeyHookMessage, platform::outside::kKeyHookWParam, platform::outside::kKeyHookLParam);
  deliver();
  EXPECT_FALSE(fs::exists(dir.path() / "Config.ini"));
  EXPECT_EQ(view.hides, 1);
  EXPECT_EQ(mainFormsCreated, 1);
  EXPECT_EQ(timers.runningCount(), 0u);
}

TEST_F(Countdown, AFailedResetWriteIsShownAndTheWindowsStillCome) {
  // A folder where the file should be: no user can write it, not even root.
  fs::remove(dir.path() / "Config.ini");
  fs::create_directory(dir.path() / "Config.ini");
  ASSERT_TRUE(pressKey());
  deliver();
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_NE(view.errors[0].find("Unable to write to"), std::string::npos);
  timers.advance(50);
  EXPECT_EQ(view.hides, 1);
  EXPECT_EQ(mainFormsCreated, 1);

  // The start with "2" raises it instead, and the program ends.
  RecordingView other;
  GetUserKeyFlow two(other, timers, dir.path(), [] { FAIL(); });
  EXPECT_THROW(two.ResetToDefault(true), ResetWriteError);
}

TEST(CountdownAlone, WithoutKeyTrapTheCountdownStillEndsAndTextsComeFromLanguageIni) {
  resetFakes();
  TestDir dir;
  // The suffix follows the number directly, so its quotes matter: they keep the blank that gives
  // "3 s" and not "3s". The entry under [Tune] must not reach this window's tip.
  std::ofstream(dir.path() / "Language.ini") << "[GetUserKey]\nsecond(s)=\" s\"\nInitializing.=Go\n"
                                                "[Tune]\nWait a moment.=no\n";
  FakeModuleLoader loader;
  loader.add("KEYTRAP2.dll", fakeKeyTrapExports());
  loader.removeExport("KEYTRAP2.dll", "KeyboardHook_Stop");
  VirtualTimers timers;
  RecordingView view;
  int created = 0;
  GetUserKeyFlow flow(view, timers, dir.path(), [&] { ++created; });
  flow.StartKeyHook(loader, reinterpret_cast<platform::win::HWND>(0x1234));
  EXPECT_FALSE(flow.KeyHookStarted()) << "a hook that could not be stopped is not started";
  EXPECT_TRUE(traced("call ").empty());
  TLang lang(dir.path());
  lang.SetSection("GetUserKey");
  flow.FormCreate(lang);
  timers.advance(3000);
  EXPECT_EQ(view.statuses, (std::vector<std::string>{"3 s", "2 s", "1 s", "0 s", "Go"}));
  EXPECT_EQ(view.tip, "Wait a moment.");
  EXPECT_EQ(created, 1);
  EXPECT_EQ(traced("free "), (std::vector<std::string>{"free keytrap2.dll"}));

  // A loader with no library at all must not stop the countdown. Both flows share the timers, so
  // created going from 1 to 2 also shows that the finished flow stays quiet.
  FakeModuleLoader nothing;
  RecordingView v2;
  GetUserKeyFlow none(v2, timers, dir.path(), [&] { ++created; });
  none.StartKeyHook(nothing, nullptr);
  none.FormCreate(lang);
  timers.advance(3000);
  EXPECT_EQ(created, 2);
}

}  // namespace
