/*
 * Moves the program's forms to the place the caller asks for, shows them and hands back what they
 * leave in the program's result fields. Each form pointer may be null; the answer is then cancel,
 * -1 or a width or height of 0, or the call does nothing.
 */
#include "ocfrontend/ui/program_dialogs.h"

#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/frm_confirm_s.h"
#include "ocfrontend/ui/frm_list.h"
#include "ocfrontend/ui/frm_prefer.h"
#include "ocfrontend/ui/frm_save.h"
#include "ocfrontend/ui/frm_tune.h"

namespace ferrox {

int ProgramDialogs::Confirm(int left, int top, int mode) {
  if (!program_.frmConfirmS) return kAnswerCancel;
  program_.frmConfirmS->move(left, top);
  program_.frmConfirmS->ShowConfirm(mode);
  // Nothing here presets ConfirmResult, so the answer is whatever it holds when ShowConfirm
  // returns.
  return program_.ConfirmResult;
}

int ProgramDialogs::ConfirmBackgroundWidth() const {
  return program_.frmConfirmS ? program_.frmConfirmS->imgBackground->width() : 0;
}

int ProgramDialogs::ConfirmHeight() const { return program_.frmConfirmS ? program_.frmConfirmS->ClientHeight() : 0; }

int ProgramDialogs::ChooseFromList(const std::vector<std::string>& rows, int selected, int left, int top, int tag) {
  if (!program_.frmList) return -1;
  // Preset so that a list closed without a choice gives -1 and not the row of an earlier call.
  program_.ListResult = -1;
  program_.frmList->Fill(rows, selected);
  program_.frmList->move(left, top);
  program_.frmList->ShowList(tag);
  return program_.ListResult;
}

int ProgramDialogs::ListSmallBackgroundWidth() const {
  // Either the form or its small background may be missing, and both cases end in 0. The width is
  // the picture's own, not the control's.
  PictureControl* small = program_.frmList ? program_.frmList->FindPicture("imgBackground_S") : nullptr;
  return small ? small->Picture().width() : 0;
}

void ProgramDialogs::Save(int left, int top) {
  // Cleared before the form is checked, so an earlier save is not taken for a new one even when
  // there is no form to show.
  program_.PresetSaved = false;
  if (!program_.frmSave) return;
  program_.frmSave->move(left, top);
  program_.frmSave->ShowModal();
}

void ProgramDialogs::Prefer(int left, int top) {
  if (!program_.frmPrefer) return;
  program_.frmPrefer->move(left, top);
  program_.frmPrefer->ShowModal();
}

int ProgramDialogs::PreferBackgroundWidth() const {
  return program_.frmPrefer ? program_.frmPrefer->imgBackground->width() : 0;
}

void ProgramDialogs::ShowTunePanel(int left, int top) {
  if (program_.frmTune) program_.frmTune->ShowDocked(left, top);
}

void ProgramDialogs::FadeOutTunePanel() {
  if (program_.frmTune) program_.frmTune->StartFade();
}

}  // namespace ferrox
