/*
 * Feeds each mouse event to the state kept for its tag and carries out the effect that comes back
 * through the view and the form's rules.
 */
#include "ocfrontend/core/button_board.h"

namespace ferrox {

void ButtonBoard::Mouse(int tag, ButtonEvent event, bool inside) {
  if (rules_.ignored && rules_.ignored(tag, event)) return;
  // The first event of a tag that is not ignored creates its state here.
  PictureButtonState& state = states_[tag];
  PictureButtonState::Effect e;
  switch (event) {
    case ButtonEvent::Down: e = state.MouseDown(); break;
    case ButtonEvent::Move: e = state.MouseMove(inside); break;
    case ButtonEvent::Up: e = state.MouseUp(inside); break;
  }
  if (e.face) Show(tag, *e.face);
  if (e.capture) view_.Capture(tag, true);
  if (e.release) view_.Capture(tag, false);
  // The action comes last and the state is not touched after it, so an action may clear the board.
  if (e.act && rules_.act) rules_.act(tag);
}

bool ButtonBoard::Pressed(int tag) const {
  // Uses find, so that asking about an unknown tag adds no state.
  auto it = states_.find(tag);
  return it != states_.end() && it->second.Pressed();
}

bool ButtonBoard::Captured(int tag) const {
  auto it = states_.find(tag);
  return it != states_.end() && it->second.Captured();
}

void ButtonBoard::Show(int tag, ButtonFace face) {
  if (!rules_.pictures) return;
  auto [control, set] = rules_.pictures(tag);
  if (!control.empty() && !set.empty()) view_.SetPicture(control, set + faceSuffix(face));
}

}  // namespace ferrox
