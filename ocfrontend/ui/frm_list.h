// The value chooser: a small skinned list dialog, with a large and a small
// skin, that fades in and out.
#pragma once

#include "ocfrontend/ui/fading_dialog.h"

namespace ferrox {

class FerroxProgram;

class TfrmList : public FadingDialog {
 public:
  explicit TfrmList(FerroxProgram& program);

 protected:
  FerroxProgram& program_;
};

}  // namespace ferrox
