// LED readouts: a text of digits drawn as glyph pictures on a row of picture
// controls named by a prefix and the position (imgCPU1 ... imgCPU7).
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace ferrox {

inline constexpr int kGlyphPoint = 10;
inline constexpr int kGlyphBlank = 11;
inline constexpr int kGlyphA = 12;
inline constexpr int kGlyphU = 13;
inline constexpr int kGlyphT = 14;
inline constexpr int kGlyphO = 15;

// The main window's glyphs are the digits, the point and the blank; the
// tuning panel's also the letters of AUTO.
enum class LedGlyphSet { Digits, DigitsAndAuto };

// The glyph for each position 1..width, the text padded on the left with
// blanks; nullopt (draw nothing) unless the text has 1 to width characters.
// A character that is not in the set (a '-' or the "INF" of a bad division)
// shows as a blank.
std::optional<std::vector<int>> ledGlyphs(std::string_view text, int width, LedGlyphSet set);

}  // namespace ferrox
