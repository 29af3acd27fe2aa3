// 0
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
