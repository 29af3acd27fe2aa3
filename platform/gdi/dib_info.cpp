/*
 * Describes a bitmap's format by filling a header from its size and stride, then adding masks or
 * colours where the format needs them.
 */
#include "platform/gdi/dib_info.h"

namespace platform::gdi {

DibFormat dibFormatOf(const Bitmap& bm) {
  DibFormat f;
  f.header.biWidth = bm.width();
  f.header.biHeight = bm.height();
  f.header.biBitCount = static_cast<std::uint16_t>(bm.bitsPerPixel());
  f.header.biSizeImage = static_cast<std::uint32_t>(bm.stride() * static_cast<std::size_t>(bm.height()));
  switch (bm.format()) {
    case PixelFormat::Rgb555:
      f.header.biCompression = BI_BITFIELDS;
      // These masks match the bit positions to16 packs.
      f.masks = {0x7C00, 0x03E0, 0x001F};
      break;
    case PixelFormat::Rgb565:
      f.header.biCompression = BI_BITFIELDS;
      f.masks = {0xF800, 0x07E0, 0x001F};
      break;
    case PixelFormat::Pal8: f.colors.assign(bm.palette().begin(), bm.palette().end()); break;
    // 24 and 32 bits keep BI_RGB, zero masks and an empty colour table.
    default: break;
  }
  return f;
}

}  // namespace platform::gdi
