/*
 * Tiles a pattern over the clipped rectangle one pixel at a time, passing colours as words so that
 * the two bitmaps may differ in format.
 */
#include "platform/gdi/brush.h"

#include <algorithm>

namespace platform::gdi {

void fillRect(Bitmap& target, const Rect& rect, const PatternBrush& brush, int originX, int originY) {
  const Bitmap& p = brush.bitmap();
  LONG left = std::max<LONG>(rect.left, 0), top = std::max<LONG>(rect.top, 0);
  LONG right = std::min<LONG>(rect.right, target.width()), bottom = std::min<LONG>(rect.bottom, target.height());
  // `%` keeps the sign of `v`: for v = -3 and n = 8 it gives -3, which becomes 5.
  auto wrap = [](long v, int n) { return static_cast<int>(((v % n) + n) % n); };
  for (LONG y = top; y < bottom; ++y) {
    int py = wrap(long{y} - originY, p.height());  // pattern row from its top
    for (LONG x = left; x < right; ++x) {
      int px = wrap(long{x} - originX, p.width());
      // Both bitmaps store rows bottom-up, so both top-based rows are flipped.
      target.setWord(x, target.height() - 1 - y, *p.word(px, p.height() - 1 - py));
    }
  }
}

}  // namespace platform::gdi
