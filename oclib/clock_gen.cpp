/*
 * Converts between the clock generator's raw block and a TClockGenSet, computes frequencies from
 * its PLL values, and picks a memory clock and timing from the modules' SPD bytes. A write is a
 * fresh read, a merge and a write back, so bits the record does not cover keep their current
 * state. The SPD selection gathers its bytes first and then decides without touching the bus.
 * Frequencies are integers in 10 kHz, except the VCO, which is a float in MHz.
 */
#include "oclib/clock_gen.h"

namespace aferrox {

namespace {

// The generator's reference clock.
constexpr std::uint32_t kReferenceKhz = 14318;

// PLL1's multiplier and divisor from its M and N bytes: bit 7 of M is bit 8
// of N, and both sides carry the PLL's fixed offsets.
std::uint32_t pllMultiplier(std::uint32_t m, std::uint32_t n) { return 256 * ((m >> 7) & 1) + (n & 0xFF) + 8; }
// The result is at least 2, so the divisions by it need no check for zero.
std::uint32_t pllDivisor(std::uint32_t m) { return (m & 0x7F) + 2; }

void setBit(std::uint8_t& byte, int bit, bool on) {
  byte = static_cast<std::uint8_t>(on ? byte | (1 << bit) : byte & ~(1 << bit));
}

void setNibble(std::uint8_t& byte, int shift, std::optional<std::uint8_t> code) {
  if (!code) return;  // no code for this divider: the bits stay as read
  byte = static_cast<std::uint8_t>((byte & ~(0x0F << shift)) | (*code << shift));
}

// The classes of the selection, fastest first.
constexpr int kClasses = 3;  // 400, 333, 266
constexpr std::uint32_t kClassClock[kClasses] = {40000, 33300, 26600};
// These periods and the limits below describe the same cycle times in different units: 5 ns is 500
// here and 50 there.
constexpr int kClassPeriod[kClasses] = {500, 600, 750};   // hundredths of ns
constexpr int kClassLimit[kClasses] = {50, 60, 75};       // cycle time, tenths of ns

// Rounds up, so a timing is not cut short: 1500 at a period of 600 gives 3 clocks, as 1800 does.
int clocksOf(int hundredths, int period) { return (hundredths + period - 1) / period; }

}  // namespace

// The table holds no 0, so a record whose dividers were never filled gives nullopt and
// MergeClockGen leaves those bits alone.
std::optional<std::uint8_t> DividerCode(std::uint8_t divider) {
  for (std::uint8_t code = 0; code < 16; ++code)
    if (kDividerTable[code] == divider) return code;
  return std::nullopt;
}

// The block must hold at least 17 bytes. ASEL is put together from two of them, its low bit from
// byte 3 and its high bit from byte 6. A byte 15 of 0x4A gives DIVIDER_SRC 4 (code 4) and
// DIVIDER_CPU 20 (code 10).
TClockGenSet DecodeClockGen(const std::uint8_t* b) {
  TClockGenSet r;
  r.Flag = (b[1] >> 5) & 1;
  r.ASEL = static_cast<std::uint8_t>(((b[3] >> 7) & 1) | (((b[6] >> 7) & 1) << 1));
  r.SRCFS = (b[4] >> 6) & 1;
  r.PLLMODE = (b[5] >> 5) & 3;
  r.PLL2_M = b[5] & 0x0F;
  r.PLL2_N = b[6] & 0x7F;
  r.PLL1_M = b[11];
  r.PLL1_N = b[12];
  r.DIVIDER_SRC = kDividerTable[b[15] >> 4];
  r.DIVIDER_CPU = kDividerTable[b[15] & 0x0F];
  r.DIVIDER_3V66 = kDividerTable[b[16] & 0x0F];
  return r;
}

// Edits the block in place, so it must already hold the device's current bytes. The record's
// PLLMODE is not used.
void MergeClockGen(const TClockGenSet& r, std::uint8_t* b) {
  setBit(b[1], 5, r.Flag & 1);
  setBit(b[3], 7, r.ASEL & 1);
  setBit(b[6], 7, (r.ASEL >> 1) & 1);
  setBit(b[4], 6, r.SRCFS & 1);
  b[5] = static_cast<std::uint8_t>((b[5] & ~0x60) | 0x20);  // the PLL mode is always 01
  b[11] = static_cast<std::uint8_t>(r.PLL1_M);
  b[12] = static_cast<std::uint8_t>(r.PLL1_N);
  b[5] = static_cast<std::uint8_t>((b[5] & ~0x0F) | (r.PLL2_M & 0x0F));
  // Keeping 0x80 preserves the ASEL bit stored in this byte a few lines above.
  b[6] = static_cast<std::uint8_t>((b[6] & 0x80) | (r.PLL2_N & 0x7F));
  setNibble(b[15], 4, DividerCode(r.DIVIDER_SRC));
  setNibble(b[15], 0, DividerCode(r.DIVIDER_CPU));
  setNibble(b[16], 0, DividerCode(r.DIVIDER_3V66));
}

namespace {
// A block of another length counts as a failure, which stops WriteClockGen from merging into bytes
// that were not all read.
bool readBlock(Smbus& smbus, SmbusBlock& block) {
  std::uint8_t count = 0;
  return smbus.SmbReadBlock(kClockGenSlave, &count, block, 0) && count == kClockGenBlockLength;
}
}  // namespace

bool ReadClockGen(Smbus& smbus, TClockGenSet& record) {
  SmbusBlock block{};
  if (!readBlock(smbus, block)) return false;
  record = DecodeClockGen(block.data());
  return true;
}

bool WriteClockGen(Smbus& smbus, const TClockGenSet& record) {
  SmbusBlock block{};
  if (!readBlock(smbus, block)) return false;
  MergeClockGen(record, block.data());
  return smbus.SmbWriteBlock(kClockGenSlave, kClockGenBlockLength, block.data(), 0) != 0;
}

float VcoMhz(std::uint32_t m, std::uint32_t n) {
  double v = pllMultiplier(m, n) * (kReferenceKhz / 1000.0) / pllDivisor(m);
  return static_cast<float>(v);
}

// With M 12, N 190 and a CPU divider of 2: 198 * 14318 / 14 is 202497, then 20249, then 10124,
// which is 101.24 MHz.
std::uint32_t FsbFromClockGen(const TClockGenSet& r) {
  if (r.DIVIDER_CPU == 0) return 0;
  // Whole kHz of the VCO, then 10 kHz, then the bus: each division truncates.
  std::uint32_t m = r.PLL1_M & 0xFF;
  return pllMultiplier(m, r.PLL1_N) * kReferenceKhz / pllDivisor(m) / 10 / r.DIVIDER_CPU;
}

// ASEL values 0 and 3 both give 3333.
std::uint32_t PciFrequencyFromClockGen(const TClockGenSet& r) {
  if (r.ASEL == 1) return 4000;
  if (r.ASEL == 2) return 3636;
  return 3333;
}

TSpdTiming SelectSpdTiming(Smbus& smbus, std::int32_t busClass) {
  TSpdBytes slots[4];
  // The order must match the members of TSpdBytes, which are filled by position below.
  constexpr std::uint8_t kOffsets[7] = {18, 27, 29, 30, 9, 23, 25};
  for (int s = 0; s < 4; ++s) {
    std::uint8_t v[7];
    for (int i = 0; i < 7; ++i) v[i] = smbus.SmbReadByte(kSpdSlaves[s], kOffsets[i]);
    slots[s] = {v[0], v[1], v[2], v[3], {v[4], v[5], v[6]}};
  }
  return SelectSpdTimingFrom(slots, busClass);
}

// Starts with every class the bus allows marked usable, strikes out what each module cannot do,
// then takes the fastest class, and within it the lowest latency bit, that all modules still
// share.
TSpdTiming SelectSpdTimingFrom(const TSpdBytes (&slots)[4], std::int32_t busClass) {
  // flags[module][class][CL bit]
  bool flags[4][kClasses][6] = {};
  int present[4], modules = 0;
  // present packs the used slot numbers together, so flags is indexed by position in that list and
  // not by slot.
  for (int s = 0; s < 4; ++s)
    if (slots[s].cl != 0xFF) present[modules++] = s;
  for (int m = 0; m < modules; ++m) {
    for (int bit = 0; bit < 6; ++bit) {
      // A bus of 10000 allows only 266, 13333 allows 266 and 333, and 20000 allows 333 and 400.
      // Any other class leaves nothing usable, and the 26600 fallback applies.
      flags[m][2][bit] = busClass == 10000 || busClass == 13333;
      flags[m][1][bit] = busClass == 13333 || busClass == 20000;
      flags[m][0][bit] = busClass == 20000;
    }
    const TSpdBytes& spd = slots[present[m]];
    int nth = 0;
    // SPD lists cycle times from the highest supported latency down, so the bits are walked the
    // same way. A cl of 0x1C pairs bits 4, 3 and 2 with tck[0], tck[1] and tck[2].
    for (int bit = 5; bit >= 0; --bit) {
      if (!(spd.cl & (1 << bit)) || nth >= 3) {
        // A latency the module lacks, or one past the third, which has no
        // cycle time to check: never clock the module by it.
        for (auto& cls : flags[m]) cls[bit] = false;
        continue;
      }
      std::uint8_t tck = spd.tck[nth++];
      // The high digit is whole nanoseconds and the low digit tenths: 0x75 is 75, which passes the
      // 266 limit and fails the 333 one.
      int tenths = (tck >> 4) * 10 + (tck & 0x0F);
      for (int c = 0; c < kClasses; ++c)
        if (tenths > kClassLimit[c]) flags[m][c][bit] = false;
    }
  }
  int chosenClass = -1, chosenBit = 0;
  if (modules == 0) {
    // With no module the 400 class is taken whatever the bus class, and chosenBit stays 0, which
    // gives tCL code 2.
    chosenClass = 0;
  } else {
    for (int c = 0; c < kClasses && chosenClass < 0; ++c) {
      for (int bit = 0; bit < 6; ++bit) {
        bool all = true;
        for (int m = 0; m < modules; ++m) all = all && flags[m][c][bit];
        if (all) {
          chosenClass = c;
          chosenBit = bit;
          break;
        }
      }
    }
  }
  TSpdTiming t;
  t.MemoryClock = chosenClass >= 0 ? kClassClock[chosenClass] : 26600;
  t.tCL = chosenBit == 2 ? 0 : chosenBit == 3 ? 1 : 2;
  int period = kClassPeriod[chosenClass >= 0 ? chosenClass : 2];
  // The timings of the first present module (with none: the empty slot's bytes).
  const TSpdBytes& first = modules ? slots[present[0]] : slots[3];
  // The low two bits are quarter nanoseconds. A byte of 0x3C is 1500, which is 3 clocks at 333
  // (code 1) and 2 clocks at 266 (code 2).
  int trp = clocksOf((first.trp >> 2) * 100 + (first.trp & 3) * 25, period);
  int trcd = clocksOf((first.trcd >> 2) * 100 + (first.trcd & 3) * 25, period);
  int tras = clocksOf(first.tras * 100, period);
  auto rowCode = [](int clocks) -> std::uint8_t { return clocks == 2 ? 2 : clocks == 3 ? 1 : 0; };
  t.tRP = rowCode(trp);
  t.tRCD = rowCode(trcd);
  // From 5 to 7 clocks the code is 10 minus the clocks; every other count gives 2. A tras of 42 at
  // 333 is 7 clocks, so code 3.
  t.tRAS = tras == 5 ? 5 : tras == 6 ? 4 : tras == 7 ? 3 : 2;
  return t;
}

}  // namespace aferrox
