/*
 * Moves a dialog's opacity one step per tick and reverses direction at either end; from 35, eleven
 * ticks reach 255, and twelve more reach 15.
 */
#include "ocfrontend/core/fade.h"

namespace ferrox {

FadeStepper::Step FadeStepper::tick() {
  if (in_) {
    alpha_ += kFadeStep;
    if (alpha_ >= kFadeOpaque) {
      alpha_ = kFadeOpaque;
      in_ = false;
      return Step::FadedIn;
    }
    return Step::Continue;
  }
  alpha_ -= kFadeStep;
  if (alpha_ <= kFadeClosed) {
    alpha_ = kFadeClosed;
    in_ = true;
    return Step::FadedOut;
  }
  return Step::Continue;
}

}  // namespace ferrox
