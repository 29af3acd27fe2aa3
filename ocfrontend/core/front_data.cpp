/*
 * Fills the ratio table and answers lookups by index in the copied tables, giving nullopt or an
 * empty string for an index out of range. The ratio and voltage lookups share one bounds check,
 * while the VCO rows and preset names have their own because their counts come with the data.
 */
#include "ocfrontend/core/front_data.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace ferrox {

namespace {

template <typename Array>
std::optional<typename Array::value_type> entry(const Array& list, std::size_t used, std::int64_t index) {
  // The limit is the number of entries in use, not the array's size, so index 55 of the CPU
  // voltages is refused although the array has 100 slots. The caller must pass a count no larger
  // than the array.
  if (index < 0 || static_cast<std::uint64_t>(index) >= used) return std::nullopt;
  return list[static_cast<std::size_t>(index)];
}

}  // namespace

// The table is cleared first so that a shorter second fill leaves no old ratios behind. Ratios 5
// to 30 offer 26, of which 5 to 24 are stored: RatioCount becomes 20 and the result is 26. Use
// RatioCount, not the result, to walk the table.
int FrontData::FillRatioTable(std::uint8_t minRatio, std::uint8_t maxRatio) {
  RatioTable.fill(0);
  const int offered = maxRatio >= minRatio ? maxRatio - minRatio + 1 : 0;
  RatioCount = std::min<int>(offered, static_cast<int>(kRatioSlots));
  for (int i = 0; i < RatioCount; ++i) RatioTable[static_cast<std::size_t>(i)] = minRatio + i;
  return offered;
}

// The row is read from the library's memory at each call. The null test cannot tell that the
// library has been closed, so no lookup may follow OCAPI_Close while VcoTable is still set.
std::optional<float> FrontData::VcoMHz(std::int64_t row) const {
  if (!VcoTable || row < 0 || static_cast<std::uint64_t>(row) >= VcoRowCount) return std::nullopt;
  float mhz = VcoTable[row].MHz;
  if (!std::isfinite(mhz)) return std::nullopt;
  return mhz;
}

std::optional<std::int32_t> FrontData::Ratio(std::int64_t index) const {
  return entry(RatioTable, static_cast<std::size_t>(RatioCount), index);
}

std::optional<TVoltageEntry> FrontData::CpuVolt(std::int64_t index) const {
  return entry(CpuVoltList, kOcapiCpuVoltageCount, index);
}

std::optional<TVoltageEntry> FrontData::MemVolt(std::int64_t index) const {
  return entry(MemVoltList, kOcapiMemoryVoltageCount, index);
}

std::optional<TVoltageEntry> FrontData::AgpVolt(std::int64_t index) const {
  return entry(AgpVoltList, kOcapiAgpVoltageCount, index);
}

// Every kind other than performance reads the silent names. The index is checked against the array
// as well as the count, since the count is a plain field that nothing here holds to the 20 slots.
std::string FrontData::PresetName(int kind, std::int64_t index) const {
  const auto& names = kind == kOcapiKindPerformance ? PerfPresetNames : SilentPresetNames;
  const int count = kind == kOcapiKindPerformance ? PerfPresetCount : SilentPresetCount;
  if (index < 0 || index >= count || static_cast<std::size_t>(index) >= names.size()) return {};
  return presetNameText(names[static_cast<std::size_t>(index)]);
}

std::string presetNameText(const TPresetName& name) {
  // strnlen stops at the end of the field, so a name that fills it without a terminator is still
  // read within bounds.
  return std::string(name.Name, strnlen(name.Name, sizeof name.Name));
}

}  // namespace ferrox
