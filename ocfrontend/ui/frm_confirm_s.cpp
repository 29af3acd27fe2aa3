/*
 * Asks a question in two lines of text and leaves the answer in the program's ConfirmResult.
 * ShowConfirm clears the answer, places the buttons and runs the modal loop; FormShow copies the
 * texts as the dialog appears. A caller therefore sets ConfirmText1 and ConfirmText2 first and
 * reads the result after the return.
 */
#include "ocfrontend/ui/frm_confirm_s.h"

#include "ocfrontend/core/confirm_layout.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/lang_setters.h"
#include "ocfrontend/ui/layout.h"

namespace ferrox {

namespace {

constexpr const char* kButtons[] = {"imgOK", "imgCancel", "imgYes", "imgNo"};

}  // namespace

TfrmConfirmS::TfrmConfirmS(FerroxProgram& program)
    : ButtonDialog(program, "frmConfirmS", layout::kConfirmClientWidth, layout::kConfirmClientHeight,
                   kConfirmInitialAlpha, ":/ferrox/confirm/imgBackground.png",
                   {nullptr,
                    [this](int tag) -> std::pair<std::string, std::string> {
                      // OK and Yes share Tag 1: the one shown is the one meant.
                      for (const char* name : kButtons) {
                        PictureControl* c = FindPicture(name);
                        // isVisibleTo asks for the button's own state, so it holds even while the
                        // dialog itself is hidden.
                        if (c && c->Tag == tag && c->isVisibleTo(this)) return {name, name};
                      }
                      return {};
                    },
                    [this](int tag) {
                      // The last release wins, also during the fade out.
                      program_.ConfirmResult = tag;
                      // This only starts the timer; the buttons still answer until the fade has
                      // closed the dialog.
                      StartFade();
                      board_.Show(tag, ButtonFace::Up);
                    }}) {
  for (const auto& t : layout::kConfirmTexts) {
    QLabel* label = NewLabel(this, t);
    QFont font("Arial");
    font.setPixelSize(11);
    label->setFont(font);
    (txtMode ? txtMode2 : txtMode) = label;
  }
  // Mode 1 must have a layout, as it is used unchecked. ShowConfirm makes no buttons, so one
  // missing here is skipped there.
  const auto layout = ConfirmLayout(1);
  for (const ConfirmButton& b : *layout) {
    AddButton(b.name, b.left, kConfirmButtonTop, layout::kConfirmButtonWidth, layout::kConfirmButtonHeight,
              ":/ferrox/confirm/", b.tag)
        ->setVisible(b.visible);
  }
}

void TfrmConfirmS::ShowConfirm(int mode) {
  program_.ConfirmResult = 0;
  if (auto layout = ConfirmLayout(mode)) {
    for (const ConfirmButton& b : *layout) {
      PictureControl* c = FindPicture(b.name);
      if (!c) continue;
      c->setVisible(b.visible);
      // A hidden button keeps its old place until a mode shows it again.
      if (b.visible) c->move(b.left, kConfirmButtonTop);
    }
  }
  ShowModal();
}

void TfrmConfirmS::FormShow() {
  txtMode->setText(QString::fromStdString(program_.ConfirmText1));
  txtMode2->setText(QString::fromStdString(program_.ConfirmText2));
}

}  // namespace ferrox
