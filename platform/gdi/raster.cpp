#include "platform/gdi/raster.h"

#include <algorithm>

namespace platform::gdi {

namespace {

// Rows from the top (a device context's y) to the bitmap's stored rows.
int storedRow(const Bitmap& b, int yFromTop) { return b.height() - 1 - yFromTop; }

}  // namespace

bool bitBlt(Bitmap& dst, int dx, int dy, int w, int h, const Bitmap& src, int sx, int sy, DWORD rop) {
  if (rop != SRCCOPY && rop != SRCPAINT && rop != SRCAND) return false;
  // Clip the source rectangle to the source, then the destination.
  if (sx < 0) w += sx, dx -= sx, sx = 0;
  if (sy < 0) h += sy, dy -= sy, sy = 0;
  if (dx < 0) w += dx, sx -= dx, dx = 0;
  if (dy < 0) h += dy, sy -= dy, dy = 0;
  w = std::min({w, src.width() - sx, dst.width() - dx});
  h = std::min({h, src.height() - sy, dst.height() - dy});
  if (w <= 0 || h <= 0) return true;
  const bool sameFormat = src.format() == dst.format() &&
                          (src.format() != PixelFormat::Pal8 || src.palette() == dst.palette());
  for (int j = 0; j < h; ++j) {
    int srow = storedRow(src, sy + j), drow = storedRow(dst, dy + j);
    for (int i = 0; i < w; ++i) {
      std::uint32_t s = *src.raw(sx + i, srow);
      if (!sameFormat) s = dst.rawFromWord(src.wordFromRaw(s));
      std::uint32_t d = *dst.raw(dx + i, drow);
      std::uint32_t v = rop == SRCCOPY ? s : rop == SRCPAINT ? (d | s) : (d & s);
      dst.setRaw(dx + i, drow, v);
    }
  }
  return true;
}

bool drawDib32(Bitmap& dst, int x, int y, std::span<const std::uint32_t> words, int width, int height) {
  if (width < 0 || height < 0 || words.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height))
    return false;
  for (int j = 0; j < height; ++j) {
    // Row j from the top of the DIB is stored row height - 1 - j.
    int dibRow = height - 1 - j;
    int dy = y + j;
    if (dy < 0 || dy >= dst.height()) continue;
    for (int i = 0; i < width; ++i) {
      int dx = x + i;
      if (dx < 0 || dx >= dst.width()) continue;
      dst.setWord(dx, storedRow(dst, dy), words[static_cast<std::size_t>(dibRow) * width + i]);
    }
  }
  return true;
}

}  // namespace platform::gdi
