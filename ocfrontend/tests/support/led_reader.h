// Reading back what a digit group shows: each position's picture is one
// glyph of a list (the digits, '.', and the blank, read as ' '); '?' stands
// for a picture that is no glyph of the list. From a form's controls, or
// from a picture of the window (a screenshot) at the group's place.
#pragma once

#include <QImage>
#include <QString>

#include <string>

#include "ocfrontend/ui/image_list.h"

namespace ferrox {
class SkinnedForm;
}

namespace ferrox::testing {

char glyphChar(const ImageList& glyphs, const QImage& picture);
std::string shownOn(SkinnedForm& form, const QString& prefix, int width, const ImageList& glyphs);
// The group whose first glyph lies at (left, top) of `window`, glyphs side by side.
std::string shownIn(const QImage& window, int left, int top, int width, const ImageList& glyphs);

}  // namespace ferrox::testing
