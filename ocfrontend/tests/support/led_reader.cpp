/*
 * Turns pictures of digit positions back into text by matching them with a glyph list, so tests
 * can compare strings. shownOn takes the pictures from a form's controls, shownIn cuts them from a
 * screenshot, and both read them through glyphChar.
 */
#include "ocfrontend/tests/support/led_reader.h"

#include "ocfrontend/core/led.h"
#include "ocfrontend/ui/skinned_form.h"

namespace ferrox::testing {

namespace {

// The same colours pixel for pixel (a screenshot carries a colour space of
// its own, which QImage's comparison would count).
bool samePixels(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return false;
  // The mask drops the alpha byte, so only red, green and blue count.
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x)
      if ((a.pixel(x, y) & 0xFFFFFF) != (b.pixel(x, y) & 0xFFFFFF)) return false;
  return true;
}

}  // namespace

char glyphChar(const ImageList& glyphs, const QImage& picture) {
  for (int g = 0; g < glyphs.Count(); ++g) {
    // The first match wins: index 7 reads '7', and a glyph past the digits other than the point
    // reads as a space.
    if (samePixels(picture, glyphs.Image(g))) return g < 10 ? static_cast<char>('0' + g) : g == kGlyphPoint ? '.' : ' ';
  }
  return '?';
}

std::string shownOn(SkinnedForm& form, const QString& prefix, int width, const ImageList& glyphs) {
  std::string text;
  // Control names count from 1. A missing control also gives '?', so the text keeps its width.
  for (int j = 1; j <= width; ++j) {
    PictureControl* c = form.FindPicture(prefix + QString::number(j));
    text += c ? glyphChar(glyphs, c->Picture()) : '?';
  }
  return text;
}

std::string shownIn(const QImage& window, int left, int top, int width, const ImageList& glyphs) {
  std::string text;
  for (int j = 0; j < width; ++j)
    text += glyphChar(glyphs, window.copy(left + j * glyphs.Width(), top, glyphs.Width(), glyphs.Height()));
  return text;
}

}  // namespace ferrox::testing
