// The confirmation dialog: the program's only question box, two lines of
// text and two or three picture buttons laid out by mode. A skinned dialog
// that fades in and out, starting from opacity 15. The answer is the Tag
// of the button released last (ConfirmResult): 1 OK or Yes, 2 No, 0 Cancel
// or a close without a button.
#pragma once

#include <QLabel>

#include "ocfrontend/core/button_board.h"
#include "ocfrontend/ui/button_router.h"
#include "ocfrontend/ui/fading_dialog.h"

namespace ferrox {

class FerroxProgram;

class TfrmConfirmS : public FadingDialog {
 public:
  explicit TfrmConfirmS(FerroxProgram& program);

  // Lays out the buttons for the mode (another mode leaves the last
  // layout), answers 0 until a button says otherwise, and shows the dialog
  // modally: it returns once the dialog has faded out and closed.
  void ShowConfirm(int mode);

  QLabel* txtMode = nullptr;
  QLabel* txtMode2 = nullptr;
  ButtonBoard& Buttons() { return board_; }

 protected:
  void FormShow() override;
  FerroxProgram& program_;

 private:
  FormButtons view_;
  ButtonBoard board_;
};

}  // namespace ferrox
