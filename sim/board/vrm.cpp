/*
 * Turns a VID code into tenths of a millivolt by range arithmetic; 0x1E gives 11125, midway
 * between 0x3E (11000) and 0x3D (11250).
 */
#include "sim/board/vrm.h"

namespace sim::board {

int vidVoltage(std::uint8_t code) {
  code &= 0x3F;
  if (code >= 0x2A && code <= 0x3E) return 11000 + 125 * (2 * (0x3E - code));
  if (code >= 0x20 && code <= 0x29) return 16000 + 250 * (0x2A - code);
  if (code >= 0x0B && code <= 0x1E) return 11000 + 125 * (2 * (0x1E - code) + 1);
  return 0;
}

int coreVoltage(std::uint8_t code, bool boost) {
  int v = vidVoltage(code);
  // Zero stays zero: boost cannot switch an output on.
  return v == 0 ? 0 : v + (boost ? 1000 : 0);
}

}  // namespace sim::board
