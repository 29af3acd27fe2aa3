// The preferences dialog: the sound switch and the monitor interval. A
// skinned dialog that fades in and out.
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
