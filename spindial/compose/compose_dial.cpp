/*
 * Builds the dial picture for one angle. The dial is copied into a pixel buffer, given a quarter
 * turn if the plan asks for one, then sheared through the remaining angle; the middle of the
 * result is copied to a section of the control's size, drawn into a screen-format bitmap and
 * combined with the overlays. Each stage relies on the size reported by the one before, and a
 * stage that cannot get its buffer ends the composition with no picture.
 */
#include "spindial/compose/compose_dial.h"

#include "platform/gdi/raster.h"
#include "spindial/compose/cdib32.h"
#include "spindial/compose/image_rotator.h"

namespace spindial {

using namespace platform::gdi;

// The residual stays within 45 degrees of a quarter turn. An angle of 30 becomes 300, hence
// Rotate270 and 30; 50 becomes 320, hence no quarter turn and 320, which the shears treat as -40.
TurnPlan planTurn(int iAngle) {
  double a = static_cast<double>(iAngle) + 270;
  while (a >= 360) a -= 360;
  while (a < 0) a += 360;
  if (a <= 45) return {QuarterTurn::None, a};
  if (a <= 135) return {QuarterTurn::Rotate90, a - 90};
  if (a <= 225) return {QuarterTurn::Rotate180, a - 180};
  if (a <= 315) return {QuarterTurn::Rotate270, a - 270};
  return {QuarterTurn::None, a};
}

namespace {

// Halves rounded down, also for a negative difference.
int floorHalf(int v) { return v >= 0 ? v / 2 : -((-v + 1) / 2); }

}  // namespace

std::optional<Bitmap> ComposeDial(const DialPictures& pictures, int iAngle, COLORREF keyColor,
                                  const ScreenFormat& screen) {
  CDib32 dib;
  if (!pictures.dial || dib.LoadFromBitmap(pictures.dial) != 0 || !dib.bits()) return std::nullopt;
  const Pixels source(dib.bits(), dib.bits() + static_cast<std::size_t>(dib.width()) * dib.height());

  CRotator32 rotator;
  TurnPlan plan = planTurn(iAngle);
  PixelBuffer quarter;
  SIZE qsize{dib.width(), dib.height()};
  switch (plan.quarter) {
    case QuarterTurn::Rotate90: quarter = rotator.Rotate90(source, dib.width(), dib.height(), &qsize); break;
    case QuarterTurn::Rotate180: quarter = rotator.Rotate180(source, dib.width(), dib.height(), &qsize); break;
    case QuarterTurn::Rotate270: quarter = rotator.Rotate270(source, dib.width(), dib.height(), &qsize); break;
    case QuarterTurn::None: break;
  }
  // Without a quarter turn a null buffer is normal; with one it means the allocation failed.
  if (plan.quarter != QuarterTurn::None && !quarter) return std::nullopt;

  const std::uint32_t key = pixelFromColorref(keyColor);
  SIZE turnedSize;
  PixelBuffer turned = rotator.RotateByShears(quarter ? *quarter : source, qsize.cx, qsize.cy, plan.residual, key,
                                              &turnedSize);
  rotator.DestroyBitmap(quarter, qsize.cx, qsize.cy);
  if (!turned) return std::nullopt;

  // The centre of the turned picture, at the dial's size.
  CDib32 crop;
  if (!crop.Create(pictures.cx, pictures.cy)) return std::nullopt;
  // A turned height of 141 for a dial of 100 starts the crop at row 20. A difference of -3 gives
  // -2, where plain division would give -1.
  const int rowOffset = floorHalf(turnedSize.cy - pictures.cy);
  const int colOffset = floorHalf(turnedSize.cx - pictures.cx);
  std::uint32_t* out = crop.bits();
  for (int j = 0; j < pictures.cy; ++j) {
    const int sy = rowOffset + j;
    for (int i = 0; i < pictures.cx; ++i) {
      const int sx = colOffset + i;
      const bool inside = sx >= 0 && sy >= 0 && sx < turnedSize.cx && sy < turnedSize.cy;
      out[static_cast<std::size_t>(j) * pictures.cx + i] =
          inside ? rotator.GetRGB(*turned, turnedSize.cx, turnedSize.cy, sx, sy) : key;
    }
  }
  rotator.DestroyBitmap(turned, turnedSize.cx, turnedSize.cy);

  auto composed = Bitmap::create(pictures.cx, pictures.cy, screen.format, &screen.palette);
  if (!composed) return std::nullopt;
  crop.Draw(*composed, 0, 0);
  if (pictures.overlayOr) bitBlt(*composed, 0, 0, pictures.cx, pictures.cy, *pictures.overlayOr, 0, 0, SRCPAINT);
  // The AND comes last, so a bit clear in this overlay ends up clear even if the OR set it.
  if (pictures.overlayAnd) bitBlt(*composed, 0, 0, pictures.cx, pictures.cy, *pictures.overlayAnd, 0, 0, SRCAND);
  return composed;
}

}  // namespace spindial
