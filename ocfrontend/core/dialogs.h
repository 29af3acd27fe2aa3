// The modal dialogs as the main window's preset buttons and the tuning
// panel use them: each is placed, shown, and answers through the program's
// shared values (ConfirmResult, ListResult, PresetSaved, CurrentUserPreset,
// the preferences); the tuning panel is shown beside the main window and
// faded out again.
#pragma once

#include <string>
#include <vector>

namespace ferrox {

// The confirmation dialog's modes.
inline constexpr int kConfirmOkCancel = 1;
inline constexpr int kConfirmYesNoCancel = 2;
inline constexpr int kConfirmYesNo = 3;
// Its answers.
inline constexpr int kAnswerCancel = 0;
inline constexpr int kAnswerYes = 1;  // OK too
inline constexpr int kAnswerNo = 2;

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // ShowConfirm at (left, top) with ConfirmText1 and ConfirmText2: the answer.
  virtual int Confirm(int left, int top, int mode) = 0;
  virtual int ConfirmBackgroundWidth() const = 0;
  virtual int ConfirmHeight() const = 0;
  // The value chooser filled with `rows`, `selected` chosen (-1 none), at
  // (left, top), shown for `tag`: ListResult.
  virtual int ChooseFromList(const std::vector<std::string>& rows, int selected, int left, int top, int tag) = 0;
  virtual int ListSmallBackgroundWidth() const = 0;
  // The preset-save dialog and the preferences dialog, modal.
  virtual void Save(int left, int top) = 0;
  virtual void Prefer(int left, int top) = 0;
  virtual int PreferBackgroundWidth() const = 0;
  // The tuning panel: shown (its fade in starts) at (left, top), or faded out.
  virtual void ShowTunePanel(int left, int top) = 0;
  virtual void FadeOutTunePanel() = 0;
};

}  // namespace ferrox
