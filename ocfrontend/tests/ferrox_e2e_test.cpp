// Ferrox's windows end to end: the real AFerrox and the real Dialix on the
// default machine's simulated board, on a virtual clock. A busier processor
// runs hotter: the temperature readout rises, the software fan loop sends a
// higher grade one step a tick, the fan readout and the dials follow.
#include <gtest/gtest.h>

#include "ocfrontend/tests/support/scenario_run.h"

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
