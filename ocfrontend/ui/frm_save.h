// The preset-save dialog: saves the working setting as user preset 1, 2 or
// 3 and names the presets. A skinned dialog that fades in and out.
#pragma once

#include "ocfrontend/ui/fading_dialog.h"

namespace ferrox {

class FerroxProgram;

class TfrmSave : public FadingDialog {
 public:
  explicit TfrmSave(FerroxProgram& program);

 protected:
  FerroxProgram& program_;
};

}  // namespace ferrox
