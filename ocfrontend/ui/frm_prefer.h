// The preferences dialog: the sound switch and the monitor interval (1 to
// 60 seconds). A skinned dialog that fades in and out. Both are read once,
// at its creation; only OK stores them, and Cancel leaves what the controls
// show for the next showing.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QSpinBox>

#include "ocfrontend/ui/button_dialog.h"

namespace ferrox {

inline constexpr int kPreferTagOK = 0;
inline constexpr int kPreferTagCancel = 1;

class TfrmPrefer : public ButtonDialog {
 public:
  explicit TfrmPrefer(FerroxProgram& program);

  void FormCreate() override;
  QLabel* lblInterval = nullptr;
  QLabel* lblSec = nullptr;
  QSpinBox* UDInterval = nullptr;  // with its read-only number box
  QCheckBox* chkSound = nullptr;

 protected:
  void FormShow() override;
  void FormClose() override;

 private:
  bool setting_ = false;
};

}  // namespace ferrox
