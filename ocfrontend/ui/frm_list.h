// The value chooser: a small skinned list dialog with a large and a small
// skin, that fades in and out. Its callers fill the list, choose a row and
// place it; Apply takes the row (ListResult), and for the tuning panel's
// lists the value itself.
#pragma once

#include <QListWidget>

#include <string>
#include <vector>

#include "ocfrontend/ui/button_dialog.h"

namespace ferrox {

inline constexpr int kListTagClose = 9;
inline constexpr int kListTagApply = 10;

class TfrmList : public ButtonDialog {
 public:
  explicit TfrmList(FerroxProgram& program);

  void FormCreate() override;
  // The rows and the chosen one (-1: none).
  void Fill(const std::vector<std::string>& rows, int selected);
  // Chooses the skin for the caller's Tag, then shows the dialog modally.
  void ShowList(int tag);
  void SetSkin(int skin);
  int Skin() const { return skin_; }
  void ApplyClick();

  QListWidget* lstCommon = nullptr;

 protected:
  void FormShow() override;
  void FormClose() override;

 private:
  int skin_ = 0;
};

}  // namespace ferrox
