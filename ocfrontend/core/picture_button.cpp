/*
 * Keeps the pressed and captured marks of one button and turns mouse events into an Effect, which
 * the caller has to carry out.
 */
#include "ocfrontend/core/picture_button.h"

namespace ferrox {

const char* faceSuffix(ButtonFace face) {
  switch (face) {
    case ButtonFace::Up: return "Up";
    case ButtonFace::Ov: return "Ov";
    case ButtonFace::Dn: return "Dn";
    case ButtonFace::Se: return "Se";
    case ButtonFace::Dis: return "Dis";
  }
  // Reached only by a value outside the enum.
  return "Up";
}

PictureButtonState::Effect PictureButtonState::MouseDown() {
  pressed_ = true;
  return {ButtonFace::Dn, false, false, false};
}

PictureButtonState::Effect PictureButtonState::MouseMove(bool inside) {
  Effect e;
  if (!captured_) {
    captured_ = true;
    e.capture = true;
  }
  e.face = pressed_ ? ButtonFace::Dn : ButtonFace::Ov;
  if (!inside) {
    e.face = ButtonFace::Up;
    // A pressed button keeps the capture, so its release still arrives when the pointer is
    // outside.
    if (!pressed_) {
      captured_ = false;
      // Undoes the capture asked for above when the first move is already outside.
      e.capture = false;
      e.release = true;
    }
  }
  return e;
}

PictureButtonState::Effect PictureButtonState::MouseUp(bool inside) {
  Clear();
  Effect e;
  e.release = true;
  e.act = inside;
  return e;
}

}  // namespace ferrox
