// ShowLED: a text of digits drawn glyph by glyph on the picture controls
// named prefix + 1, prefix + 2, ... of a form, each repainted after.
#pragma once

#include <QString>

#include <string_view>

#include "ocfrontend/core/led.h"

namespace ferrox {

class ImageList;
class SkinnedForm;

// Draws nothing unless the text has 1 to `width` characters (the old
// pictures stay). A control or glyph that is missing is passed over.
bool ShowLED(SkinnedForm& form, const QString& prefix, std::string_view text, int width, const ImageList& glyphs,
             LedGlyphSet set);

}  // namespace ferrox
