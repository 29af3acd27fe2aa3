// The overclocking profiles and presets: the running state, the factory
// profiles (Default, seven silent and twelve performance rows) built from
// the running hardware, the preset list, the records a kind and index name,
// and saving the running state. Applying them is apply.cpp's.
#include <algorithm>
#include <cstring>

#include "oclib/chipset.h"
#include "oclib/clock_gen.h"
#include "oclib/library.h"

namespace aferrox {

namespace {

// The silent arrays run in parallel by row: row 0 takes 3 percent off the bus, has fan grade 10
// and is listed as "SM -3%". A row added or moved in one must be matched in the others.
constexpr int kSilentPercent[7] = {3, 5, 7, 10, 15, 30, 50};
constexpr int kSilentGrade[7] = {10, 10, 10, 10, 10, 9, 7};
constexpr int kPerformancePercent[7] = {3, 5, 7, 10, 15, 20, 30};
struct DdrRow {
  std::int32_t bus;
  std::int32_t memoryVoltage;
  bool raiseCpuVoltage;
};
// The bus is in 10 kHz: 21600 is 216 MHz, which double data rate turns into roughly the 433 of the
// matching name. Row i here is performance row i + 7.
constexpr DdrRow kDdrRows[5] = {{21600, 1, false}, {23300, 2, false}, {25000, 3, false}, {26600, 3, true}, {27500, 3, true}};
constexpr const char* kSilentNames[7] = {"SM -3%", "SM -5%", "SM -7%", "SM -10%", "SM -15%", "SM -30%", "SM -50%"};
constexpr const char* kPerformanceNames[12] = {"PM +3%",  "PM +5%",  "PM +7%",  "PM +10%", "PM +15%", "PM +20%",
                                               "PM +30%", "DDR 433", "DDR 466", "DDR 500", "DDR 533", "DDR 550"};
constexpr int kDefaultFanControl = 5, kOtherFanControl = 6;

// The memory clock class a user preset's shared key holds, as the BIOS's
// memory frequency selection (0 DDR266, 1 DDR333, 2 DDR400, 7 by default).
std::int32_t memorySelectionOf(std::int32_t memoryClass) {
  if (memoryClass == 26600) return 0;
  if (memoryClass == 33300) return 1;
  if (memoryClass == 40000) return 2;
  return 7;
}

// Replaces the memory timing, in the chipset's codes and not in clocks. Modules chosen at CL2 or
// CL2.5 (code 0 or 1) get CL2.5 and CL3 stays CL3; the other three codes are fixed. SpdTiming must
// be filled beforehand.
void fastTiming(TOcParameters& p) {
  p.Cmos.DramTiming.tCL = p.SpdTiming.tCL < 2 ? 1 : 2;
  p.Cmos.DramTiming.tRP = 0;
  p.Cmos.DramTiming.tRCD = 0;
  p.Cmos.DramTiming.tRAS = 2;
}

}  // namespace

TCpuInfo Library::ReadCpu() {
  TCpuInfo info{};  // internal reads start from a zeroed record
  GetCpuInfo(&info);
  return info;
}

// Reads the running hardware and CMOS, not a profile. Whatever p held is dropped first, so fields
// not set below, such as CpuFanSpeedGrade and SpdTiming, come out zero.
void Library::GetCurrentOcParameters(TOcParameters& p) {
  p = TOcParameters{};
  TCpuInfo info = ReadCpu();
  // An unreadable generator leaves the record zero: a bus of 0, no division.
  ReadClockGen(smbus_, p.ClockGen);
  cmos_.ReadCmosSet(p.Cmos);
  p.Multipiler = info.RatioLocked == 0 ? info.EffectiveRatio : info.Ratio;
  p.SystemBusFrequency = static_cast<std::int32_t>(FsbFromClockGen(p.ClockGen));
  p.MemoryFrequency = static_cast<std::int32_t>(
      ScaleMemoryFrequency(gio_, static_cast<std::uint32_t>(info.BusClock), static_cast<std::uint32_t>(p.SystemBusFrequency)));
  p.PciFrequency = static_cast<std::int32_t>(PciFrequencyFromClockGen(p.ClockGen));
  // AGP is derived from PCI, not measured: a PCI clock of 3333 (33.33 MHz) gives 6666.
  p.AgpFrequency = 2 * p.PciFrequency;
  p.CpuVoltage = voltages_.ReadCpuVoltageIndex();
  p.MemoryVoltage = voltages_.ReadMemoryVoltageIndex();
  p.AgpVoltage = voltages_.ReadAgpVoltageIndex();
  p.FsbFrequencySelect = static_cast<std::int32_t>(ReadFsbStrap(gio_));
  p.MemoryFrequencySelect = static_cast<std::int32_t>(ReadMemoryClock(gio_));
}

// Picks PLL1's M and N for the record's bus. The lookup is by VCO frequency, bus times CPU
// divider: a bus of 20000 with a divider of 2 looks up 40000. When no row is found, M and N keep
// the values they had, which in a factory row are the default profile's.
void Library::SetPllForBus(TOcParameters& p) {
  std::uint16_t m = 0, n = 0;
  auto target = static_cast<std::uint32_t>(p.SystemBusFrequency) * cpuInfo_.CpuDivider;
  if (vco_.FindVcoRowForFrequency(target, &m, &n) >= 0) {
    p.ClockGen.PLL1_M = m;
    p.ClockGen.PLL1_N = n;
  }
}

// Fills default_ in place. The silent and performance rows start as copies of it, so a value
// changed here reaches them too unless they set it themselves.
void Library::BuildDefaultParameters(platform::profile::ProfileFile& file) {
  TOcParameters& d = default_;
  d = TOcParameters{};
  TCpuInfo info = ReadCpu();
  d.SpdTiming = SelectSpdTiming(smbus_, info.BusClock);
  ReadClockGen(smbus_, d.ClockGen);
  d.ClockGen.ASEL = 0;
  d.ClockGen.Flag = 1;
  d.ClockGen.PLLMODE = 1;
  std::uint16_t m = 0, n = 0;
  if (vco_.FindVcoRowForFrequency(static_cast<std::uint32_t>(d.ClockGen.DIVIDER_CPU) * static_cast<std::uint32_t>(info.BusClock),
                                  &m, &n) >= 0) {
    d.ClockGen.PLL1_M = m;
    d.ClockGen.PLL1_N = n;
  }
  d.Cmos.SpdEnabled = 1;
  d.Cmos.KyMode = 1;
  d.Cmos.FsbSelect = info.BusClock;
  d.Cmos.Multipiler = info.Ratio;
  d.Cmos.MemoryFrequencySelect = 7;
  d.Cmos.AgpFrequencySelect = 0;
  d.Cmos.CpuVoltageSelect = 1;
  d.Cmos.MemoryVoltageSelect = 1;
  d.Cmos.AgpVoltageSelect = 1;
  d.Multipiler = info.Ratio;
  d.SystemBusFrequency = info.BusClock;
  d.MemoryFrequency = static_cast<std::int32_t>(d.SpdTiming.MemoryClock);
  d.AgpFrequency = 6600;
  d.PciFrequency = 3300;
  d.CpuVoltage = voltages_.ReadNativeCpuVoltageIndex();
  d.MemoryVoltage = DefaultMemoryVoltageIndex(d.MemoryFrequency);
  d.AgpVoltage = DefaultAgpVoltageIndex();
  d.CpuFanSpeedGrade = 11;
  d.FsbFrequencySelect = d.SystemBusFrequency;
  d.MemoryFrequencySelect = d.MemoryFrequency;
  WriteUiIndexes(file, "Default", d, vco_, cpuInfo_.MinRatio, kDefaultFanControl);
  WriteOcParameters(file, "Default", d);
}

// Slows the default's bus and leaves its memory clock and CPU voltage alone. Only the interface
// indexes go to the file; the full record stays in silent_.
void Library::BuildSilent(platform::profile::ProfileFile& file, int row) {
  TOcParameters p = default_;
  // Integer division drops the fraction of the reduction: 13333 at 7 percent loses 933, not
  // 933.31, and becomes 12400.
  p.SystemBusFrequency -= p.SystemBusFrequency * kSilentPercent[row] / 100;
  SetPllForBus(p);
  p.CpuFanSpeedGrade = kSilentGrade[row];
  p.ClockGen.PLLMODE = 1;
  p.ClockGen.ASEL = 0;
  p.MemoryVoltage = MemoryVoltageClass(p.MemoryFrequency);
  p.AgpVoltage = 1;
  silent_[row] = p;
  WriteUiIndexes(file, SectionOf(1, row), silent_[row], vco_, cpuInfo_.MinRatio, kOtherFanControl);
}

void Library::BuildPerformance(platform::profile::ProfileFile& file, int row) {
  TOcParameters p = default_;
  if (row < 7) {
    int percent = kPerformancePercent[row];
    // The class of the increment, taken before anything changes.
    p.MemoryVoltage = MemoryVoltageClass(p.MemoryFrequency * percent / 100);
    p.SystemBusFrequency += p.SystemBusFrequency * percent / 100;
    p.AgpVoltage = 1;
    // From +7% up the memory leaves its SPD setting for class 26600 with manual timing. Class
    // 26600 and selection 0 are one choice in two forms, as in memorySelectionOf, and must change
    // together.
    if (row >= 2) {
      p.MemoryFrequency = p.MemoryFrequencySelect = 26600;
      p.Cmos.KyMode = 0;
      p.Cmos.MemoryFrequencySelect = 0;
      p.Cmos.SpdEnabled = 0;
      fastTiming(p);
      if (row == 6) p.CpuVoltage = RaiseCpuVoltageIndex(p.CpuVoltage);
    }
  } else {
    // Row 7 is the first DDR row, so row 10 reads kDdrRows[3]: bus 26600 and a raised CPU voltage.
    const DdrRow& ddr = kDdrRows[row - 7];
    p.SystemBusFrequency = ddr.bus;
    p.MemoryVoltage = ddr.memoryVoltage;
    if (ddr.raiseCpuVoltage) p.CpuVoltage = RaiseCpuVoltageIndex(p.CpuVoltage);
    p.MemoryFrequency = p.MemoryFrequencySelect = 40000;
    p.AgpVoltage = 2;
    p.Cmos.KyMode = 0;
    p.Cmos.MemoryFrequencySelect = 2;
    p.Cmos.SpdEnabled = 0;
    fastTiming(p);
  }
  SetPllForBus(p);
  p.CpuFanSpeedGrade = 15;
  p.ClockGen.PLLMODE = 1;
  p.ClockGen.ASEL = 0;
  performance_[row] = p;
  std::string section = SectionOf(2, row);
  WriteUiIndexes(file, section, performance_[row], vco_, cpuInfo_.MinRatio, kOtherFanControl);
  if (row >= 2) WriteOcParameters(file, section, performance_[row]);
}

// The order matters. PLL lookups need the VCO table and each factory row copies default_, so these
// two come first. built_ is set last, because PresetRecord hands out factory records only once it
// is true.
std::int32_t Library::Initialization() {
  LoadCpuVcoTable();
  platform::profile::ProfileFile file(configFile());
  // Some 500 keys: they land in the file in one write, at the end.
  platform::profile::ProfileFile::Batch batch(file);
  BuildDefaultParameters(file);
  for (int row = 0; row < 7; ++row) BuildSilent(file, row);
  GetCurrentOcParameters(none_);
  WriteUiIndexes(file, SectionOf(99, 0), none_, vco_, cpuInfo_.MinRatio, kOtherFanControl);
  for (int row = 0; row < 12; ++row) BuildPerformance(file, row);
  built_ = true;
  return 1;
}

// Meant for two calls. With null names it returns the entry count in the upper 16 bits and the
// entry size in the lower 16, so seven presets give 7 * 65536 plus the size. No buffer length is
// passed: names must have room for that many entries.
std::int32_t Library::GetPresetList(std::int32_t kind, TPresetName* names) {
  const char* const* list = nullptr;
  std::int32_t count = 0;
  if (kind == kOcapiKindSilent) {
    list = kSilentNames;
    count = 7;
  } else if (kind == kOcapiKindPerformance) {
    list = kPerformanceNames;
    TCpuInfo info = ReadCpu();
    // The DDR rows stand last in the names, so a count of 7 hides them. Listing them takes a bus
    // of at least 20000 and a memory clock of at least 40000.
    count = info.BusClock < 20000 || ReadMemoryClock(gio_) < 40000 ? 7 : 12;
  } else {
    return 0;
  }
  if (!names) return (count << 16) + static_cast<std::int32_t>(sizeof(TPresetName));
  for (std::int32_t i = 0; i < count; ++i) {
    std::memset(names[i].Name, 0, sizeof names[i].Name);
    std::strncpy(names[i].Name, list[i], sizeof names[i].Name - 1);
  }
  return 1;
}

bool Library::UserPresetUsable(const TOcParameters& p) {
  const TClockGenSet& c = p.ClockGen;
  // DividerCode returns an optional, so this asks whether a code exists, not whether it is
  // nonzero: a divider with code 0 passes, while 255 has no code and fails.
  if (!DividerCode(c.DIVIDER_CPU) || !DividerCode(c.DIVIDER_SRC) || !DividerCode(c.DIVIDER_3V66)) return false;
  if (!within(c.PLL1_M, 0, 255) || !within(c.PLL1_N, 0, 255) || !within(c.ASEL, 0, 3) || !within(c.SRCFS, 0, 1) ||
      !within(c.PLLMODE, 0, 3) || !within(c.PLL2_M, 0, 15) || !within(c.PLL2_N, 0, 127))
    return false;
  // The PLL setting must lie within the frequencies of the VCO table.
  if (vco_.count() == 0) return false;
  float vco = VcoMhz(c.PLL1_M, c.PLL1_N);
  // The first row is taken as the lowest frequency and the last as the highest, so the table must
  // be in ascending order. An empty table has to be refused before this, since count() - 1 would
  // name no row.
  if (vco < vco_.rows()[0].MHz - 1 || vco > vco_.rows()[vco_.count() - 1].MHz + 1) return false;
  std::int32_t maxRatio = std::max<std::int32_t>(cpuInfo_.MaxRatio, cpuInfo_.Ratio);
  if (!within(p.Multipiler, 1, maxRatio) || !within(p.Cmos.Multipiler, 1, maxRatio)) return false;
  if (!within(p.CpuVoltage, 0, 54) || !within(p.MemoryVoltage, 0, 3) || !within(p.AgpVoltage, 0, 3)) return false;
  const TCmosSet& s = p.Cmos;
  return within(s.KyMode, 0, 15) && within(s.FsbSelect, 5000, 51100) && within(s.AgpFrequencySelect, 0, 3) &&
         within(s.MemoryVoltageSelect, 0, 4) && within(s.SpdEnabled, 0, 1) && within(s.DramTiming.tCL, 0, 2) &&
         within(s.DramTiming.tRP, 0, 2) && within(s.DramTiming.tRCD, 0, 2) && within(s.DramTiming.tRAS, 2, 5);
}

// Factory kinds give a pointer into the library's own records; a user preset gives a pointer to
// the caller's record, which must outlive the result. User indexes run from 1 to 3, factory ones
// from 0, and the default kind ignores the index. Null means there is no usable preset.
TOcParameters* Library::PresetRecord(std::int32_t kind, std::int32_t index, TOcParameters& user) {
  if (kind == kOcapiKindUser) {
    platform::profile::ProfileFile file(configFile());
    platform::profile::ProfileFile::Batch oneRead(file);  // the file is read once for its 33 keys
    if (!within(index, 1, 3) || !LoadOcParameters(file, kOcapiKindUser, index, user)) return nullptr;
    // The shared key holds the memory clock class; the BIOS wants its
    // selection. No key holds the AGP voltage selection: the preset's own
    // AGP voltage stands for it.
    user.Cmos.MemoryFrequencySelect = memorySelectionOf(user.MemoryFrequencySelect);
    user.Cmos.AgpVoltageSelect = user.AgpVoltage;
    return UserPresetUsable(user) ? &user : nullptr;
  }
  // The factory profiles exist once Initialization has built them.
  if (!built_) return nullptr;
  if (kind == kOcapiKindDefault) return &default_;
  if (kind == kOcapiKindSilent && within(index, 0, 6)) return &silent_[index];
  if (kind == kOcapiKindPerformance && within(index, 0, 11)) return &performance_[index];
  return nullptr;
}

// Stores the running state under a kind and index. The result is 1 whether the section was written
// or the pair refused, so it does not tell the two apart.
std::int32_t Library::SaveCurrentOcParameters(std::int32_t kind, std::int32_t index) {
  // A kind without a section of its own, or an index beyond its kind's
  // sections ("Preset-1"), would write a setting nobody can load: nothing is
  // written.
  bool valid = kind == kOcapiKindDefault || kind == kOcapiKindCurrent ||
               (kind == kOcapiKindSilent && within(index, 0, 6)) ||
               (kind == kOcapiKindPerformance && within(index, 0, 11)) || (kind == kOcapiKindUser && within(index, 1, 3));
  if (!valid) return 1;
  TOcParameters c;
  GetCurrentOcParameters(c);
  platform::profile::ProfileFile file(configFile());
  platform::profile::ProfileFile::Batch batch(file);
  SaveOcParameters(file, kind, index, c);
  return 1;
}

}  // namespace aferrox
