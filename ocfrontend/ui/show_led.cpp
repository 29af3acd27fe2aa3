/*
 * Turns a text into glyph indexes and draws each one on its numbered picture control.
 */
#include "ocfrontend/ui/show_led.h"

#include "ocfrontend/ui/image_list.h"
#include "ocfrontend/ui/skinned_form.h"

namespace ferrox {

bool ShowLED(SkinnedForm& form, const QString& prefix, std::string_view text, int width, const ImageList& glyphs,
             LedGlyphSet set) {
  auto indexes = ledGlyphs(text, width, set);
  if (!indexes) return false;
  for (int j = 1; j <= width; ++j) {
    PictureControl* control = form.FindPicture(prefix + QString::number(j));
    if (!control) continue;
    // Controls count from 1 and indexes from 0: with prefix "imgT", control "imgT1" takes index 0.
    glyphs.Draw(*control, 0, 0, (*indexes)[static_cast<std::size_t>(j - 1)]);
    control->Repaint();
  }
  return true;
}

}  // namespace ferrox
