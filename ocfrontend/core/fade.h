// The fade of a skinned dialog: its window's constant opacity stepped by 20
// on each tick of a 20 ms timer, up to 255 when it fades in and down to 15
// when it fades out, after which the dialog closes. The opacity and the
// direction stay with the dialog from one showing to the next.
#pragma once

namespace ferrox {

inline constexpr unsigned kFadeIntervalMs = 20;
inline constexpr int kFadeStep = 20;
inline constexpr int kFadeOpaque = 255;
inline constexpr int kFadeClosed = 15;
inline constexpr int kFadeInitialAlpha = 35;
inline constexpr int kConfirmInitialAlpha = 15;

class FadeStepper {
 public:
  explicit FadeStepper(int initialAlpha) : alpha_(initialAlpha) {}

  int alpha() const { return alpha_; }
  bool fadingIn() const { return in_; }

  // A showing always fades in, whatever the direction was left at.
  void forceIn() { in_ = true; }
  // A close request from the window system fades out from where it is.
  void forceOut() { in_ = false; }

  enum class Step { Continue, FadedIn, FadedOut };
  // One tick: FadedIn when the opacity reached 255 (the direction turns to
  // out), FadedOut when it reached 15 (the direction turns to in and the
  // dialog closes). An opacity off the steps of 20 stops at the end too,
  // never past it.
  Step tick();

 private:
  int alpha_;
  bool in_ = true;
};

}  // namespace ferrox
