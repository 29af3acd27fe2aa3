// What the test page shows for the results of the last status read: the
// first row of the display table whose condition holds decides.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lpx {

inline constexpr std::uint8_t SLPX_STATUS_RUNNING = 0x10;
inline constexpr std::uint8_t SLPX_STATUS_DONE = 0x02;
inline constexpr std::uint8_t SLPX_STATUS_DSP_DATA = 0x08;

// The page's fields that the display depends on.
struct PageReadings {
  bool errorFlag = true;
  std::uint8_t testStatus = 0;
  std::string linkSpeed;
  bool linkUp = false;
  std::string cableLength;
  std::array<std::string, 4> distance;
  std::array<std::string, 4> pairState;
};

// A text for a box: the page's own texts pass through the translation
// lookup, the adapter's texts (speed, distances, length class) do not.
struct Cell {
  std::string text;
  bool translate = true;
  bool operator==(const Cell&) const = default;
};

struct DisplayRow {
  enum class Kind { Error, Running, Done, DspData, LinkUp, Ready };
  Kind kind = Kind::Error;
  Cell link;
  bool runEnabled = false;
  Cell testStatus;
  std::array<Cell, 4> distance;
  std::array<Cell, 4> status;
};

DisplayRow displayRow(const PageReadings& r);

}  // namespace lpx
