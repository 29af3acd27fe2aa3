// The start-up flow's view on the program's windows: its boxes through the
// environment's message boxes, captioned with the application's title; a
// refusal in the countdown window when the program has one; its notes in
// the environment's trace.
#pragma once

#include "ocfrontend/core/startup_flow.h"

namespace ferrox {

class FerroxProgram;

class StartupWindows : public StartupView {
 public:
  explicit StartupWindows(FerroxProgram& program) : program_(program) {}

  void ShowPlainBox(const std::string& text) override;
  void ShowSystemBox(const std::string& caption, const std::string& text) override;
  bool ShowRefusal(const std::string& message, const std::string& closing) override;
  void ShowTimedBox(const std::string& text, unsigned ms) override;
  void Note(const std::string& line) override;

 private:
  FerroxProgram& program_;
};

}  // namespace ferrox
