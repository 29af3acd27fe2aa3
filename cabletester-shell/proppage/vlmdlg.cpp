// vlmdlg: the device manager's provider of the "Diagnostic" page of the
// network adapter's properties. The page starts the outside diagnostic
// program quarrowDg or the cable tester, or brings the one already open to
// the front. Every failure is silent.
#include <cstring>
#include <string>

#include "cabletester-shell/common/shell_start.h"
#include "cabletester-shell/proppage/diag_detect.h"
#include "cabletester/start_contract.h"
#include "platform/win/process_api.h"
#include "platform/win/property_sheet.h"
#include "platform/win/resources.h"
#include "platform/win/system.h"
#include "platform/win/window_api.h"

using namespace platform::win;

extern const unsigned char diagLogo[];
extern const std::size_t diagLogoSize;

namespace {

// The dialog procedure and the resource set at the end of the code both use these numbers, so a
// control keeps working only while the two agree.
constexpr ResourceId IDD_DIAG_PAGE = 101;
constexpr ResourceId IDB_DIAG_LOGO = 105;
constexpr int IDC_RUN_DIAG = 1001;
constexpr int IDC_RUN_LPX = 1002;
constexpr int IDC_DIAG_MISSING = 1003;
constexpr int IDC_LPX_MISSING = 1004;

constexpr const char* kProgramsKey = "Software\\Microsoft\\Windows\\CurrentVersion\\";
constexpr const char* kLpxValue = "QuarrowLPXProgram";
constexpr const char* kDiagValue = "QuarrowDiagProgram";
constexpr const char* kDiagFile = "quarrowDg.exe";
constexpr const char* kDiagTitle = "Quarrow Diagnose v7.02";

// Set once the library is loaded and handed to the property sheet, which looks up the page's
// dialog template in this module.
HINSTANCE hModule = nullptr;
// The detection results below belong to the module and not to one page. They are refreshed when a
// page is initialised and read later, when a button is pressed.
bool lpxFound = false;
bool diagFound = false;
std::string lpxFolder;
std::string lpxPath;
std::string diagPath;
std::string diagFolder;

// Looks for each program in two steps: the full path stored in the registry wins, and a default
// folder derived from ProgramFiles is tried only when that path is empty. The two programs are
// independent, so one may come from the registry and the other from its default place.
void DetectDiagPrograms() {
  lpxPath.clear();
  diagPath.clear();
  lpxFound = false;
  diagFound = false;
  System& system = System::current();
  Registry& registry = system.registry();
  HKEY key = nullptr;
  // A key that cannot be opened is no error here: both paths stay empty and the default places are
  // tried.
  if (registry.openKey(HKEY_LOCAL_MACHINE, kProgramsKey, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
    if (auto v = lpx::shell::readRegistryText(registry, key, kLpxValue)) {
      lpxPath = *v;
      // The folder is cut from the same text as the path, so the pair later passed to the start
      // call belongs together.
      lpxFolder = lpx::diag::folderOf(*v);
    }
    if (auto v = lpx::shell::readRegistryText(registry, key, kDiagValue)) {
      diagPath = *v;
      diagFolder = lpx::diag::folderOf(*v);
    }
    registry.closeKey(key);
  }
  auto programFiles = system.environmentVariable("ProgramFiles");
  // A default place that does not fit the page's texts is no place.
  if (lpxPath.empty()) {
    // No separator is added between folder and file name, so the folder has to end in one. A
    // registry path whose program is absent does not lead here: it isn't empty, and the button
    // ends up disabled.
    auto folder = lpx::diag::defaultFolder(programFiles, "LPX", lpx::kProgramFile);
    lpxFolder = folder.value_or("");
    if (folder) lpxPath = *folder + lpx::kProgramFile;
  }
  if (diagPath.empty()) {
    auto folder = lpx::diag::defaultFolder(programFiles, "DIAG", kDiagFile);
    diagFolder = folder.value_or("");
    if (folder) diagPath = *folder + kDiagFile;
  }
  // The empty test comes first so that a program without any path is never probed.
  lpxFound = !lpxPath.empty() && lpx::diag::programPresent(lpxPath);
  diagFound = !diagPath.empty() && lpx::diag::programPresent(diagPath);
}

// The running program is recognised by its window title alone, as the class is null. If its title
// differs from the constant, a further copy is started.
void StartOrShow(const std::string& path, const std::string& folder, const char* title) {
  if (HWND open = findWindow(nullptr, title)) {
    setForegroundWindow(open);
    return;
  }
  lpx::shell::startProgram(path, folder, CREATE_NEW_CONSOLE);
}

BOOL DiagPageOnInitDialog(HWND hwnd) {
  // Detection runs before the page appears, so the wait cursor covers it and the earlier cursor is
  // put back afterwards.
  HCURSOR previous = setCursor(loadCursor(nullptr, IDC_WAIT));
  DetectDiagPrograms();
  // Each button follows its own flag, and the note under it is shown only when the program is
  // missing. A disabled button sends no command, which keeps an undetected path from being
  // started.
  enableWindow(getDlgItem(hwnd, IDC_RUN_DIAG), diagFound ? TRUE : FALSE);
  if (!diagFound) showWindow(getDlgItem(hwnd, IDC_DIAG_MISSING), SW_SHOW);
  enableWindow(getDlgItem(hwnd, IDC_RUN_LPX), lpxFound ? TRUE : FALSE);
  if (!lpxFound) showWindow(getDlgItem(hwnd, IDC_LPX_MISSING), SW_SHOW);
  setWindowLongPtr(hwnd, GWL_USERDATA, 0);
  setCursor(previous);
  // TRUE from this message lets the system give the focus to the first control that can take it.
  return TRUE;
}

// FALSE hands a message on to the default dialog handling, so only the two button commands are
// answered here.
INT_PTR DiagPageDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM) {
  switch (message) {
    case WM_INITDIALOG:
      return DiagPageOnInitDialog(hwnd);
    case WM_COMMAND:
      switch (LOWORD(wParam)) {
        case IDC_RUN_DIAG:
          StartOrShow(diagPath, diagFolder, kDiagTitle);
          return TRUE;
        case IDC_RUN_LPX:
          StartOrShow(lpxPath, lpxFolder, lpx::kTesterCaption);
          return TRUE;
        default:
          return FALSE;
      }
    default:
      return FALSE;
  }
}

// A zero answer to the creation message would keep the page from being created, hence 1 for
// everything except the release.
UINT DiagPageCallback(HWND, UINT message, PROPSHEETPAGEA*) { return message == PSPCB_RELEASE ? 0 : 1; }

}  // namespace

extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE module, DWORD, void*) {
  hModule = module;
  return TRUE;
}

// Returns TRUE only when the page was created and the caller's function accepted it; in every
// other case no page is left behind.
extern "C" __attribute__((visibility("default"))) BOOL DIAGPropPageProvider(SP_PROPSHEETPAGE_REQUEST* request,
                                                                           LPFNADDPROPSHEETPAGE addPage,
                                                                           LPARAM data) {
  if (!request || request->PageRequested != SPPSR_ENUM_ADV_DEVICE_PROPERTIES || !request->DeviceInfoSet ||
      !request->DeviceInfoData)
    return FALSE;
  PROPSHEETPAGEA page;
  page.dwSize = PROPSHEETPAGEA_V2_SIZE;
  // No PSP_HASHELP: the page has no help to give, and the sheet would show
  // a Help button that nothing answers.
  page.dwFlags = PSP_USECALLBACK;
  page.hInstance = hModule;
  page.pszTemplate = IDD_DIAG_PAGE;
  page.pfnDlgProc = DiagPageDlgProc;
  page.pfnCallback = DiagPageCallback;
  page.lParam = 0;
  HPROPSHEETPAGE handle = createPropertySheetPageA(&page);
  if (!handle) return FALSE;
  // An accepted page belongs to the property sheet, which frees it. A refused page, or one with no
  // function to take it, is still owned here and must be destroyed.
  if (addPage && addPage(handle, data)) return TRUE;
  destroyPropertySheetPage(handle);
  return FALSE;
}

// The set is static because its address is returned and has to outlive the call.
SD_MODULE_RESOURCES {
  static const ResourceSet set{
      0,
      {DialogTemplate{
          IDD_DIAG_PAGE,
          "Diagnostic",
          257,
          215,
          "MS Shell Dlg",
          8,
          {
              DialogControl{IDC_RUN_DIAG, ControlKind::PushButton, "Run diagnostic", 74, 121, 98, 14},
              DialogControl{IDC_RUN_LPX, ControlKind::PushButton, "(LPX) Line Probe X", 73, 156, 98, 14},
              DialogControl{-1, ControlKind::Text,
                            "Click \"Run diagnostic\" to launch the Velmora diagnostic program if installed. "
                            "Click \"(LPX) Line Probe X\" to launch the Velmora Line Probe X if installed.",
                            21, 71, 219, 39},
              DialogControl{-1, ControlKind::Bitmap, "", 21, 13, 89, 54, false, false, IDB_DIAG_LOGO},
              DialogControl{IDC_DIAG_MISSING, ControlKind::Text, "Diagnostic not installed, please install first", 62,
                            143, 130, 8, true},
              DialogControl{IDC_LPX_MISSING, ControlKind::Text, "LPX not installed, please install first", 71, 178,
                            111, 8, true},
          }}},
      {BitmapResource{IDB_DIAG_LOGO, {diagLogo, diagLogoSize}}},
      {},
      {},
  };
  return &set;
}
