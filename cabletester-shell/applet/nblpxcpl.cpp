// nblpxcpl: the Control Panel applet that starts the cable tester, unless
// the network adapter maker's own control dialog is open, which it brings to
// the front instead. Every failure is silent.
#include <cstring>

#include "cabletester-shell/common/shell_start.h"
#include "cabletester/start_contract.h"
#include "platform/win/control_panel.h"
#include "platform/win/process_api.h"
#include "platform/win/resources.h"
#include "platform/win/system.h"
#include "platform/win/window_api.h"

using namespace platform::win;

// Defined elsewhere and placed in the resource set at the end of the file.
extern const unsigned char appletIcon[];
extern const std::size_t appletIconSize;

namespace {

constexpr int IDI_LPX_APPLET = 9001;
constexpr int IDS_LPX_APPLET_NAME = 1;
constexpr int IDS_LPX_APPLET_INFO = 2;
constexpr WORD kGermanGermany = 0x0407;

// Matched together with the dialog class: a window of another class with this title, or a dialog
// with a shorter title, does not hold back the launch.
constexpr const char* kMakerDialogTitle = "Norbeck Network Control";
constexpr const char* kTesterKey = "Software\\Norbeck\\LPXWin\\";
constexpr const char* kDirectoryValue = "Directory";

// Returns nothing because no caller could use it: CPlApplet answers 0 whether the tester started,
// was held back or failed to start.
void LaunchCableTester() {
  if (HWND maker = findWindow(kDialogClass, kMakerDialogTitle)) {
    setForegroundWindow(maker);
    return;
  }
  Registry& registry = System::current().registry();
  HKEY key = nullptr;
  if (registry.openKey(HKEY_LOCAL_MACHINE, kTesterKey, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return;
  // The folder and the program name are joined as they stand, so the value must end in a
  // separator: "D:\Tools\" works, while "D:\Tools\LPX" gives "D:\Tools\LPXLPXWin.exe".
  if (auto folder = lpx::shell::readRegistryText(registry, key, kDirectoryValue)) {
    // The program path must fit the 260-byte path buffer with its terminator.
    std::string path = *folder + lpx::kProgramFile;
    // With the 10 characters of "LPXWin.exe", a folder of 249 characters gives 259 and is tried;
    // one of 250 gives 260, leaves no room for the terminator and is dropped.
    if (path.size() < lpx::shell::kRegistryTextBytes)
      lpx::shell::startProgram(path, *folder, CREATE_DEFAULT_ERROR_MODE | NORMAL_PRIORITY_CLASS);
  }
  // Reached on every path after a successful open, including an unreadable value and a path that
  // is too long.
  registry.closeKey(key);
}

}  // namespace

// The C linkage and default visibility keep the plain name "CPlApplet" in the export table, where
// a host looks it up. The applet index is ignored because there is just one applet.
extern "C" __attribute__((visibility("default"))) LONG CPlApplet(HWND, UINT message, LPARAM, LPARAM lParam2) {
  switch (message) {
    case CPL_INIT:
      return 1;
    case CPL_GETCOUNT:
      return 1;
    case CPL_INQUIRE: {
      auto* info = reinterpret_cast<CPLINFO*>(lParam2);
      if (!info) return 0;
      // These are resource numbers, not texts: the host loads the icon and strings itself, so each
      // number must have an entry in the module resources below.
      info->idIcon = IDI_LPX_APPLET;
      info->idName = IDS_LPX_APPLET_NAME;
      info->idInfo = IDS_LPX_APPLET_INFO;
      info->lData = 0;
      return 0;
    }
    case CPL_SELECT:
    case CPL_DBLCLK:
      LaunchCableTester();
      return 0;
    default:
      return 0;
  }
}

SD_MODULE_RESOURCES {
  static const ResourceSet set{
      kGermanGermany,
      {},
      {},
      {IconResource{IDI_LPX_APPLET, {appletIcon, appletIconSize}}},
      {StringResource{IDS_LPX_APPLET_NAME, "Velmora Line Probe X\xC2\xAE"},
       StringResource{IDS_LPX_APPLET_INFO, "starts the Velmora Line Probe X\xC2\xAE"}},
  };
  return &set;
}
