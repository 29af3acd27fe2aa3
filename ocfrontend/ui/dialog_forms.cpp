// The construction of the five dialogs: skin, outline and fade.
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/frm_confirm_s.h"
#include "ocfrontend/ui/frm_ferrox.h"
#include "ocfrontend/ui/frm_list.h"
#include "ocfrontend/ui/frm_prefer.h"
#include "ocfrontend/ui/frm_save.h"
#include "ocfrontend/ui/frm_tune.h"
#include "ocfrontend/ui/layout.h"

namespace ferrox {

// This dialog starts from an alpha constant of its own; the other four share kFadeInitialAlpha.
TfrmConfirmS::TfrmConfirmS(FerroxProgram& program)
    : FadingDialog(program.env, "frmConfirmS", layout::kConfirmClientWidth, layout::kConfirmClientHeight,
                   kConfirmInitialAlpha, ":/ferrox/confirm/imgBackground.png"),
      program_(program) {}

TfrmTune::TfrmTune(FerroxProgram& program)
    : FadingDialog(program.env, "frmTune", layout::kTuneClientWidth, layout::kTuneClientHeight, kFadeInitialAlpha,
                   ":/ferrox/tune/imgBackground.png"),
      program_(program) {
  // The three digit pictures are loaded with separate glyph sizes, so a picture and its width and
  // height constants have to be changed together.
  imglstNumS = ImageList::FromResource(":/ferrox/led/imglstNumS.png", layout::kGlyphWidthS, layout::kGlyphHeightS);
  imglstNumM =
      ImageList::FromResource(":/ferrox/led/tune_imglstNumM.png", layout::kGlyphWidthM, layout::kGlyphHeightM);
  imglstNumL = ImageList::FromResource(":/ferrox/led/imglstNumL.png", layout::kGlyphWidthL, layout::kGlyphHeightL);
}

// Enables the main form's two toggles, imgExpand and imgT, once the fade is over.
void TfrmTune::FadeEnded() {
  // The main form's pointer can be null, and then there is nothing to enable.
  if (!program_.frmFerrox) return;
  for (const char* toggle : {"imgExpand", "imgT"}) {
    // A toggle that is not found by name is skipped, so renaming the component would silently
    // leave it out.
    if (QWidget* w = program_.frmFerrox->FindComponent(toggle)) w->setEnabled(true);
  }
}

// The dialog opens with the _S background.
TfrmList::TfrmList(FerroxProgram& program)
    : FadingDialog(program.env, "frmList", layout::kListClientWidth, layout::kListClientHeight, kFadeInitialAlpha,
                   ":/ferrox/list/imgBackground_S.png"),
      program_(program) {
  // Both backgrounds are added as named sources, the one already showing included, so that a
  // change to _L can be undone by taking _S again.
  AddPictureSource("imgBackground_L", ":/ferrox/list/imgBackground_L.png");
  AddPictureSource("imgBackground_S", ":/ferrox/list/imgBackground_S.png");
}

TfrmSave::TfrmSave(FerroxProgram& program)
    : FadingDialog(program.env, "frmSave", layout::kSaveClientWidth, layout::kSaveClientHeight, kFadeInitialAlpha,
                   ":/ferrox/save/imgBackground.png"),
      program_(program) {}

TfrmPrefer::TfrmPrefer(FerroxProgram& program)
    : FadingDialog(program.env, "frmPrefer", layout::kPreferClientWidth, layout::kPreferClientHeight,
                   kFadeInitialAlpha, ":/ferrox/prefer/imgBackground.png"),
      program_(program) {}

}  // namespace ferrox
