// The tuning panel: the manual tuning window that docks beside the main
// window. A skinned dialog that fades in and out; at the end of either fade
// it enables the main window's two panel toggles again, which the toggle
// disabled when it started the fade.
#pragma once

#include "ocfrontend/ui/fading_dialog.h"
#include "ocfrontend/ui/image_list.h"

namespace ferrox {

class FerroxProgram;

class TfrmTune : public FadingDialog {
 public:
  explicit TfrmTune(FerroxProgram& program);

  // The panel's glyphs: its "M" list has the letters of AUTO as well.
  ImageList imglstNumS, imglstNumM, imglstNumL;

 protected:
  void FadeEnded() override;
  FerroxProgram& program_;
};

}  // namespace ferrox
