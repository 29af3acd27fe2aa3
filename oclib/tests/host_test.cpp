// The library as a host loads it: a program in the front end's folder of a
// machine loads AFerrox by full path, resolves the exports by name, reads the
// board and unloads it again.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/win/process.h"
#include "platform/win/services.h"
#include "platform/win/system.h"
#include "sim/machine/temp_machine.h"

namespace fs = std::filesystem;
using sim::machine::ScopedEnv;
using sim::machine::TempMachine;

namespace {

struct HostRun {
  // Stays -1 when the process cannot be started, or when the wait of 120 seconds ends with no exit
  // code, so a test's check for 0 fails in both cases.
  int code = -1;
  std::vector<std::string> lines;
  // Returns the text after the first line that begins with the key and an equals sign. The sign
  // keeps "whirr" from matching "whirrinfo=...". With a repeated command such as health only the
  // first answer is found, so later ones are taken by their place in lines. An absent key gives a
  // text that matches no expected value.
  std::string find(const std::string& key) const {
    for (const auto& l : lines)
      if (l.rfind(key + "=", 0) == 0) return l.substr(key.size() + 1);
    return "(missing " + key + ")";
  }
};

HostRun runHost(TempMachine& m, const std::vector<std::string>& args) {
  fs::path folder = m.drivePath("Program Files/Ferrox");
  fs::path host = folder / "ocapi_host";
  // The host looks for the library beside its own executable, so it has to be a real copy inside
  // the front end's folder. A second run on the same machine finds the copy and keeps it.
  if (!fs::exists(host)) fs::copy_file(SD_OCAPI_HOST, host);
  ScopedEnv env("SIM_MACHINE", m.dir().string());
  fs::path out = m.dir() / "host-output.txt";
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(host, args, folder, &error, out);
  HostRun run;
  if (!p) return run;
  run.code = p->wait(std::chrono::seconds(120)).value_or(-1);
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) run.lines.push_back(line);
  return run;
}

std::vector<int> numbers(const std::string& text) {
  std::istringstream in(text);
  std::vector<int> v;
  for (int x; in >> x;) v.push_back(x);
  return v;
}

TEST(Host, LoadsReadsTheBoardDrivesTheFanAndUnloads) {
  TempMachine m(TempMachine::From::Default);
  HostRun r = runHost(m, {"freq", "health", "grade:15", "wait:300000", "health", "whirr:1", "whirrinfo", "dmi"});
  // Stops the test here if the run failed, because the fixed places in r.lines used below would
  // then not exist.
  ASSERT_EQ(r.code, 0) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(r.find("exports"), "30");
  EXPECT_EQ(r.find("freq"), "280000") << "14 x 200.00 MHz";
  auto first = numbers(r.lines[2].substr(7));
  ASSERT_EQ(first.size(), 8u) << r.lines[2];
  EXPECT_EQ(first[0], 1);
  EXPECT_GT(first[1], 30);
  EXPECT_EQ(first[3], 1408);
  EXPECT_EQ(first[5], 8);
  EXPECT_EQ(r.find("grade"), "1");
  auto second = numbers(r.lines[5].substr(7));
  ASSERT_EQ(second.size(), 8u) << r.lines[5];
  EXPECT_EQ(second[5], 15);
  EXPECT_GT(second[4], first[4]) << "the fan turns faster";
  EXPECT_LT(second[1], first[1]) << "and the CPU is cooler";
  EXPECT_EQ(r.find("whirrinfo"), "2 55 48");
  EXPECT_EQ(r.find("dmi"), "1 product=QX710-E version=1010.001");
  EXPECT_EQ(r.lines.back(), "unloaded");
  // Unloading stopped and deleted the driver's service.
  platform::win::System system(m.dir());
  EXPECT_FALSE(system.registry().keyExists("HKLM\\SYSTEM\\CurrentControlSet\\Services\\VanoGIO"));
  EXPECT_FALSE(platform::win::kernelDriverRunning(m.dir(), "board"));
}

TEST(Host, ThePresetsThroughTheExports) {
  TempMachine m(TempMachine::From::Default);
  HostRun r = runHost(m, {"dmi", "init", "performance:3", "freq"});
  ASSERT_EQ(r.code, 0) << ::testing::PrintToString(r.lines);
  // 0xc001e is the size query for the performance presets: 12 names in the high word, 30 bytes for
  // each in the low word.
  EXPECT_EQ(r.find("init"), "1 presets=0xc001e");
  EXPECT_EQ(r.find("performance"), "1");
  // The bus counts in units of 10 kHz, so 22000 x 14 = 308000. The slack of 14 x 30 allows the bus
  // to be 0.3 MHz off, as the clock generator meets a frequency only nearly.
  EXPECT_NEAR(std::stoi(r.find("freq")), 22000 * 14, 14 * 30) << "PM +10%: 220 MHz";
  EXPECT_TRUE(std::filesystem::exists(m.drivePath("Program Files/Ferrox/Config.ini")));
}

TEST(Host, TwoLoadsInARowBothFindTheDriver) {
  TempMachine m(TempMachine::From::Default);
  for (int i = 0; i < 2; ++i) {
    // The first unload removed the service, so the second load has to install and start it again
    // on the same machine.
    HostRun r = runHost(m, {"freq"});
    ASSERT_EQ(r.code, 0) << ::testing::PrintToString(r.lines);
    EXPECT_EQ(r.find("freq"), "280000") << "load " << i;
  }
}

TEST(Host, WithoutTheDriverFileTheHostStillLoadsAndReadsZeros) {
  TempMachine m(TempMachine::From::Default);
  fs::remove(m.drivePath("Program Files/Ferrox/VanoGIO.sys"));
  HostRun r = runHost(m, {"freq", "health", "dmi"});
  ASSERT_EQ(r.code, 0) << ::testing::PrintToString(r.lines);
  EXPECT_EQ(r.find("freq"), "0");
  EXPECT_EQ(r.find("health"), "1 0 0 0 0 0 0 0");
  // The host clears both buffers before it asks, so a string the library leaves alone prints as
  // empty.
  EXPECT_EQ(r.find("dmi"), "0 product= version=");
}

}  // namespace
