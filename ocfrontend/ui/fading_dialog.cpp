#include "ocfrontend/ui/fading_dialog.h"

#include <QCloseEvent>

namespace ferrox {

FadingDialog::FadingDialog(Environment& env, const QString& name, int clientWidth, int clientHeight,
                           int initialAlpha, const QString& background)
    : SkinnedForm(env, name, clientWidth, clientHeight), tmrTP(env.timers->newTimer()), fade_(initialAlpha) {
  if (!background.isEmpty()) FitToSkin(background);
  tmrTP->setEnabled(false);
  tmrTP->setInterval(kFadeIntervalMs);
  tmrTP->setOnTimer([this] { tmrTPTimer(); });
}

void FadingDialog::FitToSkin(const QString& background) {
  if (!background.isEmpty()) SetBackground(background);
  ShapeFromBackground(kDialogKeyColour, 0);
  // Only the skin is ever seen (the picture sources lie outside it): the
  // window is the skin's size, so that nothing of it outside the outline
  // is left for a compositor to draw, shadow or fade.
  const QRect skin = imgBackground->geometry();
  if (!imgBackground->Picture().isNull()) resize(skin.right() + 1, skin.bottom() + 1);
}

void FadingDialog::FormCreate() { SetAlpha(fade_.alpha()); }

void FadingDialog::ShowModal() { Env().loops->RunModal(*this); }

void FadingDialog::showEvent(QShowEvent* e) {
  SkinnedForm::showEvent(e);
  fade_.forceIn();
  SetAlpha(fade_.alpha());
  tmrTP->setEnabled(true);
  FormShow();
}

void FadingDialog::tmrTPTimer() {
  FadeStepper::Step step = fade_.tick();
  SetAlpha(fade_.alpha());
  if (step == FadeStepper::Step::Continue) return;
  tmrTP->setEnabled(false);
  FadeEnded();
  if (step == FadeStepper::Step::FadedOut) {
    closingAfterFade_ = true;
    close();
    closingAfterFade_ = false;
  }
}

void FadingDialog::closeEvent(QCloseEvent* e) {
  if (closingAfterFade_) {
    SkinnedForm::closeEvent(e);
    return;
  }
  // Asked by the window system: fade out from where the fade is, then close.
  e->ignore();
  if (!isVisible()) return;
  fade_.forceOut();
  tmrTP->setEnabled(true);
}

}  // namespace ferrox
