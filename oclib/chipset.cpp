/*
 * Turns configuration words of the memory controller hub into clock figures in units of 10 kHz,
 * and moves memory timing codes between a TSpdTiming and one mapped register word. The clock
 * functions do a fresh PCI read on each call and pass the word to a pure lookup. The timing read
 * and write share mapDramTiming, and each unmaps what it was given once it has finished with the
 * register.
 */
#include "oclib/chipset.h"

namespace aferrox {

namespace {
constexpr std::uint32_t kHubStraps = 0x800000C4;
constexpr std::uint32_t kHubDevice6Enable = 0x800000F4;
constexpr std::uint32_t kDevice6Base = 0x80003010;
constexpr std::uint32_t kDramTimingOffset = 0x60;
constexpr std::uint32_t kDramMapLength = 0xFFF0;
constexpr std::uint32_t kTimingFields = 0x3EF;  // bits 0-3 and 5-9
}  // namespace

std::uint32_t BusClassOfCode(std::uint32_t code) {
  switch (code) {
    case 0: return 10000;
    case 1: return 13333;
    case 2: return 20000;
    default: return 0;
  }
}

std::uint32_t ReadFsbStrap(GioClient& gio) { return BusClassOfCode((gio.PciRead(kHubStraps) >> 16) & 3); }

// Which ratio codes count depends on the bus code, and any other pair gives 0. For example
// 0x04010000 holds bus 1 and ratio 1, so the result is 33300.
std::uint32_t MemoryClockOfStraps(std::uint32_t c4) {
  std::uint32_t bus = (c4 >> 16) & 3, ratio = (c4 >> 26) & 3;
  if (bus == 0) return ratio == 1 ? 26600 : 0;
  if (bus == 1) return ratio == 0 ? 26600 : ratio == 1 ? 33300 : 0;
  if (bus == 2) return ratio == 0 ? 26600 : ratio == 1 ? 33300 : ratio == 2 ? 40000 : 0;
  return 0;
}

std::uint32_t ReadMemoryClock(GioClient& gio) { return MemoryClockOfStraps(gio.PciRead(kHubStraps)); }

std::uint32_t ScaleMemoryFrequency(GioClient& gio, std::uint32_t busClass, std::uint32_t busFrequency) {
  // No class (the CPU could not be read, or an unknown strap): no frequency.
  if (busClass == 0) return 0;
  // Multiplying first keeps the precision: 21000 * 40000 / 20000 gives 42000. The product is
  // 32-bit, so with a 40000 memory clock it fits up to a bus frequency of 107374.
  return busFrequency * ReadMemoryClock(gio) / busClass;
}

TSpdTiming DecodeDramTiming(std::uint32_t w) {
  TSpdTiming t;
  // Register values 0 and 1 stand for codes 1 and 0, so they swap here and swap back in
  // EncodeDramTiming.
  std::uint32_t cl = (w >> 5) & 3;
  // Register values outside the tables decode as the slow, safe codes.
  t.tCL = cl == 0 ? 1 : cl == 1 ? 0 : 2;
  std::uint32_t rp = w & 3, rcd = (w >> 2) & 3, ras = (w >> 7) & 7;
  t.tRP = static_cast<std::uint8_t>(rp <= 2 ? rp : 0);
  t.tRCD = static_cast<std::uint8_t>(rcd <= 2 ? rcd : 0);
  t.tRAS = static_cast<std::uint8_t>(ras >= 2 && ras <= 5 ? ras : 2);
  return t;
}

// Codes tCL 0, tRP 2, tRCD 2 and tRAS 5 over a zero word give 0x20 | 0x2 | 0x8 | 0x280 = 0x2AA.
std::uint32_t EncodeDramTiming(std::uint32_t w, const TSpdTiming& t) {
  std::uint32_t cl = t.tCL == 0 ? 1 : t.tCL == 1 ? 0 : 2;
  w &= ~kTimingFields;
  return w | (cl << 5) | (t.tRP & 3u) | ((t.tRCD & 3u) << 2) | ((t.tRAS & 7u) << 7);
}

namespace {
// Makes device 6 visible and maps its timing register; null when it cannot.
volatile std::uint32_t* mapDramTiming(GioClient& gio, void** mapping) {
  gio.PciSetBits(kHubDevice6Enable, 2);
  // Read only after the enable bit is set, because the base register belongs to the device that
  // bit makes visible.
  std::uint32_t base = gio.PciRead(kDevice6Base);
  *mapping = gio.MapPhysicalMemory(base + kDramTimingOffset, kDramMapLength);
  return static_cast<volatile std::uint32_t*>(*mapping);
}
}  // namespace

bool ReadDramTiming(GioClient& gio, TSpdTiming& timing) {
  void* mapping = nullptr;
  volatile std::uint32_t* reg = mapDramTiming(gio, &mapping);
  if (!reg) return false;
  TSpdTiming decoded = DecodeDramTiming(*reg);
  gio.UnmapPhysicalMemory(mapping);
  // Decoding fills only the codes, so the caller's clock is carried over before the whole record
  // is replaced.
  decoded.MemoryClock = timing.MemoryClock;
  timing = decoded;
  return true;
}

bool WriteDramTiming(GioClient& gio, const TSpdTiming& timing) {
  void* mapping = nullptr;
  volatile std::uint32_t* reg = mapDramTiming(gio, &mapping);
  if (!reg) return false;
  // Both stores are built from this one read, so the bits outside the timing fields survive the
  // step that clears the fields.
  std::uint32_t word = *reg;
  *reg = word & ~kTimingFields;
  *reg = EncodeDramTiming(word, timing);
  gio.UnmapPhysicalMemory(mapping);
  return true;
}

}  // namespace aferrox
