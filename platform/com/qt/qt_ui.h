// The COM layer's user interface on screen: message boxes and the property
// frame as Qt dialogs. A host with a screen installs it once:
//   platform::com::qt::QtUi ui;  platform::com::ScopedUi installed(&ui);
#pragma once

#include "platform/com/ui.h"

namespace platform::com::qt {

class QtUi : public Ui {
 public:
  void messageBox(const std::string& text, const std::string& caption) override;
  bool runPropertyFrame(const std::string& caption, const std::vector<std::string>& titles, int width, int height,
                        const std::function<void(Window&, std::size_t)>& activate) override;
};

}  // namespace platform::com::qt
