#include "ocfrontend/core/readouts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "ocfrontend/core/format_float.h"

namespace ferrox {

namespace {

constexpr std::int32_t kGradeMax = 15;
constexpr std::int32_t kGradeRaiseBelow = 15;  // raise while the hardware grade is below
constexpr std::int32_t kGradeLowerAbove = 11;  // lower while it is above
constexpr float kJumpMHz = 50;

std::int32_t clampGrade(std::int64_t grade) { return static_cast<std::int32_t>(std::clamp<std::int64_t>(grade, 0, kGradeMax)); }

std::optional<int> truncatedAngle(double angle) {
  if (!std::isfinite(angle) || angle < 0 || angle > 1e9) return std::nullopt;
  return static_cast<int>(std::trunc(angle));
}

}  // namespace

std::string Blanks(int width) { return std::string(static_cast<std::size_t>(std::max(width, 0)), '*'); }

ExtFreqTexts ExtFreqText(const FrontData& data, std::int64_t row, std::uint8_t divider) {
  auto mhz = data.VcoMHz(row);
  if (!mhz || divider == 0) return {Blanks(kExtFreqWidth), Blanks(kExtFreqWidth)};
  const float f = *mhz;
  const float d = static_cast<float>(divider);
  return {FormatFloat(f / d, "0.00"), FormatFloat(f * 4.0f / d, "0.00")};
}

std::string RatioText(const FrontData& data, std::int64_t index) {
  auto ratio = data.Ratio(index);
  if (!ratio) return Blanks(kRatioWidth);
  return FormatFloat(static_cast<double>(*ratio), "0.0");
}

std::string VoltageText(std::optional<TVoltageEntry> entry) {
  if (!entry) return Blanks(kVoltWidth);
  return FormatFloat(*entry * 0.0001, "0.00");
}

std::string CoreVoltageText(std::int32_t vcoreMv) { return FormatFloat(vcoreMv * 0.001, "0.00"); }

std::optional<float> CpuFrequencyMHz(const FrontData& data, const TCpuInfo& fresh) {
  auto mhz = data.VcoMHz(fresh.VcoIndex);
  if (!mhz || fresh.CpuDivider == 0) return std::nullopt;
  const float ratio = static_cast<float>(fresh.RatioLocked != 0 ? fresh.Ratio : fresh.EffectiveRatio);
  const float f = ratio * *mhz / static_cast<float>(fresh.CpuDivider);
  if (!std::isfinite(f)) return std::nullopt;
  return f;
}

std::uint32_t CpuFreqValue(float mhz) {
  // The single-precision value scaled at the wider precision of the
  // expression, as the original evaluates it, then truncated.
  const double scaled = static_cast<double>(mhz) * 100.0;
  if (!(scaled > 0)) return 0;
  if (scaled >= 4294967295.0) return 0xFFFFFFFFu;
  return static_cast<std::uint32_t>(scaled);
}

int UsagePercent(float usage) {
  if (std::isnan(usage)) return 0;
  const float held = std::clamp(usage, 0.0f, 100.0f);
  return std::stoi(FormatFloat(held, "0"));
}

int UsageBarPicture(int percent) { return percent == 0 ? 0 : (percent - 1) / 5 + 1; }

std::optional<int> TemperatureAngle(std::int32_t degrees) {
  if (degrees < 0) return std::nullopt;
  return truncatedAngle(std::sqrt(static_cast<double>(degrees)) * 10 * 180 * 0.01);
}

int VoltageAngle(std::int32_t vcoreMv) {
  // Unsigned arithmetic, as the control's caller computes it.
  const std::uint32_t angle = static_cast<std::uint32_t>(vcoreMv) * 180u / 3000u;
  return static_cast<int>(angle);
}

std::optional<int> FanAngle(std::int32_t rpm) {
  if (rpm < 0) return std::nullopt;
  return truncatedAngle(std::sqrt(static_cast<double>(rpm)) * 100 * 180 * 0.0001);
}

int BarStep(std::uint32_t current, std::int32_t nominal) {
  if (nominal <= 0) return 0;
  const std::int64_t d = static_cast<std::int64_t>(static_cast<std::int32_t>(current)) - nominal;
  const std::int64_t p = d * 100 / nominal;
  const std::int64_t step = d > 0 ? p / 2 : p / 10;
  return static_cast<int>(std::clamp<std::int64_t>(step, -4, 15));
}

std::string BarPictureName(int step) {
  char name[24];
  std::snprintf(name, sizeof name, "bar_%02d.bmp", std::clamp(step, -4, 15) + 5);
  return name;
}

std::optional<float> FreqFilter::Tick(std::uint32_t current) {
  const float f = static_cast<float>(current * 0.01);
  if (last_ == 0) {
    last_ = f;
  } else if (std::fabs(f - last_) > kJumpMHz) {
    last_ = 0;
    return std::nullopt;
  } else {
    last_ = f;
  }
  return f;
}

FanStep FanLoop(tagTuneConfig& applied, std::int32_t workingMode, std::int32_t cpuTemperature,
                std::int32_t hardwareGrade) {
  FanStep out;
  const std::int32_t state = applied.uiWhirrStstus;
  const std::int32_t mode = applied.uiFanControlSelect;
  std::int32_t& stored = applied.uiFanSpeedGradeIdx;
  const bool knownState = state == 0 || state == 1 || state == 2;
  if (!knownState) return out;

  if (mode == kFanManual) {
    stored = clampGrade(stored);
    if (hardwareGrade != stored) out.send = static_cast<std::uint8_t>(stored);
    return out;
  }
  if (state == 0) {
    if (mode != kFanAutomatic) return out;
    const std::int32_t target = applied.uiTempIdx;
    if (cpuTemperature > target && hardwareGrade < kGradeRaiseBelow) {
      stored = clampGrade(static_cast<std::int64_t>(clampGrade(stored)) + 1);
    } else if (cpuTemperature < target && hardwareGrade > kGradeLowerAbove) {
      stored = clampGrade(static_cast<std::int64_t>(clampGrade(stored)) - 1);
    } else {
      return out;
    }
    out.send = static_cast<std::uint8_t>(stored);
    if (workingMode == kFanAutomatic) out.show = stored;
    return out;
  }
  // The hardware's own control (off or on) leads: the stored grade follows it.
  stored = hardwareGrade;
  if (workingMode == kFanAutomatic) out.show = stored;
  return out;
}

}  // namespace ferrox
