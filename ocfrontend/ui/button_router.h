// The mouse on a form's picture buttons, handed to the form's logic by the
// control's Tag (core/button_board.h), and what the logic asks of the
// window for them: a picture taken from a hidden source control, and the
// mouse captured for a control.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "ocfrontend/core/button_board.h"

namespace ferrox {

class PictureControl;
class SkinnedForm;

using ButtonMouse = std::function<void(int tag, ButtonEvent event, bool inside)>;

// ButtonView on a form: pictures by control name, capture by Tag.
class FormButtons : public ButtonView {
 public:
  explicit FormButtons(SkinnedForm& form) : form_(form) {}
  // The control's press, move and release go to `mouse` with its Tag;
  // "inside" is x in 0..width - 1 and y in 0..height - 1. Buttons that
  // share a Tag share the capture too (only one of them shows at a time).
  void Route(PictureControl& control, ButtonMouse mouse);
  void SetPicture(const std::string& control, const std::string& source) override;
  void Capture(int tag, bool on) override;

 private:
  SkinnedForm& form_;
  std::multimap<int, PictureControl*> buttons_;
};

}  // namespace ferrox
