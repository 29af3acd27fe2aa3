// Ferrox's windows end to end: the real AFerrox and the real Dialix on the
// default machine's simulated board, on a virtual clock. A busier processor
// runs hotter: the temperature readout rises, the software fan loop sends a
// higher grade one step a tick, the fan readout and the dials follow.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "ocfrontend/tests/support/scenario_run.h"
#include "platform/profile/profile_file.h"
#include "platform/win/power.h"

using namespace ferrox::testing;

namespace {

struct Tick {
  int temperature, grade, sensed, fan;
  std::string dialTemp, dialVolt, dialFan, cpu;
};

std::vector<Tick> ticks(const ScenarioRun& run) {
  std::vector<Tick> out;
  for (const auto& line : run.starting("tick ")) {
    auto f = fields(line);
    out.push_back({std::stoi(f["imgCPUTemp"]), std::stoi(f["grade"]), std::stoi(f["sensed"]), std::stoi(f["imgCPUFan"]),
                   f["dial0"], f["dial1"], f["dial2"], f["imgCPU"]});
  }
  return out;
}

TEST(FerroxEndToEnd, ALoadedProcessorRaisesTheTemperatureTheFanGradeAndTheDials) {
  ScenarioRun run;
  ASSERT_EQ(run.run({"--script", "monitor"}), 0) << run.output();
  ASSERT_EQ(run.starting("end").size(), 1u) << run.output();
  EXPECT_EQ(run.starting("focus "), (std::vector<std::string>{"focus DialixCPUTemp"}))
      << "activating the window focuses the first dial, which loads the pictures";
  EXPECT_TRUE(run.starting("box ").empty()) << "no message box";

  auto start = fields(run.starting("start ").at(0));
  EXPECT_NEAR(std::stod(start["imgCPU"]), 2800.0, 1.0) << "14 x the VCO row's 400 MHz / 2";
  EXPECT_NEAR(std::stod(start["imgCPUExt"]), 200.0, 0.1);
  EXPECT_NEAR(std::stod(start["imgFSB"]), 800.0, 0.4);
  EXPECT_EQ(start["imgCPURatio"], "14.0");
  EXPECT_EQ(start["imgMemoryVolt"], "2.65") << "Default's memory voltage, the second of the list";
  EXPECT_EQ(start["imgAGPVolt"], "1.60");
  // Each dial is turned and centred where its gauge is.
  for (auto [key, cx, cy] : {std::tuple{"dial0", 124, 71}, std::tuple{"dial1", 231, 47}, std::tuple{"dial2", 45, 147}}) {
    int x = 0, y = 0, w = 0, h = 0;
    ASSERT_EQ(std::sscanf(start[key].c_str(), "%d,%d,%dx%d", &x, &y, &w, &h), 4) << start[key];
    EXPECT_EQ(x + w / 2, cx) << key;
    EXPECT_EQ(y + h / 2, cy) << key;
  }

  std::vector<Tick> t = ticks(run);
  ASSERT_EQ(t.size(), 60u);
  const Tick& idle = t[19];
  const Tick& busy = t[59];
  for (std::size_t i = 0; i < t.size(); ++i) {
    EXPECT_LE(std::abs(t[i].temperature - t[i].sensed), 1) << "the readout is the board's temperature";
    // The first tick re-applies the stored setting and shows the clock it
    // computes from the VCO row; the worker's measured one follows.
    if (i >= 3) {
      EXPECT_EQ(t[i].cpu, "2800.00") << "the measured clock, 14 x 200 MHz";
    }
  }
  EXPECT_GE(busy.temperature, idle.temperature + 15);
  EXPECT_GT(busy.temperature, 50) << "above the target of the software fan loop";
  EXPECT_EQ(idle.grade, 8) << "cool, and the grade below 12: the loop leaves it";
  EXPECT_EQ(busy.grade, 15) << "hot: raised to the top";
  // The loop steps its stored grade (Default's 11) by one a tick and sends
  // it: the first grade sent is 12, whatever the chip ran at before.
  std::size_t first = 0;
  while (first < t.size() && t[first].grade == 8) ++first;
  ASSERT_LT(first, t.size());
  EXPECT_EQ(t[first].grade, 12);
  EXPECT_GT(t[first].temperature, 50);
  for (std::size_t i = first + 1; i < t.size(); ++i) {
    EXPECT_LE(t[i].grade - t[i - 1].grade, 1) << "one step a tick, tick " << i + 1;
    EXPECT_GE(t[i].grade, t[i - 1].grade) << "never lowered while hot";
  }
  EXPECT_GT(busy.fan, idle.fan + 1000) << "the fan turns faster";
  EXPECT_NE(busy.dialTemp, idle.dialTemp) << "the temperature dial turned";
  EXPECT_NE(busy.dialFan, idle.dialFan) << "the fan dial turned";
  EXPECT_EQ(busy.dialVolt, idle.dialVolt) << "the core voltage did not change";
}

}  // namespace

