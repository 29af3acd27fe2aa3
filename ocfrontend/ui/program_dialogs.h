// The modal dialogs and the tuning panel as the program's windows: the
// dialogs the preset buttons and the tuning panel ask, placed and shown.
#pragma once

#include "ocfrontend/core/dialogs.h"

namespace ferrox {

class FerroxProgram;

class ProgramDialogs : public Dialogs {
 public:
  explicit ProgramDialogs(FerroxProgram& program) : program_(program) {}
  int Confirm(int left, int top, int mode) override;
  int ConfirmBackgroundWidth() const override;
  int ConfirmHeight() const override;
  int ChooseFromList(const std::vector<std::string>& rows, int selected, int left, int top, int tag) override;
  int ListSmallBackgroundWidth() const override;
  void Save(int left, int top) override;
  void Prefer(int left, int top) override;
  int PreferBackgroundWidth() const override;
  void ShowTunePanel(int left, int top) override;
  void FadeOutTunePanel() override;

 private:
  FerroxProgram& program_;
};

}  // namespace ferrox
