// The confirmation dialog: the program's only question box, two lines of
// text and two or three picture buttons. A skinned dialog that fades in and
// out, starting from opacity 15.
#pragma once

#include "ocfrontend/ui/fading_dialog.h"

namespace ferrox {

class FerroxProgram;

class TfrmConfirmS : public FadingDialog {
 public:
  explicit TfrmConfirmS(FerroxProgram& program);

 protected:
  FerroxProgram& program_;
};

}  // namespace ferrox
