// The readout formulas, each as a table of cases, with the guards that keep
// a missing table, a zero divider or an index from "Config.ini" from ever
// reading past a table or drawing an INF.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ocfrontend/core/format_float.h"
#include "ocfrontend/core/readouts.h"

using namespace ferrox;

namespace {

// Checks how raw monitoring values become the front end's texts, dial angles and picture numbers,
// and how the fan control takes a single step. Fixture supplies the frequency, ratio and voltage
// tables that the lookup tests read through FrontData. The case tables run through EXPECT macros,
// so a failing row prints its inputs and the rows after it still run. FreqFilter remembers earlier
// ticks, so its calls must stay in order; FanLoop rewrites the config it is given, so every row
// there starts from a new one.
struct FormatCase {
  double value;
  const char* picture;
  const char* text;
};

TEST(FormatFloat, PicturesOfZerosRoundHalfAwayFromZero) {
  // Zeros before the point set a minimum width, not a maximum: 280 is padded to 0280.00, while
  // 9999.995 grows to five digits. 0.125 and 12.5 are exact in binary and so are true ties;
  // rounding half to even would give 0.12 and 12. A negative value that rounds to zero loses its
  // sign.
  const FormatCase cases[] = {
      {100.0, "0.00", "100.00"},     {2.65, "0.00", "2.65"},        {0.125, "0.00", "0.13"},
      {12.5, "0", "13"},             {0.4, "0", "0"},               {2800.0, "0000.00", "2800.00"},
      {280.0, "0000.00", "0280.00"}, {0.0, "0000.00", "0000.00"},   {9999.995, "0000.00", "10000.00"},
      {14.0, "0.0", "14.0"},         {1.05, "0.0000", "1.0500"},    {-1.004, "0.00", "-1.00"},
      {-0.001, "0.00", "0.00"},      {1e-20, "0.00", "0.00"},       {123456789.0, "0", "123456789"},
      {static_cast<double>(221.93f), "0.00", "221.93"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFloat(c.value, c.picture), c.text) << c.value << " " << c.picture;
  EXPECT_EQ(FormatFloat(std::numeric_limits<double>::infinity(), "0.00"), "INF");
  EXPECT_EQ(FormatFloat(std::nan(""), "0.00"), "NAN");
}

// A front-end copy with a VCO table of its own.
struct Fixture {
  // The last row's infinite frequency lets a valid index still lead to an unusable value.
  std::vector<TsmValueT1> rows{{0, 5, 0xD1, 200.0f}, {1, 5, 0xD8, 400.0f}, {2, 6, 0xE0, 443.86f},
                               {3, 6, 0xE1, std::numeric_limits<float>::infinity()}};
  FrontData data;
  Fixture() {
    // FrontData borrows the vector's storage here. Growing rows afterwards could leave the pointer
    // dangling, and a copied Fixture would still point into the original's rows.
    data.VcoTable = rows.data();
    data.VcoRowCount = static_cast<std::uint32_t>(rows.size());
    data.FillRatioTable(14, 24);
    // The voltage tables count in tenths of a millivolt, so 17500 reads as 1.75 V. Index 54 is the
    // last that the tests expect CpuVolt to answer.
    data.CpuVoltList[0] = 8375;
    data.CpuVoltList[54] = 17500;
    data.MemVoltList = {25500, 26500, 27500, 28500};
    data.AgpVoltList = {15000, 16000, 17000, 18000};
  }
};

struct ExtCase {
  std::int64_t row;
  std::uint8_t divider;
  const char* ext;
  const char* fsb;
};

TEST(Readouts, ExternalFrequencyIsTheRowOverTheDividerAndBlanksWhenUnknown) {
  Fixture f;
  // The external clock is the row's MHz over the divider, and the FSB is four times that, taken
  // before rounding: 443.86 / 3 = 147.953 gives 147.95 and 591.81, whereas four times the rounded
  // text would be 591.80.
  const ExtCase cases[] = {
      {0, 2, "100.00", "400.00"},   {1, 2, "200.00", "800.00"}, {2, 3, "147.95", "591.81"},
      {0, 0, "*******", "*******"},   // divider 0
      {-1, 2, "*******", "*******"},  // no row (the library's -1)
      {4, 2, "*******", "*******"},   // past the last row
      {3, 2, "*******", "*******"},   // a row whose frequency is no number
      {884, 2, "*******", "*******"},
  };
  for (const auto& c : cases) {
    ExtFreqTexts t = ExtFreqText(f.data, c.row, c.divider);
    EXPECT_EQ(t.ext, c.ext) << c.row << "/" << int(c.divider);
    EXPECT_EQ(t.fsb, c.fsb) << c.row << "/" << int(c.divider);
  }
  FrontData none;  // no table at all (the driver missing)
  EXPECT_EQ(ExtFreqText(none, 0, 2).ext, "*******");
}

TEST(Readouts, RatiosVoltagesAndTheRatioTableStayInsideTheirTables) {
  Fixture f;
  // Both ends of the range count: 14 to 24 is 11 ratios, in slots 0 to 10.
  EXPECT_EQ(f.data.RatioCount, 11);
  EXPECT_EQ(f.data.RatioTable[0], 14);
  EXPECT_EQ(f.data.RatioTable[10], 24);
  EXPECT_EQ(f.data.RatioTable[11], 0);
  struct RatioCase {
    std::int64_t index;
    const char* text;
  };
  // Index 11 lies inside the 20 slots but past RatioCount, so it must blank just as -1 and 20 do;
  // the bound is the filled count, not the array size.
  for (const RatioCase& c : {RatioCase{0, "14.0"}, RatioCase{10, "24.0"}, RatioCase{11, "****"},
                             RatioCase{-1, "****"}, RatioCase{20, "****"}, RatioCase{1 << 30, "****"}}) {
    EXPECT_EQ(RatioText(f.data, c.index), c.text) << c.index;
  }
  // A processor offering more ratios than the table's 20 slots fills only those.
  FrontData wide;
  // The return value is the size of the whole range, 40 - 6 + 1 = 35, and can exceed what was
  // stored. Loops over the table must use RatioCount; the last slot holds 6 + 19 = 25.
  EXPECT_EQ(wide.FillRatioTable(6, 40), 35);
  EXPECT_EQ(wide.RatioCount, 20);
  EXPECT_EQ(wide.RatioTable[19], 25);
  EXPECT_EQ(wide.FillRatioTable(14, 10), 0) << "a range upside down offers nothing";

  EXPECT_EQ(VoltageText(f.data.MemVolt(1)), "2.65");
  EXPECT_EQ(VoltageText(f.data.AgpVolt(3)), "1.80");
  EXPECT_EQ(VoltageText(f.data.CpuVolt(54)), "1.75");
  EXPECT_EQ(VoltageText(f.data.MemVolt(4)), "*****") << "4 entries used of the 10 slots";
  EXPECT_EQ(VoltageText(f.data.AgpVolt(-1)), "*****");
  EXPECT_EQ(VoltageText(f.data.CpuVolt(55)), "*****") << "the default 55 of a missing key";
  // The core voltage comes in whole millivolts, unlike the table entries: 1456 is 1.456 V, shown
  // as 1.46.
  EXPECT_EQ(CoreVoltageText(1456), "1.46");
}

TEST(Readouts, TheCpuFrequencyTakesTheRatioByItsLockAndIsTruncatedToTenKilohertz) {
  Fixture f;
  TCpuInfo info{};
  info.Ratio = 12;
  info.EffectiveRatio = 14;
  info.VcoIndex = 1;
  info.CpuDivider = 2;
  info.RatioLocked = 0;
  // Ratio times the row's MHz over the divider: 14 x 400 / 2 = 2800, and 12 x 400 / 2 = 2400 once
  // locked.
  EXPECT_FLOAT_EQ(*CpuFrequencyMHz(f.data, info), 2800.0f) << "unlocked: the effective ratio";
  info.RatioLocked = 1;
  EXPECT_FLOAT_EQ(*CpuFrequencyMHz(f.data, info), 2400.0f) << "locked: the ratio";
  info.VcoIndex = 2;
  info.CpuDivider = 3;
  const float f12 = 12.0f * 443.86f / 3.0f;
  // The product has to be formed in double. As a float, 1775.44 is 1775.43994, and multiplying by
  // 100 in float would already round to 177544 before the truncation.
  EXPECT_EQ(CpuFreqValue(f12), static_cast<std::uint32_t>(static_cast<double>(f12) * 100)) << "truncated";
  EXPECT_EQ(CpuFreqValue(1775.44f), 177543u) << "1775.4399 x 100, not rounded up to 177544";
  info.VcoIndex = -1;
  EXPECT_FALSE(CpuFrequencyMHz(f.data, info));
  info.VcoIndex = 1;
  info.CpuDivider = 0;
  EXPECT_FALSE(CpuFrequencyMHz(f.data, info));
  // A negative frequency is held at 0, since converting a negative double to an unsigned integer
  // is undefined.
  EXPECT_EQ(CpuFreqValue(-5.0f), 0u);
}

TEST(Readouts, UsageIsHeldToWholePercentAndPicksOneOfTwentyOneBars) {
  struct Case {
    float usage;
    int percent, bar;
  };
  // The bar is the rounded percent divided by 5, rounded up: 5 gives bar 1, 6 gives bar 2, 96
  // gives bar 20. It follows the percent, not the raw usage, so 0.4 rounds to 0 and lights
  // nothing. NaN counts as 0 and infinity as 100.
  const Case cases[] = {{0, 0, 0},     {0.4f, 0, 0},   {0.6f, 1, 1},   {1, 1, 1},      {5, 5, 1},
                        {6, 6, 2},     {12.5f, 13, 3}, {96, 96, 20},   {100, 100, 20}, {-3, 0, 0},
                        {250, 100, 20}, {std::nanf(""), 0, 0}, {std::numeric_limits<float>::infinity(), 100, 20}};
  for (const auto& c : cases) {
    EXPECT_EQ(UsagePercent(c.usage), c.percent) << c.usage;
    EXPECT_EQ(UsageBarPicture(UsagePercent(c.usage)), c.bar) << c.usage;
  }
}

TEST(Readouts, DialAnglesFollowTheFormulasAndPassValuesAboveTheScale) {
  struct Case {
    std::int32_t value;
    std::optional<int> angle;
  };
  // The angle is 18 times the square root of the temperature, truncated: 49 gives 18 x 7 = 126,
  // and 102 gives 181.8, cut to 181. A negative reading has no root and so no angle.
  for (const Case& c : {Case{100, 180}, Case{0, 0}, Case{49, 126}, Case{101, 180}, Case{102, 181},
                        Case{-1, std::nullopt}}) {
    EXPECT_EQ(TemperatureAngle(c.value), c.angle) << c.value << " degrees";
  }
  // The voltage scale is linear, 0.06 degrees per millivolt: 1456 gives 87.36, cut to 87.
  for (const Case& c : {Case{1500, 90}, Case{3000, 180}, Case{0, 0}, Case{1456, 87}, Case{4000, 240}}) {
    EXPECT_EQ(VoltageAngle(c.value), c.angle) << c.value << " mV";
  }
  // The fan scale is a root again, 1.8 times the square root of the speed: 3500 gives 106.5, cut
  // to 106.
  for (const Case& c : {Case{10000, 180}, Case{2500, 90}, Case{0, 0}, Case{3500, 106}, Case{-4, std::nullopt}}) {
    EXPECT_EQ(FanAngle(c.value), c.angle) << c.value << " rpm";
  }
}

TEST(Readouts, TheOverclockBarStepsByTwoPercentUpAndTenDown) {
  struct Case {
    std::uint32_t current;
    std::int32_t nominal;
    int step;
    const char* picture;
  };
  // Steps are held between -4 and 15, and the picture number is the step plus 5. Doubling the
  // clock would be 50 steps up and stops at 15; halving it would be 5 down and stops at -4.
  // 0xFFFFFFFF lands at the bottom because it counts as a negative reading, not as a huge one.
  const Case cases[] = {
      {330000, 300000, 5, "bar_10.bmp"},  {150000, 300000, -4, "bar_01.bmp"}, {300000, 300000, 0, "bar_05.bmp"},
      {306000, 300000, 1, "bar_06.bmp"},  {600000, 300000, 15, "bar_20.bmp"}, {270000, 300000, -1, "bar_04.bmp"},
      {299000, 300000, 0, "bar_05.bmp"},  {0, 300000, -4, "bar_01.bmp"},
      {300000, 0, 0, "bar_05.bmp"},  // no CPU information: the nominal picture, no division
      {0xFFFFFFFFu, 300000, -4, "bar_01.bmp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BarStep(c.current, c.nominal), c.step) << c.current << " of " << c.nominal;
    EXPECT_EQ(BarPictureName(BarStep(c.current, c.nominal)), c.picture);
  }
}

TEST(Readouts, TheFrequencyFilterDropsOneWildReadingAndShowsTheNext) {
  FreqFilter filter;
  // Readings come in units of 10 kHz and go out in MHz. The first one is shown although nothing
  // was shown before it to compare with.
  EXPECT_EQ(filter.Tick(300000), 3000.0f);
  EXPECT_EQ(filter.Tick(306000), std::nullopt) << "60 MHz away";
  // Dropping a reading resets the remembered value to 0, and that is what lets the next tick
  // through whatever it holds.
  EXPECT_EQ(filter.LastShown(), 0.0f);
  EXPECT_EQ(filter.Tick(306000), 3060.0f) << "after a dropped tick the next is shown";
  EXPECT_EQ(filter.Tick(310000), 3100.0f) << "40 MHz is no jump";
  // Zero is 3100 MHz from the last value shown, so it is dropped once like any other jump.
  EXPECT_EQ(filter.Tick(0), std::nullopt);
  EXPECT_EQ(filter.Tick(0), 0.0f) << "a missing driver shows 0000.00";
}

// The fields up to workingMode are inputs; send, storedAfter and show are the grade sent to the
// hardware, the one left in the config and the one for the panel, with nullopt meaning no action.
struct FanCase {
  int state, mode, temperature, hardware, stored;
  int workingMode;
  std::optional<int> send;
  int storedAfter;
  std::optional<int> show;
};

TEST(FanLoop, StepsTheGradeByStateModeAndTemperature) {
  // Automatic steps start from the stored grade, while the hardware's grade decides whether a step
  // is allowed: up below 15, down above 11. With hardware 3 and stored 99, the result is therefore
  // 15, not 4. Grades are held to 0 to 15, and a stored 16 in manual mode becomes 15, matches the
  // hardware and sends nothing.
  const FanCase cases[] = {
      // state 0, automatic: one step towards the target while the hardware allows it
      {0, 5, 55, 15, 15, 5, std::nullopt, 15, std::nullopt},
      {0, 5, 55, 14, 13, 5, 14, 14, 14},
      {0, 5, 55, 14, 13, 6, 14, 14, std::nullopt},  // the panel shows it only in its own mode 5
      {0, 5, 45, 11, 11, 5, std::nullopt, 11, std::nullopt},
      {0, 5, 45, 12, 12, 5, 11, 11, 11},
      {0, 5, 50, 14, 12, 5, std::nullopt, 12, std::nullopt},  // at the target nothing changes
      {0, 5, 50, 12, 12, 5, std::nullopt, 12, std::nullopt},
      // manual: the stored grade is sent whenever the hardware differs
      {0, 6, 70, 9, 12, 6, 12, 12, std::nullopt},
      {1, 6, 20, 9, 12, 6, 12, 12, std::nullopt},
      {2, 6, 20, 12, 12, 6, std::nullopt, 12, std::nullopt},
      // the hardware's own control leads: the stored grade follows it, nothing is sent
      {2, 5, 70, 13, 9, 5, std::nullopt, 13, 13},
      {1, 5, 70, 4, 9, 6, std::nullopt, 4, std::nullopt},
      // the mend: a stored grade out of step with the hardware never wraps
      {0, 5, 80, 14, 15, 5, 15, 15, 15},
      {0, 5, 20, 13, 0, 5, 0, 0, 0},
      {0, 5, 80, 3, 99, 5, 15, 15, 15},
      {0, 6, 80, 3, -7, 6, 0, 0, std::nullopt},
      {0, 6, 80, 15, 16, 6, std::nullopt, 15, std::nullopt},
      // no loop for a mode or state the setting does not know
      {0, 7, 80, 3, 9, 5, std::nullopt, 9, std::nullopt},
      {3, 6, 80, 3, 9, 5, std::nullopt, 9, std::nullopt},
  };
  for (const auto& c : cases) {
    tagTuneConfig applied;
    applied.uiWhirrStstus = c.state;
    applied.uiFanControlSelect = c.mode;
    // The target is 50 degrees in every row, so temperatures of 55 and 45 ask for a step up and a
    // step down.
    applied.uiTempIdx = 50;
    applied.uiFanSpeedGradeIdx = c.stored;
    FanStep step = FanLoop(applied, c.workingMode, c.temperature, c.hardware);
    std::string what = "state " + std::to_string(c.state) + " mode " + std::to_string(c.mode) + " T " +
                       std::to_string(c.temperature) + " hw " + std::to_string(c.hardware) + " stored " +
                       std::to_string(c.stored);
    // Rebuilt as an optional int so that it compares with, and prints like, the expected value.
    EXPECT_EQ(step.send ? std::optional<int>(*step.send) : std::nullopt, c.send) << what;
    EXPECT_EQ(applied.uiFanSpeedGradeIdx, c.storedAfter) << what;
    EXPECT_EQ(step.show, c.show) << what;
  }
}

}  // namespace
