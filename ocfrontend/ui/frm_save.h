// The preset-save dialog: chooses user slot 1, 2 or 3 and names all three
// presets. A skinned dialog that fades in and out. OK writes the three
// names and says which slot was chosen (PresetSaved, CurrentUserPreset);
// the main window then stores the preset.
#pragma once

#include <QLabel>
#include <QLineEdit>

#include <array>
#include <functional>

#include "ocfrontend/ui/button_dialog.h"

namespace ferrox {

inline constexpr int kSaveTagCancel = 0;
inline constexpr int kSaveTagOK = 1;
inline constexpr int kSaveTagSlot1 = 11;

// A slot's label, which takes clicks and double-clicks.
class SlotLabel : public QLabel {
 public:
  using QLabel::QLabel;
  int Tag = 0;
  std::function<void(SlotLabel&)> OnRelease, OnDoubleClick;

 protected:
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
};

class TfrmSave : public ButtonDialog {
 public:
  explicit TfrmSave(FerroxProgram& program);

  void FormCreate() override;
  void SelectSlot(int tag);
  void EnableSlotEdit(int slot);
  int SaveSlot = 1;

  QLabel* lblSave = nullptr;
  std::array<SlotLabel*, 3> txt{};
  std::array<QLineEdit*, 3> edtSave{};

 protected:
  void FormShow() override;
  void FormClose() override;

 private:
  void PlayFocus();
};

}  // namespace ferrox
