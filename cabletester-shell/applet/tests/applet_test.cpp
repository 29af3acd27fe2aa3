/*
 * Tests the applet library from both sides: first by loading it and calling its exported entry
 * directly, then through the ControlPanel host. ShellBench supplies a simulated machine with its
 * own registry and files, and a probe program takes the place of the tester and records how it was
 * started. Most checks compare the launch log, which holds one record per start attempt, failed
 * ones included. The last test starts the real tester instead and follows it through its
 * automation log.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "cabletester-shell/hosts/control_panel.h"
#include "cabletester-shell/test_support/shell_bench.h"
#include "platform/win/control_panel.h"
#include "platform/win/desktop.h"
#include "platform/win/library.h"
#include "platform/win/process_api.h"

using namespace platform::win;
using lpx::shell::test::ShellBench;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "HKLM\\Software\\Norbeck\\LPXWin";

// Loads the applet as a host would. The library is declared first because proc is initialised from
// it, and it must stay loaded as long as proc is called. A failed load leaves proc null, and send
// does not check for that.
struct Applet {
  std::unique_ptr<Library> library = Library::load(SD_APPLET);
  APPLET_PROC proc = library ? library->function<APPLET_PROC>("CPlApplet") : nullptr;
  LONG send(UINT message, LPARAM p2 = 0) { return proc(nullptr, message, 0, p2); }
};

TEST(Applet, AnswersTheControlPanelsMessages) {
  ShellBench bench;
  Applet applet;
  ASSERT_NE(applet.proc, nullptr);
  EXPECT_EQ(applet.send(CPL_INIT), 1);
  EXPECT_EQ(applet.send(CPL_GETCOUNT), 1);
  // Filled with values the applet must replace, so a field it forgot to write would show; 77 in
  // lData has to become 0.
  CPLINFO info{1, 1, 1, 77};
  EXPECT_EQ(applet.send(CPL_INQUIRE, static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(&info))), 0);
  EXPECT_EQ(info.idIcon, 9001);
  EXPECT_EQ(info.idName, 1);
  EXPECT_EQ(info.idInfo, 2);
  EXPECT_EQ(info.lData, 0);
  EXPECT_EQ(applet.send(CPL_INQUIRE, 0), 0) << "no record, no write";
  // 99 is no Control Panel message and takes the default branch, as do the three named ones, for
  // which the applet has no case.
  for (UINT m : {CPL_STOP, CPL_EXIT, CPL_NEWINQUIRE, 99u}) EXPECT_EQ(applet.send(m), 0) << m;
  EXPECT_TRUE(launchLog().empty()) << "only a selection starts the tester";

  // Looks up the resources by module handle, as the host does, and so ties the numbers answered to
  // CPL_INQUIRE to real entries.
  const ResourceSet* resources = resourcesOf(applet.library->instance());
  ASSERT_NE(resources, nullptr);
  EXPECT_EQ(resources->language, 0x0407);
  char text[64];
  ASSERT_GT(loadString(applet.library->instance(), 1, text, sizeof text), 0);
  EXPECT_STREQ(text, "Velmora Line Probe X\xC2\xAE");
  ASSERT_GT(loadString(applet.library->instance(), 2, text, sizeof text), 0);
  EXPECT_STREQ(text, "starts the Velmora Line Probe X\xC2\xAE");
  const IconResource* icon = resources->icon(9001);
  ASSERT_NE(icon, nullptr);
  // An icon file with two images, 16 and 32 pixels, 16 colours.
  ASSERT_GE(icon->data.size(), 6u + 2 * 16);
  // Offsets follow the ICO layout: a 6-byte header with the type at 2 and the image count at 4,
  // then 16 bytes per image. The first entry starts at 6 with its width, the second at 22, and the
  // colour count is 2 bytes into an entry, so at 8 for the first.
  EXPECT_EQ(icon->data[2], 1);
  EXPECT_EQ(icon->data[4], 2);
  EXPECT_EQ(icon->data[6], 16);
  EXPECT_EQ(icon->data[6 + 16], 32);
  EXPECT_EQ(icon->data[8], 16) << "16 colours";
}

TEST(Applet, ADoubleClickStartsTheTesterInItsFolder) {
  ShellBench bench;
  bench.installProbe("D:\\Program Files\\LPX\\LPXWin.exe");
  bench.registry().writeString(kKey, "Directory", "D:\\Program Files\\LPX\\");
  Applet applet;
  // Taken before the double-click, so the later comparison finds only handles this launch left
  // open.
  std::size_t handles = openProcessHandles();
  EXPECT_EQ(applet.send(CPL_DBLCLK), 0);
  auto log = launchLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].application, "D:\\Program Files\\LPX\\LPXWin.exe");
  EXPECT_EQ(log[0].commandLine, std::nullopt);
  EXPECT_EQ(log[0].currentDirectory, "D:\\Program Files\\LPX\\");
  // CREATE_DEFAULT_ERROR_MODE (0x04000000) together with NORMAL_PRIORITY_CLASS (0x20).
  EXPECT_EQ(log[0].flags, 0x04000020u);
  EXPECT_FALSE(log[0].inheritHandles);
  EXPECT_EQ(log[0].startupInfoSize, sizeof(STARTUPINFOA));
  EXPECT_EQ(log[0].error, ERROR_SUCCESS);
  EXPECT_EQ(openProcessHandles(), handles) << "both handles are closed at once";
  // The probe's own account from inside the new process: it ran in the host directory behind the
  // Windows folder and got no arguments. This checks the start itself, where the log checks only
  // the request.
  EXPECT_EQ(bench.launched("D:\\Program Files\\LPX\\"),
            (std::vector<std::string>{"cwd=" + fs::canonical(bench.host("D:\\Program Files\\LPX")).string(), "args=0"}));

  // No look for a running tester: a second double-click, or a selection,
  // starts another.
  applet.send(CPL_DBLCLK);
  applet.send(CPL_SELECT);
  EXPECT_EQ(launchLog().size(), 3u);
}

// Class and title must both match. Each near miss changes one of them and must let the tester
// start, which shows that neither is ignored.
TEST(Applet, TheMakersControlDialogComesToTheFrontInstead) {
  struct Case {
    const char* what;
    const char* windowClass;
    const char* title;
    bool launches;
  };
  for (Case c : {Case{"the maker's dialog", "#32770", "Norbeck Network Control", false},
                 Case{"that title on another class", "QWidget", "Norbeck Network Control", true},
                 Case{"another dialog", "#32770", "Norbeck Network", true}}) {
    ShellBench bench;
    bench.installProbe("D:\\Tools\\LPXWin.exe");
    bench.registry().writeString(kKey, "Directory", "D:\\Tools\\");
    // Counts how often the announced window is asked to come to the front.
    std::atomic<int> fronts{0};
    auto window = Desktop::current().announce(c.windowClass, c.title, [&] { ++fronts; });
    ASSERT_TRUE(window);
    Applet applet;
    applet.send(CPL_DBLCLK);
    // The two outcomes exclude each other: either the window is raised and nothing is started, or
    // the reverse.
    EXPECT_EQ(fronts, c.launches ? 0 : 1) << c.what;
    EXPECT_EQ(launchLog().size(), c.launches ? 1u : 0u) << c.what;
  }
}

// Separates two kinds of failure: zero attempts means the applet gave up before starting anything,
// one attempt means it passed on a path at which no program exists. Both still answer 0.
TEST(Applet, AFolderThatCannotWorkStartsNothing) {
  struct Case {
    const char* what;
    std::function<void(Registry&)> value;
    std::size_t attempts;
    std::string application;
  };
  // 3 + 246 + 1 characters; the 10 of "LPXWin.exe" bring it to 260, one too many for the buffer
  // with its terminator. The next folder is one shorter and reaches 259, which fits.
  const std::string longFolder = "D:\\" + std::string(246, 'f') + "\\";  // 250 characters
  const std::string fitting = "D:\\" + std::string(245, 'f') + "\\";     // 249 characters
  // The value's type is not checked, which the last case uses: the number 0x005C3A44 lies in
  // memory as the bytes 44 3A 5C 00, which read as the text "D:\". The value of 300 bytes already
  // fails in the registry read, as it exceeds the 260-byte buffer.
  const std::vector<Case> cases = {
      {"no key", [](Registry&) {}, 0, ""},
      {"no value", [](Registry& r) { r.writeString(kKey, "Other", "D:\\Tools\\"); }, 0, ""},
      {"no trailing separator", [](Registry& r) { r.writeString(kKey, "Directory", "D:\\Tools\\LPX"); }, 1,
       "D:\\Tools\\LPXLPXWin.exe"},
      {"a value of 300 bytes", [](Registry& r) { r.writeString(kKey, "Directory", std::string(299, 'x')); }, 0, ""},
      {"260 bytes without a terminator",
       [](Registry& r) {
         // The read succeeds and yields 260 characters, cut at the buffer's end for want of a NUL;
         // with the program name the path has 270 and is not tried.
         r.writeValue(kKey, RegValue{"Directory", REG_BINARY, std::vector<BYTE>(260, 'D')});
       },
       0, ""},
      {"a folder of 250 characters", [&](Registry& r) { r.writeString(kKey, "Directory", longFolder); }, 0, ""},
      {"a folder of 249 characters", [&](Registry& r) { r.writeString(kKey, "Directory", fitting); }, 1,
       fitting + "LPXWin.exe"},
      {"a number", [](Registry& r) { r.writeDword(kKey, "Directory", 0x005C3A44); }, 1, "D:\\LPXWin.exe"},
  };
  // Each case gets a fresh machine, so a value written by one cannot help the next.
  for (const Case& c : cases) {
    ShellBench bench;
    bench.installProbe("D:\\Tools\\LPXWin.exe");
    c.value(bench.registry());
    Applet applet;
    EXPECT_EQ(applet.send(CPL_DBLCLK), 0) << c.what;
    auto log = launchLog();
    ASSERT_EQ(log.size(), c.attempts) << c.what;
    // The log entry proves which path was built; the error proves that the failure came from the
    // start and not from an earlier check.
    if (c.attempts) {
      EXPECT_EQ(log[0].application, c.application) << c.what;
      EXPECT_NE(log[0].error, ERROR_SUCCESS) << c.what << ": nothing is there to start";
    }
    EXPECT_EQ(openProcessHandles(), 0u) << c.what;
    // Checked in every case because the applet has several ways out after opening the key.
    EXPECT_EQ(bench.registry().openKeyCount(), 0u) << c.what << ": the key is closed";
  }
}

// Runs the whole exchange through the host: find the library, load it, list its applet, open it
// and close it.
TEST(ControlPanelHost, ShowsTheInstalledAppletAndOpensIt) {
  ShellBench bench("", sim::machine::TempMachine::From::Default);
  bench.installProbe("D:\\Tools\\LPXWin.exe");
  bench.registry().writeString(kKey, "Directory", "D:\\Tools\\");
  auto files = lpx::shell::installedApplets(*bench.system);
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].filename(), "nblpxcpl.cpl");
  {
    lpx::shell::ControlPanel panel;
    std::string why;
    ASSERT_TRUE(panel.load(files[0], &why)) << why;
    ASSERT_EQ(panel.applets().size(), 1u);
    EXPECT_EQ(panel.applets()[0].name, "Velmora Line Probe X\xC2\xAE");
    EXPECT_EQ(panel.applets()[0].info, "starts the Velmora Line Probe X\xC2\xAE");
    EXPECT_FALSE(panel.applets()[0].icon.empty());
    panel.open(0);
    // The probe writes two lines per start, its directory and its argument count, so two lines
    // mean one launch.
    EXPECT_EQ(bench.launched("D:\\Tools\\").size(), 2u);
    // Closed by hand, not by the destructor, so that the stop and exit messages can be checked;
    // the list of sent messages survives close.
    panel.close();
    EXPECT_EQ(panel.sent(),
              (std::vector<UINT>{CPL_INIT, CPL_GETCOUNT, CPL_INQUIRE, CPL_DBLCLK, CPL_STOP, CPL_EXIT}));
  }
  lpx::shell::ControlPanel notAnApplet;
  std::string why;
  // The probe is a program and not an applet library, so load must fail and give a reason.
  EXPECT_FALSE(notAnApplet.load(SD_LAUNCH_PROBE, &why));
  EXPECT_FALSE(why.empty());
}

TEST(ControlPanelHost, TheAppletStartsTheRealTesterOnTheDefaultMachine) {
  ShellBench bench("", sim::machine::TempMachine::From::Default);
  // The tester writes its automation steps here. The variables are set before the launch because
  // the new process takes over this one's environment.
  fs::path log = bench.machine.dir() / "automation.log";
  sim::machine::ScopedEnv machineEnv("SIM_MACHINE", bench.machine.dir().string());
  sim::machine::ScopedEnv automate("SD_LPXWIN_AUTOMATE", log.string());
  lpx::shell::ControlPanel panel;
  ASSERT_TRUE(panel.load(lpx::shell::installedApplets(*bench.system).at(0)));
  panel.open(0);
  ASSERT_EQ(launchLog().size(), 1u);
  EXPECT_EQ(launchLog()[0].error, ERROR_SUCCESS);
  // The tester runs on its own after open returns, so the test polls until the last scripted step
  // is logged; reading the log earlier could find it incomplete.
  ASSERT_TRUE(eventually([&] {
    auto lines = fileLines(log);
    return !lines.empty() && lines.back() == "press Quit";
  })) << joinedLines(fileLines(log));
  auto lines = fileLines(log);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "row LPX: Done | no link | run=1 | no info / Normal cable | 12m / Open cable | 5m / Short cable | "
                      "no info / Normal cable"),
            lines.end())
      << joinedLines(lines);
}

}  // namespace
