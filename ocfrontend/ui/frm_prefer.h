// 0
#pragma once

#include "ocfrontend/ui/fading_dialog.h"

namespace ferrox {

class FerroxProgram;

class TfrmPrefer : public FadingDialog {
 public:
  explicit TfrmPrefer(FerroxProgram& program);

 protected:
  FerroxProgram& program_;
};

}  // namespace ferrox
