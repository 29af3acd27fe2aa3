/*
 * Loads BMP files into device bitmaps by way of QImage, and converts bitmaps and regions for Qt. A
 * load weighs the file against its own header, asks Qt for the picture's size before decoding, and
 * passes the decoded image to the conversion that other callers can use too. Both pixel
 * conversions flip the rows, since a Bitmap stores its bottom row first and a QImage its top row.
 */
#include "platform/gdi/qt/qt_gdi.h"

#include <QImageReader>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace platform::gdi::qt {

namespace {

// Qt reads what there is of a cut-off file and leaves the rest of the picture
// blank; a bitmap loader refuses it. For the uncompressed forms the pixels'
// size follows from the header, so a file shorter than its header says is
// refused here; compressed forms are left to the reader.
bool truncatedBmp(const std::filesystem::path& file, std::string* why) {
  // Opening at the end makes tellg the file's size. A file that won't open counts as not
  // truncated, so the reader gets to word that error.
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const auto size = static_cast<std::uint64_t>(in.tellg());
  std::uint8_t h[54] = {};
  in.seekg(0);
  in.read(reinterpret_cast<char*>(h), sizeof h);
  if (in.gcount() < 30 || h[0] != 'B' || h[1] != 'M') return false;  // the reader judges the rest
  auto u32 = [&](int at) {
    return std::uint32_t{h[at]} | (std::uint32_t{h[at + 1]} << 8) | (std::uint32_t{h[at + 2]} << 16) |
           (std::uint32_t{h[at + 3]} << 24);
  };
  auto u16 = [&](int at) { return static_cast<std::uint16_t>(h[at] | (h[at + 1] << 8)); };
  const std::uint32_t offBits = u32(10), headerSize = u32(14);
  std::int64_t width, height;
  unsigned bpp, compression = 0;
  if (headerSize == 12) {  // the old core header
    width = u16(18), height = u16(20), bpp = u16(24);
  } else {
    if (in.gcount() < 54) {
      *why = "the file ends inside its header";
      return true;
    }
    width = static_cast<std::int32_t>(u32(18)), height = static_cast<std::int32_t>(u32(22));
    bpp = u16(28), compression = u32(30);
  }
  if (compression != 0 && compression != 3) return false;
  if (width <= 0 || bpp == 0 || bpp > 32) return false;
  // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 = 3 words, 12
  // bytes. With bpp held to 32, even the largest width and height keep the sum below 2^64, so it
  // cannot wrap to a small one.
  const std::uint64_t stride = ((static_cast<std::uint64_t>(width) * bpp + 31) / 32) * 4;
  // A negative height marks a top-down file, so only its magnitude counts.
  const std::uint64_t need = std::uint64_t{offBits} + stride * static_cast<std::uint64_t>(std::llabs(height));
  if (need > size) {
    *why = "the file ends before its pixels do";
    return true;
  }
  return false;
}

}  // namespace

std::optional<Bitmap> loadBitmapFile(const std::filesystem::path& hostPath, const ScreenFormat& screen,
                                     std::string* error) {
  auto fail = [&](std::string why) -> std::optional<Bitmap> {
    if (error) *error = hostPath.string() + ": " + why;
    return std::nullopt;
  };
  std::string why;
  if (truncatedBmp(hostPath, &why)) return fail(why);
  QImageReader reader(QString::fromStdString(hostPath.string()), "bmp");
  reader.setDecideFormatFromContent(false);
  // Asked for before read(), so an oversized picture is refused before its pixels are decoded. A
  // size Qt cannot tell is invalid and skips the limit test.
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
  // setRects needs rectangles sorted by top, then left, without overlaps and with equal top and
  // height inside a band; the canonical rects() come out just so.
  std::vector<QRect> rects;
  for (const Rect& r : region.rects()) rects.emplace_back(r.left, r.top, r.width(), r.height());
  out.setRects(rects.data(), static_cast<int>(rects.size()));
  return out;
}

}  // namespace platform::gdi::qt
