// The main window's readouts and monitoring as plain formulas: the texts of
// the digit groups, the CPU frequency, the usage bars, the dial angles, the
// overclock bar, the frequency filter and the software fan loop. Every
// table read and division is guarded: a value that cannot be computed
// shows as blanks, never as a number read past a table or an INF.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "oclib/ocapi.h"
#include "ocfrontend/core/front_data.h"
#include "ocfrontend/core/tune_config.h"

namespace ferrox {

// The widths of the digit groups.
inline constexpr int kCpuFreqWidth = 7;    // imgCPU, list "L"
inline constexpr int kExtFreqWidth = 7;    // imgCPUExt and imgFSB
inline constexpr int kRatioWidth = 4;      // imgCPURatio
inline constexpr int kTemperatureWidth = 3;
inline constexpr int kFanWidth = 5;
inline constexpr int kVoltWidth = 5;
inline constexpr int kUsageWidth = 3;

// A group of blank positions: what a value that cannot be shown draws.
std::string Blanks(int width);

// The external and front-side bus frequency of a VCO row at a divider:
// MHz / divider and MHz x 4 / divider, "0.00", in single precision.
struct ExtFreqTexts {
  std::string ext, fsb;
};
ExtFreqTexts ExtFreqText(const FrontData& data, std::int64_t row, std::uint8_t divider);
// The ratio at an index of RatioTable, "0.0".
std::string RatioText(const FrontData& data, std::int64_t index);
// A list entry in volts (0.1 mV x 0.0001), "0.00".
std::string VoltageText(std::optional<TVoltageEntry> entry);
// The measured core voltage (mV x 0.001), "0.00".
std::string CoreVoltageText(std::int32_t vcoreMv);

// The CPU frequency in MHz from fresh CPU information: the ratio (Ratio
// when it is locked, else EffectiveRatio) times the MHz of its VCO row over
// its divider, in single precision; nullopt without a row or a divider.
std::optional<float> CpuFrequencyMHz(const FrontData& data, const TCpuInfo& fresh);
// f x 100 truncated (the product at double precision), the clock in 10 kHz.
std::uint32_t CpuFreqValue(float mhz);

// A usage value held to 0..100 and rounded to whole percent (a NaN is 0).
int UsagePercent(float usage);
// The usage bar's picture: 0 for 0 %, else (u - 1) / 5 + 1.
int UsageBarPicture(int percent);

// The dials' angles, evaluated as the formulas give them, in double
// precision; an angle above 180 is passed on, and the dial refuses it.
// A temperature or speed below zero has no angle.
std::optional<int> TemperatureAngle(std::int32_t degrees);
int VoltageAngle(std::int32_t vcoreMv);
std::optional<int> FanAngle(std::int32_t rpm);

// The overclock bar: the percentage above nominal in steps of 2 % above
// and 10 % below, held to -4..15; 0 when there is no nominal clock. Its
// picture is "bar_" + (step + 5) + ".bmp".
int BarStep(std::uint32_t current, std::int32_t nominal);
std::string BarPictureName(int step);

// The CPU-frequency tick's filter against single wild readings: a reading
// more than 50 MHz from the last one shown is dropped, and the next one is
// shown whatever it is.
class FreqFilter {
 public:
  // The value to draw, or nullopt when the tick is dropped.
  std::optional<float> Tick(std::uint32_t current);
  float LastShown() const { return last_; }

 private:
  float last_ = 0;
};

// One step of the software fan loop on the applied setting; the loop moves
// the grade by at most one step a tick. It changes `applied`'s stored grade
// and says what to send and what the tuning panel shows. The stored grade
// is held to 0..15 before it is sent.
struct FanStep {
  std::optional<std::uint8_t> send;  // OCAPI_SetCpuFanSpeedGrade
  std::optional<int> show;           // the tuning panel's ShowFanGrade
};
FanStep FanLoop(tagTuneConfig& applied, std::int32_t workingMode, std::int32_t cpuTemperature,
                std::int32_t hardwareGrade);

}  // namespace ferrox
