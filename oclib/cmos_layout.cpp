/*
 * Describes where each board-dependent CMOS field lies, deriving every shift from its mask so the
 * two cannot disagree.
 */
#include "oclib/cmos_layout.h"

#include <cstring>

namespace aferrox {

// Mask 0x18 has three trailing zeros, so its shift is 3. A zero mask skips the loop and keeps
// shift 0.
TCmosField MakeCmosField(std::uint32_t index, std::uint32_t mask) {
  TCmosField f{index, mask, 0};
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++f.shift;
  }
  return f;
}

TCmosLayout DefaultCmosLayout() {
  return {MakeCmosField(0x32, 0x07), MakeCmosField(0x24, 0xC0), MakeCmosField(0x35, 0x07),
          MakeCmosField(0x35, 0x18), MakeCmosField(0x50, 0x18)};
}

// KyMode and AgpFrequencySelect overlap here in bit 3 of byte 0x33, so the order in which they are
// written matters.
TCmosLayout SecondCmosLayout() {
  return {MakeCmosField(0x33, 0x0F), MakeCmosField(0x33, 0x18), MakeCmosField(0x36, 0x70),
          MakeCmosField(0x37, 0x03), MakeCmosField(0x63, 0x0E)};
}

TCmosLayout SelectCmosLayout(const char* name) {
  // Eight bytes hold either name with its terminator.
  if (std::strncmp(name, "QX710-E", 8) == 0 || std::strncmp(name, "QX710SE", 8) == 0) return SecondCmosLayout();
  return DefaultCmosLayout();
}

}  // namespace aferrox
