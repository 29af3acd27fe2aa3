/*
 * Turns a text into glyph numbers, one per position, right-aligned in the given width.
 */
#include "ocfrontend/core/led.h"

namespace ferrox {

namespace {

int glyphOf(char c, LedGlyphSet set) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c == '.') return kGlyphPoint;
  if (set == LedGlyphSet::DigitsAndAuto) {
    switch (c) {
      case 'A': case 'a': return kGlyphA;
      case 'U': case 'u': return kGlyphU;
      case 'T': case 't': return kGlyphT;
      case 'O': case 'o': return kGlyphO;
      default: break;
    }
  }
  return kGlyphBlank;
}

}  // namespace

std::optional<std::vector<int>> ledGlyphs(std::string_view text, int width, LedGlyphSet set) {
  // A text that is too long is refused whole, not cut, since missing digits would show a wrong
  // number.
  if (width <= 0 || text.empty() || text.size() > static_cast<std::size_t>(width)) return std::nullopt;
  // With width 5, "166" gives two blanks and then 1, 6, 6.
  std::vector<int> glyphs(static_cast<std::size_t>(width) - text.size(), kGlyphBlank);
  for (char c : text) glyphs.push_back(glyphOf(c, set));
  return glyphs;
}

}  // namespace ferrox
