// The display depth, the shell's open verb and the machine's power events.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/display.h"
#include "platform/win/machine_config.h"
#include "platform/win/messages.h"
#include "platform/win/power_events.h"
#include "platform/win/shell.h"
#include "platform/win/system.h"
#include "platform/win/tests/test_dir.h"
#include "platform/win/tests/test_wait.h"

namespace fs = std::filesystem;
using namespace platform::win;

namespace {

// Missing parent folders are created first, so a test can name a file deep inside a machine tree
// that doesn't exist yet. A file already there is replaced, because a plain ofstream truncates.
void writeFile(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

// The second argument is the host's own depth. A depth of 4 in the machine file wins over the
// host's 32, while 64 and "many" are both passed over and leave the host's 16. When the file names
// nothing and the host reports 0, the answer is 32.
TEST(Display, TheMachineMayNameItsScreenDepthElseTheHostsCounts) {
  EXPECT_EQ(displayBitsPerPixel(MachineConfig::parse("", "m.ini"), 24), 24);
  EXPECT_EQ(displayBitsPerPixel(MachineConfig::parse("", "m.ini"), 0), 32);
  EXPECT_EQ(displayBitsPerPixel(MachineConfig::parse("[display]\nbits_per_pixel = 4\n", "m.ini"), 32), 4);
  EXPECT_EQ(displayBitsPerPixel(MachineConfig::parse("[display]\nbits_per_pixel = 64\n", "m.ini"), 16), 16);
  EXPECT_EQ(displayBitsPerPixel(MachineConfig::parse("[display]\nbits_per_pixel = many\n", "m.ini"), 16), 16);
}

struct ShellCase {
  const char* verb;
  const char* target;
  int result;
};

TEST(Shell, OpensFilesOfTheMachineAndWebAddressesOnly) {
  TestDir dir;
  writeFile(dir.path() / "drive_c/Program Files/VANO/Ferrox/manual/index.htm", "<html></html>");
  System system(dir.path());
  // The same manual page as a host path. The string must outlive the table below, which keeps only
  // its c_str() pointer.
  std::string inside = (dir.path() / "drive_c/Program Files/VANO/Ferrox/manual/index.htm").string();
  // An empty verb counts as "open", and neither verb nor path depends on case. A missing file
  // inside the machine gives SE_ERR_FNF; a path that leaves the machine, or a relative one, gives
  // SE_ERR_PNF. Another verb, another scheme, a malformed address or an empty target gives
  // SE_ERR_NOASSOC.
  const ShellCase cases[] = {
      {"open", "C:\\Program Files\\VANO\\Ferrox\\manual\\index.htm", kShellExecuteSuccess},
      {"", "c:/program files/vano/ferrox/MANUAL/index.htm", kShellExecuteSuccess},
      {"OPEN", inside.c_str(), kShellExecuteSuccess},
      {"open", "https://www.vano.example/", kShellExecuteSuccess},
      {"open", "http://www.vano.example/support?x=1", kShellExecuteSuccess},
      {"open", "C:\\Program Files\\VANO\\Ferrox\\manual\\missing.htm", SE_ERR_FNF},
      {"open", "C:\\Program Files\\..\\..\\etc\\passwd", SE_ERR_PNF},
      {"open", "/etc/passwd", SE_ERR_PNF},
      {"open", "manual\\index.htm", SE_ERR_PNF},
      {"print", "C:\\Program Files\\VANO\\Ferrox\\manual\\index.htm", SE_ERR_NOASSOC},
      {"open", "file:///etc/passwd", SE_ERR_NOASSOC},
      {"open", "http://a b/", SE_ERR_NOASSOC},
      {"open", "https://", SE_ERR_NOASSOC},
      {"open", "http://x/\nopen\tC:\\other", SE_ERR_NOASSOC},
      {"open", "", SE_ERR_NOASSOC},
  };
  // Built in table order, since the requests share one System and so one log. The line holds the
  // word "open" and the target as the caller spelled it, even where the verb was empty; refused
  // requests add no line.
  std::string expectedLog;
  for (const auto& c : cases) {
    EXPECT_EQ(shellExecute(system, c.verb, c.target), c.result) << c.verb << " " << c.target;
    if (c.result == kShellExecuteSuccess) expectedLog += std::string("open\t") + c.target + "\n";
  }
  EXPECT_EQ(fileText(dir.path() / "state" / kShellLogFile), expectedLog)
      << "with no opener named, accepted requests are only recorded";
}

TEST(Shell, TheOpenerGetsTheTargetAsItsOneArgumentWithNoShell) {
  TestDir dir;
  // The probe writes its working directory to the file named by its first
  // argument: here the file being opened, so the file shows what it was given.
  writeFile(dir.path() / "machine.ini", std::string("[shell]\nopener = ") + SD_ARGS_PROBE + "\n");
  // A shell would split this name at the blank and the semicolon and expand $(x). The probe can
  // overwrite exactly this file only if the name arrives whole, as one argument.
  fs::path file = dir.path() / "drive_c/Docs/a b;$(x).htm";
  writeFile(file, "page");
  System system(dir.path());
  EXPECT_EQ(shellExecute(system, "open", "C:\\Docs\\a b;$(x).htm"), kShellExecuteSuccess);
  // The opener is a process of its own and may write after shellExecute has returned, so the test
  // polls for the change. The result is not checked here because the comparison below fails anyway
  // if nothing was written.
  eventually([&] { return fileText(file) != "page"; }, std::chrono::seconds(30));
  // The path is made canonical because the temporary folder may be reached through a symbolic
  // link, while a process sees its resolved working directory.
  EXPECT_EQ(fileText(file), "cwd=" + fs::canonical(dir.path()).string() + "\n");

  // A second machine in a subfolder has its own state folder, so its log starts empty. The "open"
  // line is expected even though the start fails, followed by a "failed" line with target and
  // reason.
  writeFile(dir.path() / "m2/machine.ini", "[shell]\nopener = no-such-opener-program\n");
  writeFile(dir.path() / "m2/drive_c/x.htm", "x");
  System other(dir.path() / "m2");
  EXPECT_EQ(shellExecute(other, "open", "C:\\x.htm"), SE_ERR_ACCESSDENIED);
  EXPECT_EQ(fileText(dir.path() / "m2/state" / kShellLogFile),
            "open\tC:\\x.htm\nfailed\tC:\\x.htm\tno-such-opener-program was not found\n")
      << "a missing opener is a failed request, and the log says so";

  // This opener exists but has no execute permission. The caller gets the same code as for a
  // missing opener; only the reason in the log tells the two apart.
  const fs::path notAProgram = dir.path() / "opener.txt";
  writeFile(notAProgram, "not a program");
  writeFile(dir.path() / "m3/machine.ini", "[shell]\nopener = " + notAProgram.string() + "\n");
  writeFile(dir.path() / "m3/drive_c/x.htm", "x");
  System third(dir.path() / "m3");
  EXPECT_EQ(shellExecute(third, "open", "C:\\x.htm"), SE_ERR_ACCESSDENIED);
  EXPECT_EQ(fileText(dir.path() / "m3/state" / kShellLogFile),
            "open\tC:\\x.htm\nfailed\tC:\\x.htm\t" + notAProgram.string() + " could not be started: " +
                errorName(ERROR_ACCESS_DENIED) + "\n");
}

// What the tools start besides the shell's "open" records its failures in
// the same log, one line each whatever the texts hold.
TEST(Shell, AFailedStartIsOneLineOfTheLog) {
  TestDir dir;
  System system(dir.path());
  recordShellFailure(system, "C:\\nothere.exe -t", "names no program of this machine");
  // Tabs separate the fields and a line break ends the entry, so either one inside a text is
  // written as a blank.
  recordShellFailure(system, "C:\\a\tb\nfailed\tforged", "why\nnot");
  EXPECT_EQ(fileText(dir.path() / "state" / kShellLogFile),
            "failed\tC:\\nothere.exe -t\tnames no program of this machine\n"
            "failed\tC:\\a b failed forged\twhy not\n");
}

// An opener that ends with a failure at once could not open the target (as
// xdg-open does when nothing on the desktop opens it): the request fails,
// and the log says why. One that is still running has taken it over.
TEST(Shell, AnOpenerThatFailsAtOnceFailsTheRequest) {
  TestDir dir;
  // Still asleep when the request is judged, so it stands for an opener that has taken the target
  // over.
  const fs::path slow = dir.path() / "slow-opener";
  writeFile(slow, "#!/bin/sh\nsleep 5\n");
  // A newly written file is not executable, and without this the script could not be started at
  // all.
  fs::permissions(slow, fs::perms::owner_all);
  struct Case {
    std::string opener;
    int result;
  };
  for (const Case& c : {Case{"/bin/false", SE_ERR_NOASSOC}, Case{slow.string(), kShellExecuteSuccess}}) {
    SCOPED_TRACE(c.opener);
    // Each round starts with a fresh machine, or the second would find the failure line of the
    // first in its log.
    fs::remove_all(dir.path() / "m");
    writeFile(dir.path() / "m/machine.ini", "[shell]\nopener = " + c.opener + "\n");
    writeFile(dir.path() / "m/drive_c/x.htm", "x");
    System system(dir.path() / "m");
    EXPECT_EQ(shellExecute(system, "open", "C:\\x.htm"), c.result);
    const std::string log = fileText(dir.path() / "m/state" / kShellLogFile);
    // Checks both directions: the failure line must be there for /bin/false and must be absent for
    // the slow opener.
    EXPECT_EQ(log.find("failed\tC:\\x.htm\t/bin/false ended with 1") != std::string::npos, c.result == SE_ERR_NOASSOC)
        << log;
  }
}

TEST(PowerEvents, EachResumeReachesEveryWatcherOnceAsABroadcast) {
  TestDir dir;
  EXPECT_EQ(resumeCount(dir.path()), 0u);
  EXPECT_TRUE(signalResume(dir.path()));
  // Made when the count is 1, so that first resume is already behind it.
  ResumeWatcher late(dir.path());
  EXPECT_EQ(late.poll(), 0u) << "resumes before the watcher was made are not reported";
  ResumeWatcher watcher(dir.path());
  EXPECT_TRUE(signalResume(dir.path()));
  EXPECT_TRUE(signalResume(dir.path()));
  EXPECT_EQ(resumeCount(dir.path()), 3u);

  MessageQueue q;
  std::vector<Message> got;
  q.createWindow([&](const Message& m) { got.push_back(m); });
  // Both watchers began at 1 and the count is now 3, so two resumes are due. Reporting them uses
  // them up for this watcher, and its next poll gives 0.
  EXPECT_EQ(watcher.pollAndBroadcast(q), 2u);
  EXPECT_EQ(watcher.poll(), 0u);
  // The window's handler gets the broadcasts when the queue is dispatched, so the messages are
  // counted only after this call.
  q.dispatchPending();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].message, WM_POWERBROADCAST);
  EXPECT_EQ(got[0].wParam, PBT_APMRESUMESUSPEND);
  // Each watcher keeps its own position: this one still has 3 - 1 = 2 to report, although the
  // other has already reported the same resumes.
  EXPECT_EQ(late.poll(), 2u);
}

}  // namespace
