// The tuning panel: the manual tuning window that docks beside the main
// window. A skinned dialog that fades in and out; at the end of either fade
// it enables the main window's two panel toggles again, which the toggle
// disabled when it started the fade. Its logic is TunePanel; this window
// draws for it (TuneView) and hands it its buttons' mouse by Tag.
#pragma once

#include <QLabel>
#include <QLineEdit>

#include <memory>

#include "ocfrontend/core/tune_panel.h"
#include "ocfrontend/ui/button_router.h"
#include "ocfrontend/ui/fading_dialog.h"
#include "ocfrontend/ui/image_list.h"

namespace ferrox {

class FerroxProgram;

class TfrmTune : public FadingDialog, public TuneView {
 public:
  explicit TfrmTune(FerroxProgram& program);
  ~TfrmTune() override;

  void FormCreate() override;
  void LoadLanguage();
  // Placed at (left, top) and shown, kept above the main window by the
  // window manager (a window of the main window's), as a docked panel is.
  void ShowDocked(int left, int top);
  TunePanel& Panel() { return *panel_; }

  // The panel's glyphs: its "M" list has the letters of AUTO as well.
  ImageList imglstNumS, imglstNumM, imglstNumL;
  QLineEdit* edtRunFile = nullptr;

  // TuneView
  void SetPicture(const std::string& control, const std::string& source) override { buttons_.SetPicture(control, source); }
  void Capture(int tag, bool on) override { buttons_.Capture(tag, on); }
  void ShowLED(const std::string& prefix, const std::string& text, int width) override;
  void ShowMHzMask(bool shown) override;
  void SetRunFile(const std::string& text) override;
  std::string RunFile() const override;
  void LockMultiplier() override;
  std::optional<std::string> BrowseProgram() override;
  bool IsProgram(const std::string& name) const override;
  bool StartProgram(const std::string& program, const std::vector<std::string>& args, std::string& why) override;
  void RecordFailedStart(const std::string& line, const std::string& why) override;
  void ShowMessage(const std::string& text) override;
  ControlRect Rect(int tag) const override;
  std::pair<int, int> Position() const override { return {x(), y()}; }
  int Height() const override { return ClientHeight(); }

 protected:
  void FadeEnded() override;
  void FormShow() override;
  void FormClose() override;
  FerroxProgram& program_;

 private:
  void BuildControls();
  FormButtons buttons_;
  std::unique_ptr<TunePanel> panel_;
};

}  // namespace ferrox
