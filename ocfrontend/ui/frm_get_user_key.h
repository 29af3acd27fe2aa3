// The countdown window shown when the program starts with "1" or "2": a
// small borderless window that shows the reset offer and the seconds left.
// Its logic is GetUserKeyFlow; the window shows the texts and takes the
// keyboard hook's messages.
#pragma once

#include <QLabel>

#include <memory>

#include "ocfrontend/core/get_user_key_flow.h"
#include "ocfrontend/ui/skinned_form.h"

namespace ferrox {

class FerroxProgram;

class TfrmGetUserKey : public SkinnedForm, public GetUserKeyView {
 public:
  explicit TfrmGetUserKey(FerroxProgram& program);
  ~TfrmGetUserKey() override;

  void FormCreate() override;
  void LoadLanguage();
  void Dispatch(const platform::win::Message& message) override;

  // What the board check shows before the program ends.
  void ShowRefusal(const std::string& message, const std::string& closing);

  GetUserKeyFlow& Flow() { return *flow_; }
  QLabel* Tip = nullptr;
  QLabel* CountDownStatus = nullptr;

  // GetUserKeyView
  void ShowTip(const std::string& text) override;
  void ShowStatus(const std::string& text) override;
  void RepaintWindow() override { repaint(); }
  void HideWindow() override { hide(); }
  void ShowError(const std::string& text) override;

 protected:
  // Shown on top of the other windows, with the keyboard focus: the key
  // presses of the countdown reach this window.
  void showEvent(QShowEvent* e) override;

 private:
  FerroxProgram& program_;
  std::unique_ptr<GetUserKeyFlow> flow_;
};

}  // namespace ferrox
