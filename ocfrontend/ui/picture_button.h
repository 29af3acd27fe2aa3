// A picture control of a skinned form made a picture button: it follows the
// mouse with PictureButtonState and shows the pictures of the hidden
// controls named after it (`pictureBase` + "Up", "Ov", "Dn", ...).
#pragma once

#include <QString>

#include <functional>

#include "ocfrontend/core/picture_button.h"

namespace ferrox {

class PictureControl;
class SkinnedForm;

class PictureButton {
 public:
  // `pictureBase` is the control's name unless the form names its pictures
  // otherwise (the tuning panel's "imgAdd" for "imgAddCPU").
  PictureButton(SkinnedForm& form, PictureControl& control, QString pictureBase = {});

  // Shows a picture of the set; false when the form has no such picture.
  bool Show(ButtonFace face);
  PictureControl& Control() { return control_; }
  PictureButtonState& State() { return state_; }

  // When true for an event, the button takes no notice of it.
  std::function<bool()> Ignored;
  // A release inside the button.
  std::function<void(PictureButton&)> OnAction;

 private:
  void apply(const PictureButtonState::Effect& e);

  SkinnedForm& form_;
  PictureControl& control_;
  QString base_;
  PictureButtonState state_;
};

}  // namespace ferrox
