// The real program on a copy of the default machine, driven hands-free
// (SD_LPXWIN_AUTOMATE) under the offscreen platform.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/win/fs.h"
#include "platform/win/process.h"
#include "platform/win/tests/test_wait.h"
#include "sim/machine/temp_machine.h"

namespace fs = std::filesystem;
using platform::win::DWORD;
using sim::machine::ScopedEnv;
using sim::machine::TempMachine;

namespace {

// What one run leaves behind. exitCode stays -1 both when the program cannot be started and when
// the wait gives no exit code, so a test that asks for 0 fails in either case.
struct TesterRun {
  int exitCode = -1;
  std::vector<std::string> log;
  std::string output;
};

// Starts the staged tester in its own folder, as the shell entry points do.
TesterRun runTester(TempMachine& m, const std::vector<std::string>& args = {}) {
  fs::path folder = m.dir() / LPX_MACHINE_FOLDER;
  fs::path log = m.dir() / "automation.log";
  fs::path output = m.dir() / "output.txt";
  // Both variables must be set before startProcess, because the child takes its environment when
  // it starts. The log and the output go into the machine's own copy, so runs on different copies
  // do not mix.
  ScopedEnv machine("SIM_MACHINE", m.dir().string());
  ScopedEnv automate("SD_LPXWIN_AUTOMATE", log.string());
  DWORD error = 0;
  auto p = platform::win::startProcess(folder / "LPXWin", args, folder, &error, output);
  TesterRun r;
  if (!p) {
    ADD_FAILURE() << "cannot start the tester: " << error;
    return r;
  }
  // The files are read only after this wait, so that a finished run has written its last line. The
  // limit keeps a hung program from blocking the test; an empty result becomes -1.
  r.exitCode = p->wait(std::chrono::seconds(180)).value_or(-1);
  r.log = fileLines(log);
  std::ifstream out(output);
  r.output.assign(std::istreambuf_iterator<char>(out), {});
  return r;
}

// Keeps the lines that tell the program's course, in their order, and drops others such as the
// "title" line. rfind with position 0 matches only at the start of a line, so it works as a prefix
// test.
std::vector<std::string> rowsAndPresses(const TesterRun& r) {
  std::vector<std::string> out;
  for (const auto& l : r.log)
    if (l.rfind("row ", 0) == 0 || l.rfind("press ", 0) == 0 || l.rfind("box ", 0) == 0 || l == "close")
      out.push_back(l);
  return out;
}

TEST(LpxWin, TestsTheDefaultMachinesCable) {
  TempMachine m(TempMachine::From::Default);
  TesterRun r = runTester(m, {"--any", "-platform", "none"});
  ASSERT_EQ(r.exitCode, 0) << joinedLines(r.log) << r.output;
  // The whole list is compared, so a missing, extra or swapped row fails. The distances come from
  // the machine's raw 12345 and 4500 at a multiplier of 0.001: 12.345 prints as 12m, and 4.5 as 5m
  // because the 32-bit multiplier is slightly too large.
  const std::vector<std::string> want = {
      "row LPX: Ready | no link | run=1 | no info / no info | no info / no info | no info / no info | no info / no info",
      "press Run",
      "row LPX: Ready | no link | run=0 | no info / no info | no info / no info | no info / no info | no info / no info",
      "row LPX: Running | no link | run=0 | Test running / Test running | Test running / Test running | "
      "Test running / Test running | Test running / Test running",
      "row LPX: Done | no link | run=1 | no info / Normal cable | 12m / Open cable | 5m / Short cable | "
      "no info / Normal cable",
      "press Quit",
  };
  EXPECT_EQ(rowsAndPresses(r), want) << joinedLines(r.log);
  EXPECT_EQ(r.log.front(), "title LPX Tester");
}

TEST(LpxWin, ReadsItsNumbersWhateverTheLocale) {
  ASSERT_TRUE(fs::exists(fs::path(SD_TEST_LOCALE_DIR) / "de_DE.UTF-8" / "LC_NUMERIC"))
      << "no de_DE locale: the build makes it from the locales package, which scripts/install-deps installs";
  TempMachine m(TempMachine::From::Default);
  fs::path ini = m.dir() / "machine.ini";
  std::ifstream in(ini);
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // Turns the default machine into one with a link and no cable faults. Each text must be found,
  // or the program would run on a machine that is only partly changed.
  for (auto [from, to] : {std::pair{"link = down", "link = 1000"}, std::pair{"open 12345", "normal"},
                          std::pair{"short 4500", "normal"}}) {
    auto at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, std::string(from).size(), to);
  }
  ASSERT_TRUE(platform::win::writeFileAtomic(ini, text));
  // LOCPATH makes the C library look for locales in the build's folder. LC_ALL overrides LANG and
  // the single LC_ settings, so the caller's own locale cannot change the result.
  ScopedEnv locpath("LOCPATH", SD_TEST_LOCALE_DIR);
  ScopedEnv lang("LANG", "de_DE.UTF-8");
  ScopedEnv all("LC_ALL", "de_DE.UTF-8");
  ScopedEnv rows("SD_LPXWIN_AUTOMATE_ROWS", "1");
  TesterRun r = runTester(m);
  ASSERT_EQ(r.exitCode, 0) << joinedLines(r.log) << r.output;
  // The German translation is in the tester's folder; the speed is the
  // driver's number, read and printed with '.' rules.
  EXPECT_EQ(rowsAndPresses(r),
            (std::vector<std::string>{"row DSP aktiv | 1000 | run=0 | 50m - 80m / DSP-Daten | 50m - 80m / DSP-Daten | "
                                      "50m - 80m / DSP-Daten | 50m - 80m / DSP-Daten",
                                      "press Quit"}))
      << joinedLines(r.log);
}

TEST(LpxWin, MessageBoxesBeforeThePageDoNotEndTheProgram) {
  TempMachine m(TempMachine::From::Default);
  // Without the id list no adapter can match, which brings up two boxes before the page. The rows
  // after them prove that closing the last box did not end the program. A line break in a box is
  // logged as a backslash and an n, so each box stays one line.
  fs::remove(m.dir() / LPX_MACHINE_FOLDER / "AdapIds.xml");
  TesterRun r = runTester(m);
  ASSERT_EQ(r.exitCode, 0) << joinedLines(r.log) << r.output;
  const std::vector<std::string> want = {
      "box LPX-Tester | Unable to read Adapter Identifier \\nNo Adapters available",
      "box LPX-Tester | No matching Adapters found for LPX-Test",
      // The page is shown before its first tick, as the start left it.
      "row  |  | run=0 |  /  |  /  |  /  |  / ",
      "row Error | no info | run=0 | no info / no info | no info / no info | no info / no info | no info / no info",
      "press Quit",
  };
  EXPECT_EQ(rowsAndPresses(r), want) << joinedLines(r.log);
}

TEST(LpxWin, EndsWhenItsLastWindowCloses) {
  TempMachine m(TempMachine::From::Default);
  ScopedEnv rows("SD_LPXWIN_AUTOMATE_ROWS", "1");
  ScopedEnv close("SD_LPXWIN_AUTOMATE_CLOSE", "1");
  TesterRun r = runTester(m);
  ASSERT_EQ(r.exitCode, 0) << joinedLines(r.log) << r.output;
  // back() needs at least one line, so an empty log has to stop the test here.
  ASSERT_FALSE(r.log.empty());
  EXPECT_EQ(r.log.back(), "close");
}

}  // namespace
