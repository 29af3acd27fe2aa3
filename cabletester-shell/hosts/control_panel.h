// The Control Panel's side of the applet interface: it loads an applet
// library, asks it for its applets, opens one on a double-click, and tells it
// to stop and exit when the Control Panel closes.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/win/control_panel.h"
#include "platform/win/library.h"
#include "platform/win/system.h"

namespace lpx::shell {

struct AppletEntry {
  std::string name;
  std::string info;
  std::span<const platform::win::BYTE> icon;  // an ICO file, empty without one
  platform::win::LONG_PTR data = 0;
};

class ControlPanel {
 public:
  ControlPanel();
  ~ControlPanel();
  ControlPanel(const ControlPanel&) = delete;
  ControlPanel& operator=(const ControlPanel&) = delete;

  // Loads the library and sends CPL_INIT, CPL_GETCOUNT and CPL_INQUIRE for
  // each applet. False, with the reason, for a library that is no applet or
  // refuses CPL_INIT.
  bool load(const std::filesystem::path& library, std::string* why = nullptr);
  const std::vector<AppletEntry>& applets() const { return applets_; }
  // A double-click on an applet: CPL_DBLCLK.
  platform::win::LONG open(std::size_t applet);
  // CPL_STOP for each applet, then CPL_EXIT, and the library is let go.
  void close();

  platform::win::HWND window() const { return window_; }
  // The messages sent, in order (for the tests).
  const std::vector<platform::win::UINT>& sent() const { return sent_; }

 private:
  platform::win::LONG send(platform::win::UINT message, platform::win::LPARAM p1, platform::win::LPARAM p2);

  platform::win::HWND window_;
  std::unique_ptr<platform::win::Library> library_;
  platform::win::APPLET_PROC proc_ = nullptr;
  std::vector<AppletEntry> applets_;
  std::vector<platform::win::UINT> sent_;
};

// The applet libraries installed on the machine: the "*.cpl" files of
// C:\Windows\System32, in name order.
std::vector<std::filesystem::path> installedApplets(platform::win::System& system);

}  // namespace lpx::shell
