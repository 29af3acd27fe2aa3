/*
 * Checks the parser and the percentage arithmetic on fixed text, so the expected figures can be
 * worked out by hand and do not depend on the machine that runs the tests. The cases go from two
 * ordinary readings, through malformed lines and counters that stand still or run backwards, to
 * more processors than the report has room for.
 */
#include "platform/outside/loadgauge/cpu_usage.h"

#include <gtest/gtest.h>

using namespace platform::outside;

namespace {

const char* kBefore =
    "cpu  100 0 100 800 0 0 0 0 0 0\n"
    "cpu0 50 0 50 400 0 0 0 0 0 0\n"
    "cpu1 50 0 50 400 0 0 0 0 0 0\n"
    "intr 12345 1 2\n"
    "ctxt 999\n";
// Between the two readings: cpu0 busy 90 of 100, cpu1 busy 10 of 100 (of
// which iowait counts as idle), guest time ignored.
const char* kAfter =
    "cpu  150 0 150 900 0 0 0 0 77 77\n"
    "cpu0 95 0 95 410 0 0 0 0 77 0\n"
    "cpu1 55 0 55 480 10 0 0 0 0 77\n"
    "intr 12400 1 2\n";

TEST(CpuUsage, ReadsEveryProcessorAndMeasuresBetweenTwoReadings) {
  auto before = parseProcStat(kBefore);
  auto after = parseProcStat(kAfter);
  ASSERT_TRUE(before && after);
  ASSERT_EQ(after->cpus.size(), 2u);
  EXPECT_EQ(after->cpus[1].total, 55u + 55 + 480 + 10);
  EXPECT_EQ(after->cpus[1].busy, 110u);
  UsageReport r = usageBetween(*before, *after);
  // The machine's own line goes from 200 busy of 1000 to 300 busy of 1200: 100 of 200 is 50
  // percent.
  EXPECT_FLOAT_EQ(r.usage[0], 50.0f);
  EXPECT_FLOAT_EQ(r.usage[1], 90.0f);
  EXPECT_FLOAT_EQ(r.usage[2], 10.0f);
  EXPECT_EQ(r.count, 2);
}

TEST(CpuUsage, OddReadingsGiveZeroNeverMoreThanAHundredOrLessThanNothing) {
  struct Case {
    CpuTimes before, after;
    float usage;
  };
  // In the last row the total falls while busy rises, so the check on busy alone would not catch
  // it.
  const Case cases[] = {
      {{10, 100}, {10, 100}, 0.0f},   // no time passed
      {{10, 100}, {5, 200}, 0.0f},    // counters went backwards
      {{10, 100}, {110, 200}, 100.0f},
      {{0, 0}, {25, 100}, 25.0f},
      {{50, 100}, {60, 90}, 0.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(usagePercent(c.before, c.after), c.usage);

  EXPECT_FALSE(parseProcStat("intr 1 2 3\n"));
  EXPECT_FALSE(parseProcStat(""));
  // The last line has only two fields and is dropped, so it does not replace the good first "cpu"
  // line.
  auto one = parseProcStat("cpu 1 2 3 4\ncpu0 1 2 3 4\ncpu7x 1 2 3 4\ncpu 9 9\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->cpus.size(), 1u) << "malformed processor lines are passed over";
  auto single = parseProcStat("cpu 1 2 3 4\n");
  ASSERT_TRUE(single);
  // With no numbered processor lines the count falls back to 1.
  EXPECT_EQ(usageBetween(*single, *single).count, 1);
}

TEST(CpuUsage, ManyProcessorsStillGiveThreeValues) {
  std::string text = "cpu 1000 0 0 1000\n";
  for (int i = 0; i < 64; ++i) text += "cpu" + std::to_string(i) + " 10 0 0 10\n";
  auto s = parseProcStat(text);
  ASSERT_TRUE(s);
  // One sample stands for both readings, as only the count matters here.
  UsageReport r = usageBetween(*s, *s);
  EXPECT_EQ(r.count, 64);
  EXPECT_EQ(sizeof r.usage / sizeof r.usage[0], 3u);
}

}  // namespace
