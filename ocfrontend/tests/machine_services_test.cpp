// The tuning panel's test program started on a machine: its command line's
// words go to the program as its arguments (no shell ever reads them), it
// runs in Ferrox's folder, and a program that is not there, or lies outside
// the machine, is refused with the reason the panel shows.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "ocfrontend/core/command_line.h"
#include "ocfrontend/ui/machine_services.h"
#include "platform/win/system.h"
#include "sim/machine/temp_machine.h"

namespace fs = std::filesystem;
using namespace ferrox;

namespace {

class TestProgram : public ::testing::Test {
 protected:
  TestProgram() {
    fs::create_directories(exeFolder);
    fs::create_directories(machine.drivePath("Tools"));
    fs::copy_file("/usr/bin/touch", machine.drivePath("Tools/touch"));
  }
  sim::machine::TempMachine machine;
  platform::win::System::ScopedCurrent current{machine.system()};
  fs::path exeFolder = machine.drivePath("Program Files/Ferrox");
};

TEST_F(TestProgram, StartsFromItsWordsInTheProgramsFolderWithoutAShell) {
  std::string error;
  ASSERT_TRUE(StartMachineProgram(exeFolder, ParseCommandLine("C:\\Tools\\touch.exe \"made by run\" 'x;y' $(z)"), &error))
      << error;
  // The program runs on its own; wait for what it makes (a generous bound).
  const fs::path made = exeFolder / "made by run";
  for (int i = 0; i < 1000 && !fs::exists(made); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(made)) << "one argument with its blank, in Ferrox's folder";
  for (int i = 0; i < 1000 && !fs::exists(exeFolder / "$(z)"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(fs::exists(exeFolder / "'x;y'")) << "no shell split or quoted it";
  EXPECT_TRUE(fs::exists(exeFolder / "$(z)")) << "no shell ran it";
}

TEST_F(TestProgram, AProgramThatIsNotThereOrNotOnTheMachineIsRefusedWithItsReason) {
  struct Case {
    const char* line;
    const char* reason;
  };
  const Case cases[] = {
      {"C:\\Tools\\burn.exe -t 5", "ERROR_FILE_NOT_FOUND"},
      {"burn.exe", "ERROR_FILE_NOT_FOUND"},  // looked for in Ferrox's folder
      {"C:\\..\\..\\..\\usr\\bin\\touch.exe x", "ERROR_FILE_NOT_FOUND"},
      {"/usr/bin/touch x", "not a program of this machine"},
      {"..\\..\\Tools\\touch.exe x", "not a program of this machine"},
      {"Q:\\touch.exe x", "ERROR_FILE_NOT_FOUND"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(StartMachineProgram(exeFolder, ParseCommandLine(c.line), &error)) << c.line;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << ": " << error;
  }
  std::string error;
  EXPECT_FALSE(StartMachineProgram(exeFolder, {}, &error)) << "an empty line starts nothing";
  EXPECT_FALSE(fs::exists(exeFolder / "x"));
}

}  // namespace
