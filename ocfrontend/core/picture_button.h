// A picture button: a picture control that shows one of its pictures (the
// controls named after it plus "Up", "Ov", "Dn", and for some "Se" and
// "Dis") as the mouse moves over it, presses and releases it. Every skinned
// form's buttons follow the same steps:
// - a press shows "Dn" and marks the button pressed;
// - the first move captures the mouse for the button; a move shows "Dn"
//   while pressed and "Ov" otherwise, and "Up" when the pointer is outside,
//   where the capture is let go unless the button is pressed;
// - a release lets the capture go and clears both marks; inside the button
//   it acts, outside it does nothing more.
// Which presses a form ignores, and what a button shows after it acted, is
// the form's own business.
#pragma once

#include <optional>

namespace ferrox {

enum class ButtonFace { Up, Ov, Dn, Se, Dis };
const char* faceSuffix(ButtonFace face);

class PictureButtonState {
 public:
  struct Effect {
    std::optional<ButtonFace> face;  // the picture to show now, if it changes
    bool capture = false;            // take the mouse for the button
    bool release = false;            // let the mouse go
    bool act = false;                // a release inside: the button acts
  };

  Effect MouseDown();
  Effect MouseMove(bool inside);
  Effect MouseUp(bool inside);

  bool Pressed() const { return pressed_; }
  bool Captured() const { return captured_; }
  void Clear() { pressed_ = captured_ = false; }

 private:
  bool pressed_ = false;
  bool captured_ = false;
};

}  // namespace ferrox
