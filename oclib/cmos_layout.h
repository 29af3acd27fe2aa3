// Where the BIOS keeps the setup fields whose place depends on the board:
// chosen from the board's product name. Until a layout is chosen every
// field is index 0 with mask 0, so reads give 0 and writes change nothing.
#pragma once

#include <cstdint>

namespace aferrox {

struct TCmosField {
  std::uint32_t index = 0;
  std::uint32_t mask = 0;
  std::uint32_t shift = 0;  // trailing zero bits of the mask
};

struct TCmosLayout {
  TCmosField KyMode;                 // extended bank
  TCmosField AgpFrequencySelect;     // extended bank
  TCmosField MemoryVoltageSelect;    // extended bank
  TCmosField AgpVoltageSelect;       // extended bank
  TCmosField MemoryFrequencySelect;  // standard bank
};

TCmosField MakeCmosField(std::uint32_t index, std::uint32_t mask);
TCmosLayout DefaultCmosLayout();
TCmosLayout SecondCmosLayout();  // "QX710-E" and "QX710SE"

// The default layout, or the second one when `name` is exactly "QX710-E" or
// "QX710SE" (case-sensitive). At most 8 bytes of `name` are read, so an
// unterminated buffer is safe.
TCmosLayout SelectCmosLayout(const char* name);

}  // namespace aferrox
