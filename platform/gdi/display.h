// The screen as the drawing code sees it: the pixel format that device
// (compatible) bitmaps take. It is 32 bits unless a test sets another, which
// is how the 24-, 16- and 8-bit branches of drawing code are reached here.
#pragma once

#include "platform/gdi/pixel_format.h"

namespace platform::gdi {

struct ScreenFormat {
  PixelFormat format = PixelFormat::Rgb32;
  Palette palette = standardPalette();  // used when the format is Pal8
};

// The process's screen format.
const ScreenFormat& screenFormat();

// Sets the screen format for a scope (tests).
class ScopedScreenFormat {
 public:
  explicit ScopedScreenFormat(const ScreenFormat& format);
  ~ScopedScreenFormat();
  ScopedScreenFormat(const ScopedScreenFormat&) = delete;
  ScopedScreenFormat& operator=(const ScopedScreenFormat&) = delete;

 private:
  ScreenFormat previous_;
};

}  // namespace platform::gdi
