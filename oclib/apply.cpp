// Applying a profile or a manual setting, live or through the BIOS
// settings: the checks whether an apply needs the BIOS, the voltages set
// around a bus change, and the stepped move of the bus itself.
#include <algorithm>
#include <cmath>

#include "oclib/chipset.h"
#include "oclib/clock_gen.h"
#include "oclib/library.h"

namespace aferrox {

namespace {

constexpr DWORD kStepWaitMs = 200;
constexpr int kMaxSteps = 100;

}  // namespace

std::int32_t Library::ApplyPresetCheck(std::int32_t kind, std::int32_t index) {
  TOcParameters user;
  TOcParameters* t = PresetRecord(kind, index, user);
  if (!t) return 0;
  TOcParameters c;
  GetCurrentOcParameters(c);
  if (c.Multipiler != t->Cmos.Multipiler || c.MemoryFrequencySelect != t->MemoryFrequencySelect ||
      c.FsbFrequencySelect != t->FsbFrequencySelect)
    return 1;
  if (c.Cmos.SpdEnabled == 0) return t->Cmos.SpdEnabled == 1 || c.Cmos.DramTiming.tCL != t->Cmos.DramTiming.tCL;
  return t->Cmos.SpdEnabled == 0;
}

std::int32_t Library::ApplyPreset(std::int32_t kind, std::int32_t index, std::uint8_t toBios) {
  TOcParameters user;
  TOcParameters* rec = PresetRecord(kind, index, user);
  if (!rec) return 0;
  if (toBios) {
    cmos_.WriteCmosSet(rec->Cmos);
    if (kind == kOcapiKindUser) {
      platform::profile::ProfileFile file(configFile());
      platform::profile::ProfileFile::Batch batch(file);
      SaveOcParameters(file, kOcapiKindUser, index, *rec);
    }
    return 1;
  }
  if (kind == kOcapiKindDefault) {
    default_.Cmos.KyMode = 1;
    default_.Cmos.SpdEnabled = 1;
    cmos_.WriteCmosSet(default_.Cmos);
  }
  std::int32_t target = vco_.FindVcoRow(static_cast<std::uint8_t>(rec->ClockGen.PLL1_M),
                                        static_cast<std::uint8_t>(rec->ClockGen.PLL1_N));
  std::int32_t current = ReadCpu().VcoIndex;
  MoveBus(current, target, rec->ClockGen, {rec->CpuVoltage, rec->MemoryVoltage, rec->AgpVoltage},
          VoltageOrder::CpuAgpMemory);
  if (rec->Cmos.SpdEnabled == 0) WriteDramTiming(gio_, rec->Cmos.DramTiming);
  return 1;
}

std::uint8_t Library::ApplyCheck(const TApplyParam* setting) {
  TOcParameters c;
  GetCurrentOcParameters(c);
  return setting->Multiplier != c.Multipiler ? 1 : 0;
}

void Library::SetVoltages(const VoltageSetting& v, VoltageOrder order) {
  voltages_.SetCpuVoltage(v.cpu);
  if (order == VoltageOrder::CpuAgpMemory) {
    voltages_.SetAgpVoltage(v.agp);
    voltages_.SetMemoryVoltage(v.memory);
  } else {
    voltages_.SetMemoryVoltage(v.memory);
    voltages_.SetAgpVoltage(v.agp);
  }
}

void Library::MoveBus(std::int32_t from, std::int32_t to, TClockGenSet& record, const VoltageSetting& v,
                      VoltageOrder loweringOrder) {
  if (from < to) {
    // Raising: the voltages the faster bus needs are there before it.
    SetVoltages(v, VoltageOrder::CpuAgpMemory);
    StepFsb(from, to, record);
  } else {
    // Lowering (or staying): the bus first, the voltages once it is down.
    StepFsb(from, to, record);
    SetVoltages(v, loweringOrder);
  }
}

void Library::SetChangedVoltages(const TApplyParam& s) {
  if (voltages_.ReadCpuVoltageIndex() != s.CpuVoltageIndex) voltages_.SetCpuVoltage(s.CpuVoltageIndex);
  if (voltages_.ReadMemoryVoltageIndex() != s.MemoryVoltageIndex) voltages_.SetMemoryVoltage(s.MemoryVoltageIndex);
  if (voltages_.ReadAgpVoltageIndex() != s.AgpVoltageIndex) voltages_.SetAgpVoltage(s.AgpVoltageIndex);
}

std::int32_t Library::Apply(const TApplyParam* s, std::uint8_t toBios) {
  const TsmValueT1* row = vco_.row(s->VcoIndex);
  if (toBios) {
    TCmosSet cur;
    cmos_.ReadCmosSet(cur);
    cur.KyMode = 0;
    if (within(s->Multiplier, 1, 255)) cur.Multipiler = s->Multiplier;
    if (row) {
      double d = cpuInfo_.CpuDivider, v = row->MHz;
      cur.FsbSelect = d * 123.3 > v ? 10000 : d * 190 > v ? 13300 : 20000;
    }
    // Kept in list form; the BIOS's values are made on the way into CMOS.
    if (within(s->MemoryVoltageIndex, 0, 3)) cur.MemoryVoltageSelect = s->MemoryVoltageIndex;
    if (within(s->AgpVoltageIndex, 0, 3)) cur.AgpVoltageSelect = s->AgpVoltageIndex;
    cmos_.WriteCmosSet(cur);
    TOcParameters running;
    GetCurrentOcParameters(running);
    platform::profile::ProfileFile file(configFile());
    platform::profile::ProfileFile::Batch batch(file);
    SaveOcParameters(file, kOcapiKindCurrent, 0, running);
    return 1;
  }
  TClockGenSet rec;
  // With no row to go to, or no setting read from the generator, only the
  // voltages can follow the setting.
  if (!row || !ReadClockGen(smbus_, rec) || (row->M == rec.PLL1_M && row->N == rec.PLL1_N)) {
    SetChangedVoltages(*s);
    return 1;
  }
  auto to = static_cast<std::int32_t>(s->VcoIndex);
  std::int32_t current = ReadCpu().VcoIndex;
  // A manual setting lowered sets the memory voltage before the AGP's.
  MoveBus(current, to, rec, {s->CpuVoltageIndex, s->MemoryVoltageIndex, s->AgpVoltageIndex},
          VoltageOrder::CpuMemoryAgp);
  return 1;
}

void Library::StepFsb(std::int32_t from, std::int32_t to, TClockGenSet& record) {
  if (from == to) return;
  const TsmValueT1* rowFrom = vco_.row(from);
  const TsmValueT1* rowTo = vco_.row(to);
  if (!rowFrom || !rowTo) return;
  double a = rowFrom->MHz, b = rowTo->MHz;
  bool raising = from < to;
  double factor = raising ? 0.06 : -0.06;
  long steps = 1;
  if (a > 0) steps = static_cast<long>(std::trunc(std::fabs(std::trunc(a - b)) / (a * 0.06) + 1));
  steps = std::clamp(steps, 1L, static_cast<long>(kMaxSteps));
  for (long i = 1; i <= steps; ++i) {
    double e = a > 0 ? a * (1 + static_cast<double>(i) * factor) : b;
    e = raising ? std::min(e, b) : std::max(e, b);
    for (std::uint32_t r = 0; r < vco_.count(); ++r) {
      const TsmValueT1& candidate = vco_.rows()[r];
      if (std::trunc(std::fabs(candidate.MHz - e)) == 0) {
        record.PLL1_M = static_cast<std::uint16_t>(candidate.M);
        record.PLL1_N = static_cast<std::uint16_t>(candidate.N);
        break;
      }
    }
    WriteClockGen(smbus_, record);
    clock_.sleepMs(kStepWaitMs);
  }
}

}  // namespace aferrox
