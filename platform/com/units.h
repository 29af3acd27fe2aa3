// The lengths the control framework converts between, each rounded to the
// nearest pixel (halves away from zero): HIMETRIC (0.01 mm) at 96 dots per
// inch, and dialog units of the property pages' font.
#pragma once

#include "platform/com/com_types.h"
#include "platform/gdi/region.h"

namespace platform::com {

LONG himetricToPixels(LONG himetric);
LONG pixelsToHimetric(LONG pixels);

// Dialog units to pixels with the dialog font's base units: "MS Sans Serif"
// 8 at 96 dots per inch averages 6 × 13 pixels, so x × 6 / 4 and y × 13 / 8.
platform::gdi::Rect dialogUnitsToPixels(int x, int y, int cx, int cy);

}  // namespace platform::com
