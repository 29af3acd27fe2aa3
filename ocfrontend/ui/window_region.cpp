/*
 * Hands a picture's pixels to BitmapToRegion and unites the batches of rectangles it reports into
 * one Qt region.
 */
#include "ocfrontend/ui/window_region.h"

#include <QRect>

#include <vector>

namespace ferrox {

std::optional<QRegion> RegionFromPicture(const QImage& picture, COLORREF key, COLORREF tolerance) {
  if (picture.isNull()) return std::nullopt;
  // The rows below point into this copy, so it must live until BitmapToRegion returns. Their
  // stride counts pixels: 400 bytes a line give 100.
  const QImage copy = picture.convertToFormat(QImage::Format_RGB32);
  PixelRows rows{copy.width(), copy.height(), reinterpret_cast<const std::uint32_t*>(copy.constBits()),
                 static_cast<std::size_t>(copy.bytesPerLine() / 4)};
  QRegion result;
  bool first = true;
  bool ok = BitmapToRegion(rows, key, tolerance, [&](std::span<const RegionRect> rects, const RegionRect&) {
    std::vector<QRect> qrects;
    qrects.reserve(rects.size());
    // Right and bottom lie one past the last pixel, while QRect takes sizes: left 2 and right 5
    // give width 3.
    for (const RegionRect& r : rects) qrects.emplace_back(r.left, r.top, r.right - r.left, r.bottom - r.top);
    QRegion batch;
    batch.setRects(qrects.data(), static_cast<int>(qrects.size()));
    result = first ? batch : result.united(batch);
    first = false;
  });
  if (!ok) return std::nullopt;
  return result;
}

COLORREF ColourAt(const QImage& picture, int x, int y) {
  // Outside the picture the answer is 0, which is also black.
  if (picture.isNull() || !picture.valid(x, y)) return 0;
  QRgb p = picture.pixel(x, y);
  return rgbColor(static_cast<std::uint8_t>(qRed(p)), static_cast<std::uint8_t>(qGreen(p)),
                  static_cast<std::uint8_t>(qBlue(p)));
}

}  // namespace ferrox
