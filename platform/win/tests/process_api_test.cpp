/*
 * Launches a small probe program through createProcessA and checks the result, the last error, the
 * count of open handles and the launch log. ToolMachine supplies a machine with the probe
 * installed and makes it current, since createProcessA takes no machine argument. The launch log
 * outlives a single call, so the tests clear it before the launch they inspect.
 */
#include "platform/win/process_api.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/win/system.h"
#include "platform/win/tests/test_wait.h"
#include "sim/machine/temp_machine.h"

using namespace platform::win;
namespace fs = std::filesystem;

namespace {

// A machine with the stand-in program at `folder` (a path under drive C:)
// as "Tool.exe", current for the test.
struct ToolMachine {
  // Member order matters: system is built on the machine's folder and current on system, and
  // destruction runs the other way round.
  sim::machine::TempMachine machine;
  fs::path folder;
  System system{machine.dir()};
  System::ScopedCurrent current{system};

  explicit ToolMachine(const std::string& driveFolder) : folder(machine.drivePath(driveFolder)) {
    fs::create_directories(folder);
    // The host file has no extension, yet the tests start it as Tool.exe.
    fs::copy_file(SD_LAUNCH_PROBE, folder / "Tool");
  }
};

TEST(CreateProcess, StartsTheProgramInItsFolderWithNoArguments) {
  ToolMachine m("Program Files/Tool Folder");
  clearLaunchLog();

  STARTUPINFOA si;
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  std::size_t handles = openProcessHandles();
  ASSERT_EQ(createProcessA("C:\\Program Files\\Tool Folder\\Tool.exe", nullptr, FALSE,
                           CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS, nullptr, "C:\\Program Files\\Tool Folder\\",
                           &si, &pi),
            TRUE);
  // One handle is for the process and one for its thread; each must be closed, and closing one
  // twice fails.
  EXPECT_EQ(openProcessHandles(), handles + 2);
  EXPECT_EQ(closeProcessHandle(pi.hProcess), TRUE);
  EXPECT_EQ(closeProcessHandle(pi.hThread), TRUE);
  EXPECT_EQ(closeProcessHandle(pi.hThread), FALSE);
  EXPECT_EQ(openProcessHandles(), handles);
  fs::path launched = m.folder / "launched.txt";
  // createProcessA returns without waiting for the program, so its two lines of output are polled
  // for.
  eventually([&] { return fileLines(launched).size() >= 2; });
  EXPECT_EQ(joinedLines(fileLines(launched)), "cwd=" + fs::canonical(m.folder).string() + "\nargs=0\n");

  auto log = launchLog();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].application, "C:\\Program Files\\Tool Folder\\Tool.exe");
  EXPECT_EQ(log[0].commandLine, std::nullopt);
  EXPECT_EQ(log[0].currentDirectory, "C:\\Program Files\\Tool Folder\\");
  // This is CREATE_DEFAULT_ERROR_MODE (0x04000000) combined with NORMAL_PRIORITY_CLASS (0x20).
  EXPECT_EQ(log[0].flags, 0x04000020u);
  EXPECT_EQ(log[0].startupInfoSize, sizeof si);
  EXPECT_EQ(log[0].error, ERROR_SUCCESS);
}

TEST(CreateProcess, FailuresAreReportedAndRecorded) {
  ToolMachine m("Tools");
  STARTUPINFOA si;
  si.cb = sizeof si;
  struct Case {
    const char* app;
    const char* cmd;
    const char* cwd;
    DWORD error;
  };
  // The second case joins folder and name without a separator; the last one is refused for its
  // dot-dot component although the path would lead to the program.
  for (Case c : {Case{"C:\\Tools\\Missing.exe", nullptr, "C:\\Tools\\", ERROR_FILE_NOT_FOUND},
                 Case{"C:\\ToolsTool.exe", nullptr, "C:\\Tools", ERROR_FILE_NOT_FOUND},
                 Case{"C:\\Tools\\Tool.exe", nullptr, "C:\\Tools\\Tool.exe", ERROR_DIRECTORY},
                 Case{"C:\\Tools\\Tool.exe", nullptr, "C:\\Nowhere\\", ERROR_DIRECTORY},
                 Case{"C:\\Tools\\Tool.exe", "Tool.exe /x", "C:\\Tools\\", ERROR_NOT_SUPPORTED},
                 Case{"C:\\Tools\\..\\Tools\\Tool.exe", nullptr, "C:\\Tools\\", ERROR_FILE_NOT_FOUND}}) {
    clearLaunchLog();
    PROCESS_INFORMATION pi;
    EXPECT_EQ(createProcessA(c.app, c.cmd, FALSE, CREATE_NEW_CONSOLE, nullptr, c.cwd, &si, &pi), FALSE) << c.app;
    EXPECT_EQ(lastError(), c.error) << c.app << " in " << c.cwd;
    ASSERT_EQ(launchLog().size(), 1u);
    EXPECT_EQ(launchLog()[0].error, c.error);
    EXPECT_EQ(launchLog()[0].flags, CREATE_NEW_CONSOLE);
  }
  EXPECT_FALSE(fs::exists(m.folder / "launched.txt"));
}

}  // namespace
