// Colours as GDI passes them: a COLORREF is 0x00BBGGRR (red in the low byte);
// a pixel word of a 32-bit bitmap is 0x00RRGGBB (blue in the low byte, so the
// bytes in memory are blue, green, red and one unused byte).
#pragma once

#include <cstdint>

namespace platform::gdi {

using COLORREF = std::uint32_t;

constexpr COLORREF rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return COLORREF{r} | (COLORREF{g} << 8) | (COLORREF{b} << 16);
}

constexpr std::uint8_t redOf(std::uint32_t word) { return (word >> 16) & 0xFF; }
constexpr std::uint8_t greenOf(std::uint32_t word) { return (word >> 8) & 0xFF; }
constexpr std::uint8_t blueOf(std::uint32_t word) { return word & 0xFF; }
constexpr std::uint32_t pixelWord(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
}

// COLORREF 0x00BBGGRR to the pixel word 0x00RRGGBB: red and blue swap places.
// The top byte is dropped, as a COLORREF's flag byte means nothing to a DIB.
constexpr std::uint32_t pixelFromColorref(COLORREF c) {
  return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}

}  // namespace platform::gdi