namespace {

std::string configValue(const ScenarioRun& run, const std::string& section, const std::string& key) {
  platform::profile::ProfileFile ini(run.folder() / "Config.ini");
  return ini.readString(section, key);
}

TEST(FerroxEndToEnd, APerformancePresetAppliedLiveRaisesTheSimulatedClock) {
  ScenarioRun run;
  ASSERT_EQ(run.run({"--script", "preset"}), 0) << run.output();
  auto before = fields(run.starting("before ").at(0));
  auto after = fields(run.starting("after ").at(0));
  EXPECT_EQ(before["clock"], "280000");
  // "PM +5%": the bus stepped from 200 to 210 MHz through the clock generator.
  EXPECT_NEAR(std::stod(after["clock"]), 294000, 300) << after["clock"];
  EXPECT_NEAR(std::stod(after["imgCPU"]), 2940, 3);
  EXPECT_NEAR(std::stod(after["imgCPUExt"]), 210, 0.5);
  EXPECT_EQ(after["ratio"], "14");
  EXPECT_EQ(after["grade"], "15") << "a performance preset runs the fan at grade 15";
  EXPECT_EQ(run.starting("modal "), (std::vector<std::string>{"modal frmList", "modal frmConfirmS"}))
      << "the list, the question, and no restart question";
  EXPECT_EQ(configValue(run, "OC", "OcType"), "2");
  EXPECT_EQ(configValue(run, "OC", "OcIndex"), "1");
  EXPECT_EQ(platform::win::lastPowerRequest(run.machine().dir()).generation, 0u) << "no restart";
}

TEST(FerroxEndToEnd, AMultiplierChangeGoesThroughTheBiosAndARestartAndSurvivesIt) {
  ScenarioRun run;
  ASSERT_EQ(run.run({"--script", "restart"}), 0) << run.output();
  EXPECT_EQ(run.starting("tuned "), (std::vector<std::string>{"tuned imgCPUFreq=13"}));
  EXPECT_EQ(run.starting("restarted "), (std::vector<std::string>{"restarted yes"}))
      << "the program ends once the machine took the restart";
  auto request = platform::win::lastPowerRequest(run.machine().dir());
  EXPECT_EQ(request.generation, 1u);
  EXPECT_EQ(request.action, "restart");
  EXPECT_EQ(configValue(run, "OC", "OcType"), "98");
  EXPECT_EQ(configValue(run, "Current", "uiMultipilerIdx"), "3");

  // The next start of Ferrox on the restarted machine.
  ASSERT_EQ(run.run({"--script", "after"}), 0) << run.output();
  auto start = fields(run.starting("start ").at(0));
  EXPECT_EQ(start["boot"], "power-on");
  EXPECT_EQ(start["ratio"], "13") << "the BIOS applied the ratio from CMOS";
  EXPECT_EQ(start["clock"], "260000");
  EXPECT_EQ(start["imgCPURatio"], "13.0");
  EXPECT_NEAR(std::stod(start["imgCPU"]), 2600, 1);
  auto after = fields(run.starting("after ").at(0));
  EXPECT_EQ(after["clock"], "260000") << "the setting written for the BIOS, re-applied live, keeps it";
}

}  // namespace

namespace {

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, '|');) out.push_back(part);
  return out;
}

// What a report line of `kind` ("list" or "table") says of `what`.
std::string said(const ScenarioRun& run, const std::string& kind, const std::string& what) {
  const std::string prefix = kind + " " + what + " ";
  auto lines = run.starting(prefix);
  return lines.size() == 1 ? lines[0].substr(prefix.size()) : std::string();
}

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

TEST(FerroxEndToEnd, TheChoosersListsAreTheLibrarysTables) {
  ScenarioRun run;
  ASSERT_EQ(run.run({"--script", "lists"}), 0) << run.output();
  // The preset names, as the library lists them.
  for (const char* kind : {"performance", "silent"}) {
    ASSERT_FALSE(said(run, "table", kind).empty()) << kind;
    EXPECT_EQ(said(run, "list", kind), said(run, "table", kind)) << kind;
  }
  // The tuning lists: AUTO, then each row of the library's table.
  auto tuning = [&](const std::string& what) {
    auto rows = split(said(run, "list", what));
    EXPECT_FALSE(rows.empty()) << what;
    if (!rows.empty()) {
      EXPECT_EQ(rows.front(), "AUTO") << what;
      rows.erase(rows.begin());
    }
    return rows;
  };
  // The bus frequency of each VCO row: its MHz over the CPU's divider.
  auto vco = fields(run.starting("table vco ").at(0));
  const float divider = std::stof(vco["divider"]);
  ASSERT_GT(divider, 0);
  std::vector<std::string> buses;
  for (const auto& mhz : split(vco["mhz"])) buses.push_back(fixed(std::stof(mhz) / divider, 2));
  EXPECT_GT(buses.size(), 100u);
  EXPECT_EQ(tuning("vco"), buses);
  EXPECT_EQ(tuning("ratio"), split(said(run, "table", "ratio")));
  for (const char* what : {"cpuvolt", "agpvolt", "memvolt"}) {
    std::vector<std::string> volts;
    for (const auto& v : split(said(run, "table", what))) volts.push_back(fixed(std::stoi(v) * 0.0001, 4));
    EXPECT_EQ(volts.size(), std::string(what) == "cpuvolt" ? 55u : 4u) << what;
    EXPECT_EQ(tuning(what), volts) << what;
  }
  EXPECT_TRUE(run.starting("box ").empty()) << "no message box";
}

}  // namespace
