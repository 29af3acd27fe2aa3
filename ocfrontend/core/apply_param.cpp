/*
 * Checks all five indexes of a setting against the tables of the front data, and only then narrows
 * them into the library's structure.
 */
#include "ocfrontend/core/apply_param.h"

namespace ferrox {

std::optional<TApplyParam> BuildApplyParam(const tagTuneConfig& setting, const FrontData& data) {
  auto ratio = data.Ratio(setting.uiMultipilerIdx);
  // The sign is tested before the cast, since -1 would turn into 4294967295. With 10 rows, index 9
  // passes and 10 is refused.
  const bool rowKnown = data.VcoTable && setting.uiCpuExtFreqIdx >= 0 && static_cast<std::uint32_t>(setting.uiCpuExtFreqIdx) < data.VcoRowCount;
  if (!ratio || !rowKnown || !data.CpuVolt(setting.uiCpuVoltIdx) || !data.AgpVolt(setting.uiAgpVoltIdx) ||
      !data.MemVolt(setting.uiMemVoltIdx))
    return std::nullopt;
  TApplyParam p{};
  // This field takes the ratio found in the table; the other four take the indexes themselves.
  p.Multiplier = static_cast<std::uint16_t>(*ratio);
  p.VcoIndex = static_cast<std::uint32_t>(setting.uiCpuExtFreqIdx);
  p.CpuVoltageIndex = static_cast<std::uint16_t>(setting.uiCpuVoltIdx);
  p.AgpVoltageIndex = static_cast<std::uint16_t>(setting.uiAgpVoltIdx);
  p.MemoryVoltageIndex = static_cast<std::uint16_t>(setting.uiMemVoltIdx);
  return p;
}

}  // namespace ferrox
