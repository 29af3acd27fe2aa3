// A skinned dialog that fades in when it is shown and fades out before it
// closes: its opacity steps by 20 on each tick of its 20 ms timer `tmrTP`.
// The opacity and the direction stay from one showing to the next. A close
// asked for by the window system fades out first; a showing always fades in.
// The dialog's own close actions only start the timer, so a click during a
// fade in lets the fade in finish and the dialog stays open.
#pragma once

#include <memory>

#include "ocfrontend/core/fade.h"
#include "ocfrontend/ui/skinned_form.h"

namespace ferrox {

class FadingDialog : public SkinnedForm {
 public:
  // The dialog's skin is `background`, a picture of the program's
  // resources; its outline is cut from it with the dialogs' key colour.
  FadingDialog(Environment& env, const QString& name, int clientWidth, int clientHeight, int initialAlpha,
               const QString& background = {});

  // The creation event: a layered window at the dialog's current opacity.
  void FormCreate() override;
  // Shows the dialog and returns when it has faded out and closed.
  void ShowModal();
  // The dialog's own close action (and the main window's panel toggle).
  void StartFade() { tmrTP->setEnabled(true); }

  // The skin `background` (or the one shown now, when empty): the window's
  // outline and its size, set while the window is hidden, so that it maps
  // with its shape.
  void FitToSkin(const QString& background = {});

  FadeStepper& Fade() { return fade_; }
  void tmrTPTimer();
  std::unique_ptr<Timer> tmrTP;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  // At the end of either fade (the tuning panel re-enables its toggles).
  virtual void FadeEnded() {}
  // The show event, after the fade in has started.
  virtual void FormShow() {}

 private:
  FadeStepper fade_;
  bool closingAfterFade_ = false;
};

}  // namespace ferrox
