/*
 * Plays the user's part in dialogs from values the test sets, showing nothing. Each request is
 * traced, and where there is an outcome it goes into the shared program state, which must outlive
 * this object.
 */
#include "ocfrontend/tests/support/recording_views.h"

#include "ocfrontend/core/list_choice.h"

namespace ferrox::testing {

int ScriptedDialogs::Confirm(int left, int top, int mode) {
  // Answers are used up front to back, one per call; once they run out, each further question is
  // cancelled.
  int answer = kAnswerCancel;
  if (!answers.empty()) {
    answer = answers.front();
    answers.pop_front();
  }
  record("dialog Confirm " + std::to_string(mode) + " at " + std::to_string(left) + "," + std::to_string(top) + ": " +
         state_.ConfirmText1 + "|" + state_.ConfirmText2 + " -> " + std::to_string(answer));
  state_.ConfirmResult = answer;
  return answer;
}

int ScriptedDialogs::ChooseFromList(const std::vector<std::string>& rows, int selected, int left, int top, int tag) {
  record("dialog List " + std::to_string(tag) + " kind " + std::to_string(state_.ListKind) + " rows " +
         std::to_string(rows.size()) + " selected " + std::to_string(selected) + " at " + std::to_string(left) + "," +
         std::to_string(top));
  lastRows = rows;
  lastSelected = selected;
  // Cleared first, so a negative listChoice reads as no choice.
  state_.ListResult = -1;
  if (listChoice >= 0) ApplyListChoice(state_, listChoice);
  // Reset only after the choice is applied, so ApplyListChoice still sees the flag as the caller
  // set it.
  state_.ListFromTune = false;
  // Runs before the result is read, so the callback can still change it.
  if (afterList) afterList();
  return state_.ListResult;
}

void ScriptedDialogs::Save(int left, int top) {
  record("dialog Save at " + std::to_string(left) + "," + std::to_string(top));
  // Without a slot the save counts as cancelled and the current preset stays as it was.
  state_.PresetSaved = saveSlot.has_value();
  if (saveSlot) state_.CurrentUserPreset = *saveSlot;
}

void ScriptedDialogs::Prefer(int left, int top) {
  record("dialog Prefer at " + std::to_string(left) + "," + std::to_string(top));
  state_.MonitorInterval = preferInterval;
}

void ScriptedDialogs::ShowTunePanel(int left, int top) {
  record("dialog ShowTunePanel at " + std::to_string(left) + "," + std::to_string(top));
}

}  // namespace ferrox::testing
