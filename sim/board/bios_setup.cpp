/*
 * Moves setup values in and out of CMOS bits and keeps the two checksum words in step with them. A
 * field is a bank, an index and a mask, and setupLayoutOf picks the positions by board name.
 * loadSetupDefaults rewrites both banks, sets its fields through the layout, then stores the
 * checksums and saves; a summed byte written after storeChecksums would make checksumsValid fail
 * at the next power-on.
 */
#include "sim/board/bios.h"

namespace sim::board {

namespace {
// Counts the zero bits below the lowest set bit, so 0x70 gives 4. The test for a zero mask ends
// the loop, which would otherwise never stop.
int shiftOf(std::uint8_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}
}  // namespace

int SetupField::get(const Cmos& c) const {
  std::uint8_t byte = extended ? c.extended(index) : c.standard(index);
  return (byte & mask) >> shiftOf(mask);
}

void SetupField::set(Cmos& c, int value) const {
  std::uint8_t byte = extended ? c.extended(index) : c.standard(index);
  // Bits outside the mask are kept because fields share bytes, as the two voltages do at 0x35. A
  // value too wide for the mask loses its high bits.
  byte = static_cast<std::uint8_t>((byte & ~mask) | ((value << shiftOf(mask)) & mask));
  if (extended)
    c.setExtended(index, byte);
  else
    c.setStandard(index, byte);
}

SetupLayout setupLayoutOf(const std::string& product) {
  if (product == "QX710-E" || product == "QX710SE")
    return {{0x33, 0x07, true}, {0x33, 0x18, true}, {0x36, 0x70, true}, {0x37, 0x03, true}, {0x63, 0x0E, false}};
  return {{0x32, 0x07, true}, {0x24, 0xC0, true}, {0x35, 0x07, true}, {0x35, 0x18, true}, {0x50, 0x18, false}};
}

std::uint16_t checksumWord1(const Cmos& c) {
  std::uint16_t sum = 0;
  for (int i = 0x10; i <= 0x2D; ++i) sum = static_cast<std::uint16_t>(sum + c.standard(static_cast<std::uint8_t>(i)));
  return sum;
}

std::uint16_t checksumWord2(const Cmos& c) {
  std::uint16_t sum = 0;
  for (int i = 0x40; i <= 0x7F; ++i) sum = static_cast<std::uint16_t>(sum + c.standard(static_cast<std::uint8_t>(i)));
  for (int i = 0x20; i <= 0x3F; ++i)
    if (i != 0x2A && i != 0x2B) sum = static_cast<std::uint16_t>(sum + c.extended(static_cast<std::uint8_t>(i)));
  return sum;
}

std::uint16_t storedWord1(const Cmos& c) { return static_cast<std::uint16_t>(c.standard(0x2E) << 8 | c.standard(0x2F)); }
std::uint16_t storedWord2(const Cmos& c) { return static_cast<std::uint16_t>(c.standard(0x3E) << 8 | c.standard(0x3F)); }

bool checksumsValid(const Cmos& c) { return storedWord1(c) == checksumWord1(c) && storedWord2(c) == checksumWord2(c); }

void storeChecksums(Cmos& c) {
  // The four stored bytes lie outside both summed ranges, so writing them leaves the sums as they
  // are.
  std::uint16_t w1 = checksumWord1(c), w2 = checksumWord2(c);
  c.setStandard(0x2E, static_cast<std::uint8_t>(w1 >> 8));
  c.setStandard(0x2F, static_cast<std::uint8_t>(w1));
  c.setStandard(0x3E, static_cast<std::uint8_t>(w2 >> 8));
  c.setStandard(0x3F, static_cast<std::uint8_t>(w2));
}

void loadSetupDefaults(Cmos& c, const SetupLayout& layout, const SetupDefaults& d) {
  c.standardBank().fill(0);
  c.extendedBank().fill(0);
  // The clock (a fixed date), the diagnostic and equipment bytes.
  const std::uint8_t clock[] = {0x00, 0x00, 0x00, 0x00, 0x12, 0x00, 0x02, 0x15, 0x03, 0x04, 0x26, 0x02, 0x50, 0x80};
  for (int i = 0; i < 14; ++i) c.standardBank()[i] = clock[i];
  c.standardBank()[0x10] = 0x40;  // one 1.44 MB drive
  c.standardBank()[0x14] = 0x0F;
  c.standardBank()[0x15] = 0x80;
  c.standardBank()[0x16] = 0x02;
  c.standardBank()[0x17] = 0x00;
  c.standardBank()[0x18] = 0xFC;
  c.standardBank()[0x32] = 0x20;  // century
  c.standardBank()[0x38] = d.ratio;
  c.extendedBank()[0x2A] = static_cast<std::uint8_t>(d.busMhz);
  // The ninth bit of the bus goes here: 266 MHz is 0x10A, stored as 0x0A and 0x41.
  c.extendedBank()[0x2B] = static_cast<std::uint8_t>(0x40 | ((d.busMhz >> 8) & 1));
  c.standardBank()[0x51] = 0x80 | 0x40 | 0x05;  // SPD timing on; codes CL3, 3-3
  c.standardBank()[0x50] = 0x60;                // tRAS code 3
  c.standardBank()[0x45] = 0x3C;
  c.extendedBank()[0x21] = 0x11;
  // The fields follow the plain byte writes because set merges into the byte: 0x50 holds 0x60 and
  // becomes 0x78 when the memory frequency lies there.
  layout.tuningMode.set(c, 1);
  layout.agpFrequency.set(c, 0);
  layout.memoryVoltage.set(c, 4);
  layout.agpVoltage.set(c, 2);
  // All bits of the field set, 3 or 7 by layout, which runBios takes as no chosen frequency.
  layout.memoryFrequency.set(c, layout.memoryFrequency.mask >> shiftOf(layout.memoryFrequency.mask));
  storeChecksums(c);
  c.save();
}

}  // namespace sim::board
