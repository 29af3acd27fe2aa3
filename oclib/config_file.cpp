/*
 * Saves sets of overclocking parameters as integer keys in named sections of a profile file, and
 * loads them back. SectionOf turns a kind and index into the section name for both directions, so
 * a set is found again only under the same pair. Writing walks the table of keys and getters,
 * while loading names each key by hand; a new parameter therefore has to be added in both places.
 * WriteUiIndexes puts separate selection keys into a section the caller names, and loading does
 * not read those.
 */
#include "oclib/config_file.h"

#include <functional>
#include <utility>
#include <vector>

namespace aferrox {

namespace {

using platform::profile::ProfileFile;

// The 33 keys in the order they are written.
const std::vector<std::pair<const char*, std::function<std::int32_t(const TOcParameters&)>>>& getters() {
  // Built on the first call and shared by later ones. Multipiler and MemoryFrequencySelect each
  // appear twice, first from Cmos and then from the top level of the record, and both entries go
  // to the same key name, so their order matters.
  static const std::vector<std::pair<const char*, std::function<std::int32_t(const TOcParameters&)>>> g = {
      {"ASEL", [](const TOcParameters& p) { return p.ClockGen.ASEL; }},
      {"SRCFS", [](const TOcParameters& p) { return p.ClockGen.SRCFS; }},
      {"PLLMODE", [](const TOcParameters& p) { return p.ClockGen.PLLMODE; }},
      {"PLL1_M", [](const TOcParameters& p) { return p.ClockGen.PLL1_M; }},
      {"PLL1_N", [](const TOcParameters& p) { return p.ClockGen.PLL1_N; }},
      {"PLL2_M", [](const TOcParameters& p) { return p.ClockGen.PLL2_M; }},
      {"PLL2_N", [](const TOcParameters& p) { return p.ClockGen.PLL2_N; }},
      {"DIVIDER_CPU", [](const TOcParameters& p) { return p.ClockGen.DIVIDER_CPU; }},
      {"DIVIDER_SRC", [](const TOcParameters& p) { return p.ClockGen.DIVIDER_SRC; }},
      {"DIVIDER_3V66", [](const TOcParameters& p) { return p.ClockGen.DIVIDER_3V66; }},
      {"KyMode", [](const TOcParameters& p) { return p.Cmos.KyMode; }},
      {"FsbSelect", [](const TOcParameters& p) { return p.Cmos.FsbSelect; }},
      {"Multipiler", [](const TOcParameters& p) { return p.Cmos.Multipiler; }},
      {"MemoryFrequencySelect", [](const TOcParameters& p) { return p.Cmos.MemoryFrequencySelect; }},
      {"AgpFrequencySelect", [](const TOcParameters& p) { return p.Cmos.AgpFrequencySelect; }},
      {"CpuVoltageSelect", [](const TOcParameters& p) { return p.Cmos.CpuVoltageSelect; }},
      {"MemoryVoltageSelect", [](const TOcParameters& p) { return p.Cmos.MemoryVoltageSelect; }},
      {"SpdEnabled", [](const TOcParameters& p) { return p.Cmos.SpdEnabled; }},
      {"tCL", [](const TOcParameters& p) { return p.Cmos.DramTiming.tCL; }},
      {"tRP", [](const TOcParameters& p) { return p.Cmos.DramTiming.tRP; }},
      {"tRCD", [](const TOcParameters& p) { return p.Cmos.DramTiming.tRCD; }},
      {"tRAS", [](const TOcParameters& p) { return p.Cmos.DramTiming.tRAS; }},
      {"Multipiler", [](const TOcParameters& p) { return p.Multipiler; }},
      {"SystemBusFrequency", [](const TOcParameters& p) { return p.SystemBusFrequency; }},
      {"MemoryFrequency", [](const TOcParameters& p) { return p.MemoryFrequency; }},
      {"FsbFrequencySelect", [](const TOcParameters& p) { return p.FsbFrequencySelect; }},
      {"MemoryFrequencySelect", [](const TOcParameters& p) { return p.MemoryFrequencySelect; }},
      {"AgpFrequency", [](const TOcParameters& p) { return p.AgpFrequency; }},
      {"PciFrequency", [](const TOcParameters& p) { return p.PciFrequency; }},
      {"CpuVoltage", [](const TOcParameters& p) { return p.CpuVoltage; }},
      {"MemoryVoltage", [](const TOcParameters& p) { return p.MemoryVoltage; }},
      {"AgpVoltage", [](const TOcParameters& p) { return p.AgpVoltage; }},
      {"CpuFanSpeedGrade", [](const TOcParameters& p) { return p.CpuFanSpeedGrade; }},
  };
  return g;
}

}  // namespace

// Only kinds 1 to 3 use the index, so kind 2 with index 3 gives "Game3" while kinds 0 and 98 have
// one section each. An unknown kind is not refused: it shares the section "NONE".
std::string SectionOf(std::int32_t kind, std::int32_t index) {
  switch (kind) {
    case 0: return "Default";
    case 1: return "Quiet" + std::to_string(index);
    case 2: return "Game" + std::to_string(index);
    case 3: return "Preset" + std::to_string(index);
    case 98: return "Current";
    default: return "NONE";
  }
}

void WriteUiIndexes(ProfileFile& f, const std::string& section, const TOcParameters& p, VcoTable& vco,
                    std::int32_t minRatio, std::int32_t fanControl) {
  // The PLL values are wider than a byte in the record, so only their low eight bits take part in
  // the search. The row is stored as returned, with no check here.
  std::int32_t row = vco.FindVcoRow(static_cast<std::uint8_t>(p.ClockGen.PLL1_M), static_cast<std::uint8_t>(p.ClockGen.PLL1_N));
  f.writeInteger(section, "uiCpuExtFreqIdx", row);
  // The list position counts from the lowest ratio: a multiplier of 14 with a minRatio of 12 is
  // stored as 2. A multiplier below minRatio would give a negative index.
  f.writeInteger(section, "uiMultipilerIdx", p.Multipiler - minRatio);
  f.writeInteger(section, "uiCpuVoltIdx", p.CpuVoltage);
  f.writeInteger(section, "uiAgpVoltIdx", p.AgpVoltage);
  f.writeInteger(section, "uiMemVoltIdx", p.MemoryVoltage);
  f.writeInteger(section, "uiFanSpeedGradeIdx", p.CpuFanSpeedGrade);
  f.writeInteger(section, "uiFanControlSelect", fanControl);
}

// Writes into whatever section it is given and leaves the "OC" section alone, so a set can be
// stored without becoming the recorded type.
void WriteOcParameters(ProfileFile& f, const std::string& section, const TOcParameters& p) {
  for (const auto& [key, get] : getters()) f.writeInteger(section, key, get(p));
}

// Records the kind in "OC" as well as storing the values, so the last set saved is also the one
// named there.
void SaveOcParameters(ProfileFile& f, std::int32_t kind, std::int32_t index, const TOcParameters& p) {
  f.writeString("OC", "OcType", std::to_string(kind));
  // For other kinds, such as 98, this save does not touch OcIndex, so it may still belong to an
  // earlier one. Kind 0 writes it even though its section name ignores it.
  if (kind >= 0 && kind <= 3) f.writeString("OC", "OcIndex", std::to_string(index));
  WriteOcParameters(f, SectionOf(kind, index), p);
}

bool LoadOcParameters(const ProfileFile& f, std::int32_t kind, std::int32_t index, TOcParameters& p) {
  // The record is cleared before anything is read, so the caller's old values are lost even when
  // the result is false. Members that have no key, such as ClockGen.Flag and
  // Cmos.AgpVoltageSelect, keep the value they get here.
  p = TOcParameters{};
  std::string s = SectionOf(kind, index);
  // A key that is absent comes back as kMissingKey and is not reported in any other way.
  auto get = [&](const char* key) { return static_cast<std::int32_t>(f.readInteger(s, key, kMissingKey)); };
  // Narrowing keeps the low eight bits, so a stored 300 loads as 44. kMissingKey is cut in the
  // same way, so a test for it on such a member must compare with the narrowed value.
  auto u8 = [&](const char* key) { return static_cast<std::uint8_t>(get(key)); };
  auto u16 = [&](const char* key) { return static_cast<std::uint16_t>(get(key)); };
  p.ClockGen.ASEL = u8("ASEL");
  p.ClockGen.SRCFS = u8("SRCFS");
  p.ClockGen.PLLMODE = u8("PLLMODE");
  p.ClockGen.PLL1_M = u16("PLL1_M");
  p.ClockGen.PLL1_N = u16("PLL1_N");
  p.ClockGen.PLL2_M = u8("PLL2_M");
  p.ClockGen.PLL2_N = u8("PLL2_N");
  p.ClockGen.DIVIDER_CPU = u8("DIVIDER_CPU");
  p.ClockGen.DIVIDER_SRC = u8("DIVIDER_SRC");
  p.ClockGen.DIVIDER_3V66 = u8("DIVIDER_3V66");
  p.Cmos.KyMode = get("KyMode");
  p.Cmos.FsbSelect = get("FsbSelect");
  p.Cmos.Multipiler = get("Multipiler");
  p.Cmos.MemoryFrequencySelect = get("MemoryFrequencySelect");
  p.Cmos.AgpFrequencySelect = get("AgpFrequencySelect");
  p.Cmos.CpuVoltageSelect = get("CpuVoltageSelect");
  p.Cmos.MemoryVoltageSelect = get("MemoryVoltageSelect");
  p.Cmos.SpdEnabled = get("SpdEnabled");
  p.Cmos.DramTiming.tCL = u8("tCL");
  p.Cmos.DramTiming.tRP = u8("tRP");
  p.Cmos.DramTiming.tRCD = u8("tRCD");
  p.Cmos.DramTiming.tRAS = u8("tRAS");
  // Reads the same key as Cmos.Multipiler above, so the two members are equal after a load. The
  // same holds for MemoryFrequencySelect.
  p.Multipiler = get("Multipiler");
  p.SystemBusFrequency = get("SystemBusFrequency");
  p.MemoryFrequency = get("MemoryFrequency");
  p.FsbFrequencySelect = get("FsbFrequencySelect");
  p.MemoryFrequencySelect = get("MemoryFrequencySelect");
  p.AgpFrequency = get("AgpFrequency");
  p.PciFrequency = get("PciFrequency");
  p.CpuVoltage = get("CpuVoltage");
  p.MemoryVoltage = get("MemoryVoltage");
  p.AgpVoltage = get("AgpVoltage");
  p.CpuFanSpeedGrade = get("CpuFanSpeedGrade");
  // True says only that the section is there, not that every key was in it. On false, the members
  // read above hold the missing-key value, so the caller must check this before using the record.
  return f.sectionExists(s);
}

}  // namespace aferrox
