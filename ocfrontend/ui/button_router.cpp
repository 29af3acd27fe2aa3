/*
 * Turns a control's mouse handlers into events that carry a Tag, and carries out picture changes
 * and mouse capture on the form.
 */
#include "ocfrontend/ui/button_router.h"

#include "ocfrontend/ui/skinned_form.h"

namespace ferrox {

void FormButtons::Route(PictureControl& control, ButtonMouse mouse) {
  // Capture looks controls up by the Tag held here, while the handlers read c.Tag at each event,
  // so the Tag must not change after routing.
  buttons_.emplace(control.Tag, &control);
  // With a width of 20, x = 19 is inside; a grabbed mouse can also report -1 or 20, which are
  // outside.
  auto inside = [&control](int x, int y) { return x >= 0 && x <= control.width() - 1 && y >= 0 && y <= control.height() - 1; };
  control.OnMouseDown = [mouse](PictureControl& c, Qt::MouseButton, int, int) { mouse(c.Tag, ButtonEvent::Down, true); };
  control.OnMouseMove = [mouse, inside](PictureControl& c, int x, int y) { mouse(c.Tag, ButtonEvent::Move, inside(x, y)); };
  control.OnMouseUp = [mouse, inside](PictureControl& c, Qt::MouseButton, int x, int y) {
    mouse(c.Tag, ButtonEvent::Up, inside(x, y));
  };
}

void FormButtons::SetPicture(const std::string& control, const std::string& source) {
  PictureControl* target = form_.FindPicture(QString::fromStdString(control));
  PictureControl* from = form_.FindPicture(QString::fromStdString(source));
  if (target && from) target->AssignPicture(from);
}

void FormButtons::Capture(int tag, bool on) {
  auto [first, last] = buttons_.equal_range(tag);
  for (auto it = first; it != last; ++it) {
    PictureControl* c = it->second;
    if (!c->isVisible()) continue;
    if (on) {
      c->grabMouse();
    } else {
      c->releaseMouse();
    }
  }
}

}  // namespace ferrox
