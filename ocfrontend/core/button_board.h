// The picture buttons of one form, by Tag: each follows the one picture
// button state machine (PictureButtonState), and the form's logic says
// which events a button ignores, whether it shows its pictures, and what it
// does when it acts. The window routes its picture controls' mouse events
// here by their Tag (ui/button_router.h).
#pragma once

#include <functional>
#include <map>
#include <string>

#include "ocfrontend/core/picture_button.h"

namespace ferrox {

enum class ButtonEvent { Down, Move, Up };

// What a form's window does for its buttons.
class ButtonView {
 public:
  virtual ~ButtonView() = default;
  // The control takes the picture of the hidden source control `source`.
  virtual void SetPicture(const std::string& control, const std::string& source) = 0;
  // SetCapture / ReleaseCapture for the control with this Tag.
  virtual void Capture(int tag, bool on) = 0;
};

class ButtonBoard {
 public:
  struct Rules {
    // The button takes no notice of this event.
    std::function<bool(int tag, ButtonEvent)> ignored;
    // The control and its picture set ("imgAddCPU", "imgAdd"), or an empty
    // set for a button that shows no pictures of its own.
    std::function<std::pair<std::string, std::string>(int tag)> pictures;
    // A release inside: the button acts.
    std::function<void(int tag)> act;
  };
  ButtonBoard(ButtonView& view, Rules rules) : view_(view), rules_(std::move(rules)) {}

  void Mouse(int tag, ButtonEvent event, bool inside);
  // Clears the pressed and captured marks (a dialog's show clears them).
  void Clear() { states_.clear(); }
  bool Pressed(int tag) const;
  bool Captured(int tag) const;
  // Shows a picture of the button's set, when it has one.
  void Show(int tag, ButtonFace face);

 private:
  ButtonView& view_;
  Rules rules_;
  std::map<int, PictureButtonState> states_;
};

}  // namespace ferrox
