/*
 * Reads and writes BIOS setup values through two banks of CMOS, each with its own index and data
 * port. WriteCmosSet compares the wanted set with what is stored, writes the differences, and
 * carries a running checksum through the field writers before storing it at the end. Fields whose
 * place depends on the board come from the layout, while the rest sit at the fixed indexes below.
 * Each byte is read again just before it is changed, because several fields can share one.
 */
#include "oclib/cmos.h"

#include "oclib/chipset.h"

namespace aferrox {

namespace {
constexpr std::uint32_t kStandardIndex = 0x70, kStandardData = 0x71;
constexpr std::uint32_t kExtendedIndex = 0x72, kExtendedData = 0x73;
constexpr std::uint8_t kChecksum1 = 0x2E, kChecksum2 = 0x3E;
constexpr std::uint8_t kMultiplier = 0x38, kFsbLow = 0x2A, kFsbHigh = 0x2B;
constexpr std::uint8_t kTiming = 0x51, kActiveTime = 0x50;
// The table is its own inverse: index 0 gives 3 and index 3 gives 0, while 4 maps to itself.
constexpr std::int32_t kVoltageTable[5] = {3, 2, 1, 0, 4};
}  // namespace

std::int32_t VoltageSelectToCmos(std::int32_t listIndex) {
  return listIndex >= 0 && listIndex <= 4 ? kVoltageTable[listIndex] : -1;
}

std::int32_t VoltageSelectFromCmos(std::int32_t value) {
  for (std::int32_t i = 0; i < 5; ++i)
    if (kVoltageTable[i] == value) return i;
  return value;  // a value the table does not hold stays as it is
}

std::uint8_t CmosSettings::Read(bool extended, std::uint8_t index) {
  return extended ? gio_.ReadIndexed(kExtendedIndex, kExtendedData, index)
                  : gio_.ReadIndexed(kStandardIndex, kStandardData, index);
}

void CmosSettings::Write(bool extended, std::uint8_t index, std::uint8_t value) {
  if (extended)
    gio_.WriteIndexed(kExtendedIndex, kExtendedData, index, value);
  else
    gio_.WriteIndexed(kStandardIndex, kStandardData, index, value);
}

// The high byte sits at the lower index, so kChecksum2 is read from 0x3E (high) and 0x3F (low).
std::uint16_t CmosSettings::ReadWord(std::uint8_t high) {
  return static_cast<std::uint16_t>(Read(false, high) << 8 | Read(false, static_cast<std::uint8_t>(high + 1)));
}

std::int32_t CmosSettings::ReadField(const TCmosField& f, bool extended, bool shifted) {
  if (f.mask == 0) return 0;
  std::uint32_t v = Read(extended, static_cast<std::uint8_t>(f.index)) & f.mask;
  return static_cast<std::int32_t>(shifted ? v >> f.shift : v);
}

// The value is always shifted into place, even for KyMode, which is read unshifted; the two agree
// because both layouts give KyMode a mask starting at bit 0. With mask 0x18, value 2 and an old
// byte of 0xE5, the new byte is 0xF5.
void CmosSettings::WriteCmosField(const TCmosField& f, std::int32_t value, std::uint16_t& checksum, bool extended) {
  // No layout chosen: the byte would be written back unchanged; it is left.
  if (f.mask == 0) return;
  auto index = static_cast<std::uint8_t>(f.index);
  std::uint8_t old = Read(extended, index);
  auto fresh = static_cast<std::uint8_t>(((static_cast<std::uint32_t>(value) & (f.mask >> f.shift)) << f.shift) |
                                         (old & ~f.mask));
  Write(extended, index, fresh);
  // Only the difference is applied, so the other bytes need not be summed again; the cast wraps
  // the result at 16 bits.
  if (checksum != 0) checksum = static_cast<std::uint16_t>(checksum - old + fresh);
}

// Works on the standard bank only and, unlike WriteCmosField, adjusts a checksum of 0 as well.
void CmosSettings::WriteAdjusting(std::uint8_t index, std::uint8_t value, std::uint16_t& checksum) {
  std::uint8_t old = Read(false, index);
  Write(false, index, value);
  checksum = static_cast<std::uint16_t>(checksum - old + value);
}

void CmosSettings::ReadCmosSet(TCmosSet& s) {
  s.KyMode = ReadField(layout_.KyMode, true, false);
  // The bus clock is a 9-bit count of MHz, with its top bit in bit 0 of the high byte. A low byte
  // of 0x0A with that bit set is 266, stored as 26600.
  std::uint32_t mhz = Read(true, kFsbLow) | (Read(true, kFsbHigh) & 1u) << 8;
  s.FsbSelect = static_cast<std::int32_t>(mhz * 100);
  s.Multipiler = Read(false, kMultiplier);
  s.MemoryFrequencySelect = ReadField(layout_.MemoryFrequencySelect, false);
  s.AgpFrequencySelect = ReadField(layout_.AgpFrequencySelect, true);
  s.MemoryVoltageSelect = VoltageSelectFromCmos(ReadField(layout_.MemoryVoltageSelect, true));
  s.AgpVoltageSelect = VoltageSelectFromCmos(ReadField(layout_.AgpVoltageSelect, true));
  s.SpdEnabled = Read(false, kTiming) >> 7;
  // When the register cannot be mapped, DramTiming keeps what the caller had in it.
  ReadDramTiming(gio_, s.DramTiming);
}

std::int32_t CmosSettings::WriteCmosSet(const TCmosSet& s) {
  TCmosSet cur;
  ReadCmosSet(cur);
  // Both words must be loaded before the first field write, since each write adjusts them by a
  // difference.
  std::uint16_t word1 = ReadWord(kChecksum1);
  std::uint16_t word2 = ReadWord(kChecksum2);
  if (s.KyMode != cur.KyMode) WriteCmosField(layout_.KyMode, s.KyMode, word2, true);
  std::uint32_t mhz = static_cast<std::uint32_t>(s.FsbSelect) / 100;
  // Compared in whole MHz, the finest step CMOS holds: 20050 against 20000 is 200 on both sides
  // and causes no write.
  if (static_cast<std::int32_t>(mhz) != cur.FsbSelect / 100) {
    Write(true, kFsbLow, static_cast<std::uint8_t>(mhz));
    Write(true, kFsbHigh, static_cast<std::uint8_t>((Read(true, kFsbHigh) & 0xFE) | ((mhz >> 8) & 1)));
  }
  // Each later field is compared with its byte as it is now: on the boards
  // where the tuning mode shares a byte with the AGP frequency, writing the
  // mode may have changed the AGP bits, which are then put back.
  if (s.AgpFrequencySelect != ReadField(layout_.AgpFrequencySelect, true))
    WriteCmosField(layout_.AgpFrequencySelect, s.AgpFrequencySelect, word2, true);
  // A voltage selection outside the table is not written.
  if (std::int32_t v = VoltageSelectToCmos(s.MemoryVoltageSelect);
      v >= 0 && v != ReadField(layout_.MemoryVoltageSelect, true))
    WriteCmosField(layout_.MemoryVoltageSelect, v, word2, true);
  if (std::int32_t v = VoltageSelectToCmos(s.AgpVoltageSelect); v >= 0 && v != ReadField(layout_.AgpVoltageSelect, true))
    WriteCmosField(layout_.AgpVoltageSelect, v, word2, true);
  if (s.Multipiler != cur.Multipiler) Write(false, kMultiplier, static_cast<std::uint8_t>(s.Multipiler));
  if (s.MemoryFrequencySelect != ReadField(layout_.MemoryFrequencySelect, false))
    WriteCmosField(layout_.MemoryFrequencySelect, s.MemoryFrequencySelect, word2, false);
  if (s.SpdEnabled != cur.SpdEnabled)
    WriteAdjusting(kTiming, static_cast<std::uint8_t>((Read(false, kTiming) & 0x7F) | ((s.SpdEnabled & 1) << 7)),
                   word2);
  // Manual timings are stored only with SPD off, and then without comparing them first. Their tRAS
  // goes to a different byte from the other three codes.
  if (s.SpdEnabled == 0) {
    auto field = [&](std::uint8_t index, int shift, std::uint32_t mask, std::uint32_t value) {
      // The byte is read afresh for each field: three codes and the SPD bit share 0x51, and in the
      // default layout 0x50 also holds the memory frequency selection.
      std::uint8_t b = Read(false, index);
      WriteAdjusting(index, static_cast<std::uint8_t>((b & ~(mask << shift)) | ((value & mask) << shift)), word2);
    };
    field(kTiming, 5, 3, s.DramTiming.tCL);
    field(kTiming, 0, 3, s.DramTiming.tRP);
    field(kTiming, 2, 3, s.DramTiming.tRCD);
    field(kActiveTime, 5, 7, s.DramTiming.tRAS);
  }
  // The checksums go last, once word2 has collected the changes; word1 goes back as it was read.
  Write(false, kChecksum1, static_cast<std::uint8_t>(word1 >> 8));
  Write(false, kChecksum1 + 1, static_cast<std::uint8_t>(word1));
  Write(false, kChecksum2, static_cast<std::uint8_t>(word2 >> 8));
  Write(false, kChecksum2 + 1, static_cast<std::uint8_t>(word2));
  return 1;
}

}  // namespace aferrox
