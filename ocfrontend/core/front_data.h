// The main window's copies of the library's data, taken at its creation:
// the voltage lists, the preset names, the CPU information and health data,
// the VCO table (the library's rows, read in place), the ratio table and the
// figures derived from them. Every lookup is bounded by the real size of
// its table, so an index read from "Config.ini" can never read past it.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "oclib/ocapi.h"

namespace ferrox {

inline constexpr std::size_t kCpuVoltSlots = 100;  // 55 used
inline constexpr std::size_t kSmallVoltSlots = 10;  // 4 used
inline constexpr std::size_t kPresetNameSlots = 20;
inline constexpr std::size_t kRatioSlots = 20;

struct FrontData {
  std::array<TVoltageEntry, kCpuVoltSlots> CpuVoltList{};
  std::array<TVoltageEntry, kSmallVoltSlots> MemVoltList{};
  std::array<TVoltageEntry, kSmallVoltSlots> AgpVoltList{};
  std::array<TPresetName, kPresetNameSlots> PerfPresetNames{};
  std::array<TPresetName, kPresetNameSlots> SilentPresetNames{};
  int PerfPresetCount = 0;
  int SilentPresetCount = 0;
  TCpuInfo CpuInfo{};
  THealthData Health{};
  const TsmValueT1* VcoTable = nullptr;  // the library's, valid until OCAPI_Close
  std::uint32_t VcoRowCount = 0;
  std::array<std::int32_t, kRatioSlots> RatioTable{};
  int RatioCount = 0;  // entries of RatioTable in use
  std::uint8_t CpuDivider = 0;
  std::int32_t NominalFreq = 0;  // 10 kHz
  std::filesystem::path BarFolder;
  int OcType = 0;
  int OcIndex = 0;
  std::array<std::uint8_t, 4> LgBuffer{};
  std::array<float, 3> UsageBuffer{};
  int ProcessorCount = 5;  // until lgUpdate fills it

  // Entry i is MinRatio + i for i up to MaxRatio - MinRatio, at most the 20
  // slots; returns the number of ratios the CPU offers (Max - Min + 1, or 0
  // when Max is below Min), which may exceed the entries filled.
  int FillRatioTable(std::uint8_t minRatio, std::uint8_t maxRatio);

  // The MHz of a VCO row; nullopt outside the table (or without one) and for
  // a value that is not finite.
  std::optional<float> VcoMHz(std::int64_t row) const;
  std::optional<std::int32_t> Ratio(std::int64_t index) const;
  // The lists' used entries: 55 CPU voltages, 4 memory and 4 AGP voltages.
  std::optional<TVoltageEntry> CpuVolt(std::int64_t index) const;
  std::optional<TVoltageEntry> MemVolt(std::int64_t index) const;
  std::optional<TVoltageEntry> AgpVolt(std::int64_t index) const;
  // A preset name of kind 1 (silent) or 2 (performance), as text.
  std::string PresetName(int kind, std::int64_t index) const;
};

// The text of a TPresetName: up to its terminator, at most 30 bytes.
std::string presetNameText(const TPresetName& name);

}  // namespace ferrox
