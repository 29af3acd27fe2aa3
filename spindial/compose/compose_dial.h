// ComposeDial: the picture the spin-dial control shows. The dial bitmap is
// turned to an angle of 0 to 180 (quarter turns plus at most 45 degrees by
// three shears), its centre cut back to the dial's size, and the two overlays
// laid over it, one by OR and one by AND. The result is a device bitmap in the
// screen's format, owned by the caller.
#pragma once

#include <optional>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/color.h"
#include "platform/gdi/display.h"

namespace spindial {

// The control's pictures that a composition reads.
struct DialPictures {
  const platform::gdi::Bitmap* dial = nullptr;       // m_hBkBmp
  const platform::gdi::Bitmap* overlayOr = nullptr;  // m_hMaskBmp1, ORed onto the turned dial
  const platform::gdi::Bitmap* overlayAnd = nullptr; // m_hMaskBmp2, ANDed onto it
  int cx = 0;                                        // m_cxBmp
  int cy = 0;                                        // m_cyBmp
};

enum class QuarterTurn { None, Rotate90, Rotate180, Rotate270 };

struct TurnPlan {
  QuarterTurn quarter = QuarterTurn::None;
  double residual = 0;  // degrees for RotateByShears; above 315 it acts as residual - 360
};

// The working angle iAngle + 270, normalised into [0, 360), split into a
// quarter turn and a residual by the thresholds 45, 135, 225 and 315.
TurnPlan planTurn(int iAngle);

// Null when there is no dial, the dial has no pixels, or a buffer cannot be
// made. Crop reads that fall outside the turned picture (a dial that is not
// square) take the key colour, so the region cuts them away.
std::optional<platform::gdi::Bitmap> ComposeDial(const DialPictures& pictures, int iAngle,
                                                 platform::gdi::COLORREF key,
                                                 const platform::gdi::ScreenFormat& screen =
                                                     platform::gdi::screenFormat());

}  // namespace spindial
