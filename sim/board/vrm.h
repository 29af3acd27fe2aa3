// The CPU's voltage regulator: the 6-bit VID code on its pins gives the core
// voltage, and the boost line adds 0.1 V. Codes 0x2A-0x3E and 0x0B-0x1E step
// 12.5 mV from 1.1000 V (interleaved), 0x20-0x29 step 25 mV from 1.6250 V
// down from 1.8500 V; any other code switches the output off.
#pragma once

#include <cstdint>

namespace sim::board {

// The output in 0.1 mV for a code, 0 for a code that switches it off.
int vidVoltage(std::uint8_t code);
int coreVoltage(std::uint8_t code, bool boost);

}  // namespace sim::board
