/*
 * Turns CPUID leaf 1 and one frequency register, chosen by the signature and read through the
 * driver client, into a CPU record, whose lock flag and range then decide the list of ratios to
 * offer.
 */
#include "oclib/cpu.h"

#include "oclib/chipset.h"

namespace aferrox {

bool IdentifyCpu(GioClient& gio, TCpuInfo& info) {
  if (!gio.deviceOpen()) return false;
  std::uint32_t eax = 0, ebx = 0;
  if (!gio.Cpuid(1, &eax, &ebx)) return false;
  info.LogicalCount = static_cast<std::uint8_t>(ebx >> 16);
  info.HyperThreading = info.LogicalCount > 1;
  // Dropping the four stepping bits leaves model and family, so an eax of 0x0F29 gives 0xF2.
  std::uint32_t signature = eax >> 4;
  if (signature == 0xF0 || signature == 0xF1) {
    std::uint32_t msr = 0;
    if (!gio.ReadMsr(0x2A, &msr)) return false;
    std::uint32_t r = (msr >> 8) & 0x0F;
    // Codes 0 to 7 stand for 16 to 23: a field of 2 gives 18, while 10 stays 10.
    info.Ratio = static_cast<std::uint8_t>(r < 8 ? r + 16 : r);
    info.RatioLocked = 1;
    info.BusClock = 10000;
    info.MinRatio = info.MaxRatio = info.Ratio;
    info.MsrFlag = 0;
  } else if (signature == 0xF2 || signature == 0xF3) {
    std::uint32_t msr = 0;
    if (!gio.ReadMsr(0x2C, &msr)) return false;
    info.Ratio = static_cast<std::uint8_t>(msr >> 24);
    info.MsrFlag = (msr >> 21) & 1;
    info.RatioLocked = (msr >> 20) & 1;
    // A zero answer keeps the BusClock already in the record.
    if (std::uint32_t bus = BusClassOfCode((msr >> 16) & 7)) info.BusClock = static_cast<std::int32_t>(bus);
    info.MaxRatio = info.MinRatio = msr & 0x0F;
    if (info.RatioLocked) {
      info.MaxRatio = info.Ratio;
      info.MinRatio = 1;
    }
    if (info.MaxRatio < info.Ratio) info.MaxRatio = info.Ratio;
    if (info.MinRatio == info.MaxRatio) info.MinRatio = 1;
  }
  info.RatioMirror = info.Ratio;
  info.EffectiveRatio = info.Ratio;
  return true;
}

std::vector<std::uint16_t> MultiplierList(const TCpuInfo& info) {
  std::vector<std::uint16_t> list;
  if (info.RatioLocked) return list;
  // An equal pair is read as a range from 1: 14 and 14 list 1 to 14.
  int first = info.MinRatio == info.MaxRatio ? 1 : info.MinRatio;
  for (int r = first; r <= info.MaxRatio; ++r) list.push_back(static_cast<std::uint16_t>(r));
  return list;
}

}  // namespace aferrox
