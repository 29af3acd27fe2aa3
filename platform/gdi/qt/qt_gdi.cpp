#include "platform/gdi/qt/qt_gdi.h"

#include <QImageReader>
#include <vector>

namespace platform::gdi::qt {

std::optional<Bitmap> loadBitmapFile(const std::filesystem::path& hostPath, const ScreenFormat& screen,
                                     std::string* error) {
  auto fail = [&](std::string why) -> std::optional<Bitmap> {
    if (error) *error = hostPath.string() + ": " + why;
    return std::nullopt;
  };
  QImageReader reader(QString::fromStdString(hostPath.string()), "bmp");
  reader.setDecideFormatFromContent(false);
  QSize size = reader.size();
  if (!reader.canRead()) return fail(reader.errorString().toStdString());
  if (size.isValid() && (size.width() > kMaxSide || size.height() > kMaxSide ||
                         std::int64_t{size.width()} * size.height() > kMaxPixels))
    return fail("the picture is larger than a bitmap may be");
  QImage image = reader.read();
  if (image.isNull()) return fail(reader.errorString().toStdString());
  auto bm = fromQImage(image, screen.format, &screen.palette);
  if (!bm) return fail("the picture has no usable size");
  return bm;
}

QImage toQImage(const Bitmap& bm) {
  QImage out(bm.width(), bm.height(), QImage::Format_RGB32);
  for (int y = 0; y < bm.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < bm.width(); ++x) line[x] = 0xFF000000u | *bm.word(x, bm.height() - 1 - y);
  }
  return out;
}

std::optional<Bitmap> fromQImage(const QImage& image, PixelFormat format, const Palette* palette) {
  if (image.isNull()) return std::nullopt;
  QImage rgb = image.convertToFormat(QImage::Format_RGB32);
  const int w = rgb.width(), h = rgb.height();
  auto bm = Bitmap::create(w, h, format, palette);
  if (!bm) return std::nullopt;
  for (int y = 0; y < h; ++y) {
    const auto* line = reinterpret_cast<const QRgb*>(rgb.constScanLine(y));
    for (int x = 0; x < w; ++x) bm->setWord(x, h - 1 - y, line[x] & 0x00FFFFFFu);
  }
  return bm;
}

QRegion toQRegion(const Region& region) {
  QRegion out;
  std::vector<QRect> rects;
  for (const Rect& r : region.rects()) rects.emplace_back(r.left, r.top, r.width(), r.height());
  out.setRects(rects.data(), static_cast<int>(rects.size()));
  return out;
}

Region fromQRegion(const QRegion& region) {
  std::vector<Rect> rects;
  for (const QRect& r : region) rects.push_back({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
  return Region::fromRects(rects);
}

}  // namespace platform::gdi::qt
