// A window's outline from its picture, as a Qt region: the runs that
// BitmapToRegion finds, batch by batch, united.
#pragma once

#include <QImage>
#include <QRegion>

#include <optional>

#include "ocfrontend/core/bitmap_region.h"

namespace ferrox {

// nullopt when there is no picture (a window without a region shows whole).
std::optional<QRegion> RegionFromPicture(const QImage& picture, COLORREF key, COLORREF tolerance);

// The key colour of a picture's pixel, as a COLORREF.
COLORREF ColourAt(const QImage& picture, int x, int y);

}  // namespace ferrox
