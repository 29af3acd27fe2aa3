// Where GDI pictures meet Qt: BMP files read through Qt's image reader into
// device bitmaps, and bitmaps and regions turned into QImage and QRegion.
#pragma once

#include <QImage>
#include <QRegion>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/display.h"
#include "platform/gdi/region.h"

namespace platform::gdi::qt {

// LoadImage(file, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE): a BMP file at its own
// size, as a device bitmap in the screen's format. Only BMP is read, whatever
// the name says. A missing, truncated or malformed file, or a picture beyond
// the layer's size limits, gives nullopt and *error says why.
std::optional<Bitmap> loadBitmapFile(const std::filesystem::path& hostPath, const ScreenFormat& screen,
                                     std::string* error = nullptr);

// The bitmap as a top-down QImage (RGB32).
QImage toQImage(const Bitmap& bitmap);
// A QImage's pixels (alpha dropped) as a bitmap of `format`.
std::optional<Bitmap> fromQImage(const QImage& image, PixelFormat format, const Palette* palette = nullptr);

QRegion toQRegion(const Region& region);

}  // namespace platform::gdi::qt
