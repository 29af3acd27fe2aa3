// The cable on an adapter's port, as the transceiver's cable test finds it,
// and the link the adapter makes over it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace sim::nic {

struct PairResult {
  std::uint8_t state = 0;         // a PairState, or any byte (out-of-table values)
  std::uint32_t distanceMm = 0;   // distance to the fault
};

struct Cable {
  // Pairs 1-2, 3-6, 4-5 and 7-8.
  std::array<PairResult, 4> pairs{};
  std::uint8_t lengthClass = 0;   // 0..4, or any byte
  // Link speed in Mbit/s (1000, 100, 10); 0 means the link is down.
  std::uint32_t linkMbps = 1000;
  // The transceiver's cable-length estimate (DSP data) is valid while the link
  // is up at 1000 Mbit/s and this is set.
  bool dsp = true;
};

}  // namespace sim::nic
