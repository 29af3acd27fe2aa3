// The board's BIOS as far as the overclocking tools reach it: its setup
// values in CMOS (where each lies for this board, their defaults, the two
// checksum words) and its power-on step, which checks the checksums and
// applies the setup values to the chips. A bad checksum loads the defaults.
//
// Checksum word 1 (standard bytes 0x2E high, 0x2F low) sums standard bytes
// 0x10-0x2D; word 2 (standard 0x3E, 0x3F) sums standard bytes 0x40-0x7F and
// extended bytes 0x20-0x3F except 0x2A and 0x2B (the bus frequency).
//
// The setup values: the tuning mode (0 manual; otherwise the BIOS runs the
// processor, the bus and the memory at their defaults), the ratio (standard
// 0x38), the bus in MHz (extended 0x2A and bit 0 of 0x2B), the memory
// frequency (0 DDR266, 1 DDR333, 2 DDR400, other by default), the memory and
// AGP voltage selections (0-3 stand for list entries 3-0, other values for
// the default), SPD timing (standard 0x51 bit 7) or the timing codes kept
// beside it (0x51 bits 5-6 CAS, 0-1 precharge, 2-3 RAS-to-CAS, 0x50 bits 5-7
// active time).
#pragma once

#include <cstdint>
#include <string>

#include "sim/board/cmos.h"

namespace sim::board {

struct SetupField {
  std::uint8_t index;
  std::uint8_t mask;
  bool extended;
  int get(const Cmos& cmos) const;
  void set(Cmos& cmos, int value) const;
};

struct SetupLayout {
  SetupField tuningMode, agpFrequency, memoryVoltage, agpVoltage, memoryFrequency;
};

// "QX710-E" and "QX710SE" keep some fields elsewhere than the other boards.
SetupLayout setupLayoutOf(const std::string& product);

std::uint16_t checksumWord1(const Cmos& cmos);
std::uint16_t checksumWord2(const Cmos& cmos);
std::uint16_t storedWord1(const Cmos& cmos);
std::uint16_t storedWord2(const Cmos& cmos);
bool checksumsValid(const Cmos& cmos);
void storeChecksums(Cmos& cmos);

struct SetupDefaults {
  std::uint8_t ratio = 14;
  std::uint16_t busMhz = 200;
};
// Loads the BIOS defaults for the board and stores valid checksums.
void loadSetupDefaults(Cmos& cmos, const SetupLayout& layout, const SetupDefaults& defaults);

}  // namespace sim::board
