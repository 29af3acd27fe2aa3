// The test host's arguments: angles it can turn a dial to are taken, and
// anything else is refused with a message, never turned into 0 or into a
// dial that SpinToEx leaves unshown.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/process.h"
#include "sim/machine/temp_machine.h"
#include "spindial/host/host_window.h"

namespace fs = std::filesystem;
using spindial::host::parseAngles;

namespace {

TEST(DialixHostArguments, AnglesInRangeAreTakenAndTheRestRefused) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::array<int, 3>> angles;
    const char* reason;  // a part of the message
  };
  const Case cases[] = {
      {{}, std::array<int, 3>{45, 90, 150}, ""},
      {{"0", "180", "7"}, std::array<int, 3>{0, 180, 7}, ""},
      {{"30"}, std::array<int, 3>{30, 90, 150}, ""},
      {{"x"}, std::nullopt, "DialixCPUTemp angle \"x\" is not a whole number"},
      {{"10", "12.5"}, std::nullopt, "DialixCPUVolt angle \"12.5\" is not a whole number"},
      {{"10", "20", "181"}, std::nullopt, "DialixCPUFan angle \"181\" is outside 0 to 180 degrees"},
      {{"-1"}, std::nullopt, "outside 0 to 180"},
      {{""}, std::nullopt, "not a whole number"},
      {{" 5"}, std::nullopt, "not a whole number"},
      {{"5 "}, std::nullopt, "not a whole number"},
      {{"99999999999"}, std::nullopt, "not a whole number"},
      {{"1", "2", "3", "4"}, std::nullopt, "at most three angles"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(parseAngles(c.args, &error), c.angles) << ::testing::PrintToString(c.args);
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

// The staged host says why it refuses and ends before it shows anything.
TEST(DialixHostArguments, TheProgramRefusesWithAMessage) {
  sim::machine::TempMachine machine(sim::machine::TempMachine::From::Default);
  const fs::path folder = machine.drivePath("Program Files/Dialix Host");
  sim::machine::ScopedEnv m("SIM_MACHINE", machine.dir().string());
  sim::machine::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  const fs::path out = machine.dir() / "host-out.txt";
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(folder / "DialixHost", {"45", "abc"}, folder, &error, out);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->wait(std::chrono::seconds(60)), 2);
  std::ifstream in(out);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("DialixHost: DialixCPUVolt angle \"abc\" is not a whole number"), std::string::npos) << text;
  EXPECT_NE(text.find("usage: DialixHost"), std::string::npos) << text;
}

}  // namespace
