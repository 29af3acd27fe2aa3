// The confirmation dialog: the program's only question box, two lines of
// text and two or three picture buttons laid out by mode. A skinned dialog
// that fades in and out, starting from opacity 15. The answer is the Tag
// of the button released last (ConfirmResult): 1 OK or Yes, 2 No, 0 Cancel
// or a close without a button.
#pragma once

#include <QLabel>

#include "ocfrontend/ui/button_dialog.h"

namespace ferrox {

class TfrmConfirmS : public ButtonDialog {
 public:
  explicit TfrmConfirmS(FerroxProgram& program);

  // Lays out the buttons for the mode (another mode leaves the last
  // layout), answers 0 until a button says otherwise, and shows the dialog
  // modally: it returns once the dialog has faded out and closed.
  void ShowConfirm(int mode);

  QLabel* txtMode = nullptr;
  QLabel* txtMode2 = nullptr;

 protected:
  void FormShow() override;
};

}  // namespace ferrox
