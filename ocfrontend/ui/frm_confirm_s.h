// 0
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
