// A pattern brush: it keeps its own copy of the bitmap it was made from, so
// the bitmap may be released (or replaced) while the brush is in use.
#pragma once

#include "platform/gdi/bitmap.h"
#include "platform/gdi/region.h"

namespace platform::gdi {

class PatternBrush {
 public:
  explicit PatternBrush(const Bitmap& bitmap) : bitmap_(bitmap) {}
  const Bitmap& bitmap() const { return bitmap_; }

 private:
  Bitmap bitmap_;
};

// FillRect with a pattern brush whose origin lies at (originX, originY) of
// `target`; the pattern repeats. Coordinates count rows from the top, as in a
// device context; the rectangle is clipped to the target.
void fillRect(Bitmap& target, const Rect& rect, const PatternBrush& brush, int originX = 0, int originY = 0);

}  // namespace platform::gdi
