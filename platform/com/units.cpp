#include "platform/com/units.h"

namespace platform::com {

namespace {

// v × num / den, rounded to the nearest, halves away from zero.
LONG mulDivRound(long long v, long long num, long long den) {
  long long p = v * num;
  return static_cast<LONG>(p >= 0 ? (p + den / 2) / den : -((-p + den / 2) / den));
}

}  // namespace

LONG himetricToPixels(LONG himetric) { return mulDivRound(himetric, 96, 2540); }
LONG pixelsToHimetric(LONG pixels) { return mulDivRound(pixels, 2540, 96); }

platform::gdi::Rect dialogUnitsToPixels(int x, int y, int cx, int cy) {
  LONG left = mulDivRound(x, 6, 4), top = mulDivRound(y, 13, 8);
  return {left, top, left + mulDivRound(cx, 6, 4), top + mulDivRound(cy, 13, 8)};
}

}  // namespace platform::com
