// A fading dialog of the program with picture buttons of its own: their
// mouse goes by Tag to the dialog's ButtonBoard, whose rules the dialog
// gives.
#pragma once

#include <QString>

#include "ocfrontend/core/button_board.h"
#include "ocfrontend/ui/button_router.h"
#include "ocfrontend/ui/fading_dialog.h"

namespace ferrox {

class FerroxProgram;

class ButtonDialog : public FadingDialog {
 public:
  ButtonDialog(FerroxProgram& program, const QString& name, int clientWidth, int clientHeight, int initialAlpha,
               const QString& background, ButtonBoard::Rules rules);

  ButtonBoard& Buttons() { return board_; }

 protected:
  // A picture button showing `folder` + name + "Up.png", with the sources
  // name + "Up", "Ov" and "Dn" from the same folder; its mouse goes to the
  // board.
  PictureControl* AddButton(const char* name, int left, int top, int width, int height, const QString& folder,
                            int tag);
  // The control's mouse goes to the board by its Tag.
  void RouteToBoard(PictureControl& control);
  // The sound, when the preferences switch sounds on.
  void PlayEffect(const char* sound, int ms);

  FerroxProgram& program_;
  FormButtons view_;
  ButtonBoard board_;
};

}  // namespace ferrox
