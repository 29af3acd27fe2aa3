/*
 * Starts real host programs with startProcess and checks their arguments, working folder, error
 * codes and exit status. The argument probe writes what it received to a file, which is read only
 * after wait has returned. Failed starts yield an empty result and put the reason in the error
 * argument.
 */
#include "platform/win/process.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/tests/test_dir.h"

namespace fs = std::filesystem;
using namespace platform::win;

namespace {

TEST(Process, ArgumentsArriveAsTheyStandInTheWorkingDirectory) {
  TestDir dir;
  fs::path out = dir.path() / "out.txt";
  std::vector<std::string> args = {out.string(), "two words", "\"quoted\"", "a;b", "$(echo no)", "", "`x` | y > z"};
  DWORD error = 1;
  auto p = startProcess(SD_ARGS_PROBE, args, dir.path(), &error);
  ASSERT_TRUE(p) << errorName(error);
  EXPECT_EQ(error, ERROR_SUCCESS);
  EXPECT_EQ(p->wait(std::chrono::seconds(30)), 0);
  std::string expected = "cwd=" + fs::canonical(dir.path()).string() + "\n";
  // Starts at 1 because args[0] is the output file, which the probe does not echo. Shell
  // characters and the empty argument must arrive unchanged.
  for (std::size_t i = 1; i < args.size(); ++i) expected += "arg=" + args[i] + "\n";
  EXPECT_EQ(fileText(out), expected);
}

TEST(Process, MissingProgramsAndFoldersFailCleanly) {
  TestDir dir;
  DWORD error = 0;
  EXPECT_FALSE(startProcess(dir.path() / "nothing", {}, dir.path(), &error));
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  {
    std::ofstream(dir.path() / "plain.txt") << "not a program";
  }
  // The file exists but has no execute permission, hence access denied and not file not found.
  EXPECT_FALSE(startProcess(dir.path() / "plain.txt", {}, dir.path(), &error));
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(startProcess(SD_ARGS_PROBE, {}, dir.path() / "no-such-folder", &error));
  EXPECT_EQ(error, ERROR_DIRECTORY);
  EXPECT_FALSE(startProcess(dir.path(), {}, dir.path(), &error));
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

TEST(Process, WaitTimesOutOnARunningProgramAndReportsTheExitCode) {
  TestDir dir;
  auto p = startProcess(SD_ARGS_PROBE, {"--sleep-then-exit", "3"}, dir.path());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->wait(std::chrono::milliseconds(10)), std::nullopt);
  EXPECT_EQ(p->wait(std::chrono::seconds(30)), 3);
  // Once wait has delivered the exit code, the process object is spent.
  EXPECT_FALSE(p->valid());
}

}  // namespace
