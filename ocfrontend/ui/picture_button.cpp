/*
 * Feeds a picture control's mouse events to the button state and carries out the effect it
 * returns: a new face, a mouse grab or its release. The handlers set in the constructor capture
 * `this`, so the button must stay at one address for as long as the control can report events.
 */
#include "ocfrontend/ui/picture_button.h"

#include "ocfrontend/ui/skinned_form.h"

namespace ferrox {

PictureButton::PictureButton(SkinnedForm& form, PictureControl& control, QString pictureBase)
    : form_(form), control_(control), base_(pictureBase.isEmpty() ? control.objectName() : pictureBase) {
  // With the mouse grabbed, positions outside the control arrive too; at width 20, x from 0 to 19
  // counts as inside.
  auto inside = [this](int x, int y) {
    return x >= 0 && x <= control_.width() - 1 && y >= 0 && y <= control_.height() - 1;
  };
  control_.OnMouseDown = [this](PictureControl&, Qt::MouseButton, int, int) {
    if (Ignored && Ignored()) return;
    apply(state_.MouseDown());
  };
  control_.OnMouseMove = [this, inside](PictureControl&, int x, int y) {
    if (Ignored && Ignored()) return;
    apply(state_.MouseMove(inside(x, y)));
  };
  control_.OnMouseUp = [this, inside](PictureControl&, Qt::MouseButton, int x, int y) {
    if (Ignored && Ignored()) return;
    auto e = state_.MouseUp(inside(x, y));
    apply(e);
    // Called last, when the new face and the capture are already settled.
    if (e.act && OnAction) OnAction(*this);
  };
}

bool PictureButton::Show(ButtonFace face) {
  PictureControl* source = form_.FindPicture(base_ + faceSuffix(face));
  if (!source) return false;
  control_.AssignPicture(source);
  return true;
}

void PictureButton::apply(const PictureButtonState::Effect& e) {
  if (e.face) Show(*e.face);
  if (e.capture) control_.grabMouse();
  if (e.release) control_.releaseMouse();
}

}  // namespace ferrox
