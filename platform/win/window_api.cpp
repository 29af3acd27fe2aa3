/*
 * Offers the Windows-shaped window calls as a thin layer over WindowTable, which holds the state
 * of every handle used here. A call looks the handle up, reads or changes its record and turns the
 * result into the BOOL, number or handle that Windows callers expect. Windows of the desktop are
 * found through Desktop and then given a handle in the same table. Many failures also set the last
 * error, but plain queries such as isWindowVisible just answer FALSE, 0 or an empty text.
 */
#include "platform/win/window_api.h"

#include "platform/win/desktop.h"
#include "platform/win/errors.h"
#include "platform/win/window_table.h"

namespace platform::win {

namespace {
WindowTable& table() { return WindowTable::instance(); }

// Lets a caller set the error and return in one statement. Its FALSE also serves as the 0 of the
// calls that return a LONG_PTR.
BOOL noWindow() {
  setLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
}  // namespace

HWND findWindow(const char* windowClass, const char* title) {
  // A null argument stays an empty optional, which keeps it distinct from an empty string.
  std::optional<std::string_view> cls, name;
  if (windowClass) cls = windowClass;
  if (title) name = title;
  auto found = Desktop::current().find(cls, name);
  if (!found) {
    setLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return table().desktopWindow(found->address);
}

BOOL setForegroundWindow(HWND window) {
  auto r = table().record(window);
  if (!r) return noWindow();
  // A desktop window is raised by its address through Desktop; one of this program's own needs a
  // bringToFront function in its record, and without one the answer is FALSE.
  if (r->desktopAddress) {
    DesktopWindow w;
    w.address = *r->desktopAddress;
    return Desktop::current().bringToFront(w) ? TRUE : FALSE;
  }
  if (r->bringToFront) {
    r->bringToFront();
    return TRUE;
  }
  return FALSE;
}

HWND getDlgItem(HWND dialog, int id) {
  HWND c = table().child(dialog, id);
  if (!c) setLastError(ERROR_INVALID_HANDLE);
  return c;
}

int getDlgCtrlID(HWND window) {
  auto r = table().record(window);
  return r ? r->id : 0;
}

BOOL enableWindow(HWND window, BOOL enable) {
  auto old = table().setEnabled(window, enable != FALSE);
  if (!old) return noWindow();
  // Inverted on purpose: the table returns whether the window was enabled, the caller is told
  // whether it was disabled.
  return *old ? FALSE : TRUE;
}

BOOL isWindowEnabled(HWND window) {
  auto r = table().record(window);
  return r && r->enabled ? TRUE : FALSE;
}

BOOL showWindow(HWND window, int command) {
  // Every command other than SW_HIDE makes the window visible.
  auto old = table().setVisible(window, command != SW_HIDE);
  if (!old) return noWindow();
  return *old ? TRUE : FALSE;
}

BOOL isWindowVisible(HWND window) {
  auto r = table().record(window);
  return r && r->visible ? TRUE : FALSE;
}

BOOL isWindow(HWND window) { return table().exists(window) ? TRUE : FALSE; }

LONG_PTR setWindowLongPtr(HWND window, int index, LONG_PTR value) {
  if (!table().exists(window)) return noWindow();
  if (index != GWL_USERDATA) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // An old value of 0 looks just like a failure, so the error is cleared to let the caller tell
  // them apart.
  setLastError(ERROR_SUCCESS);
  return table().setUserData(window, value).value_or(0);
}

LONG_PTR getWindowLongPtr(HWND window, int index) {
  auto r = table().record(window);
  if (!r) return noWindow();
  if (index != GWL_USERDATA) {
    setLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return r->userData;
}

BOOL setWindowText(HWND window, const char* text) {
  return table().setText(window, text ? text : "") ? TRUE : noWindow();
}

std::string windowText(HWND window) {
  auto r = table().record(window);
  return r ? r->text : std::string();
}

BOOL destroyWindow(HWND window) {
  auto r = table().record(window);
  if (!r) return noWindow();
  // Called before the record is removed, so the procedure can still use its handle and reach its
  // controls.
  if (r->dialogProc) r->dialogProc(window, WM_DESTROY, 0, 0);
  return table().destroy(window) ? TRUE : FALSE;
}

HCURSOR loadCursor(HINSTANCE instance, ResourceId cursor) {
  if (instance || (cursor != IDC_ARROW && cursor != IDC_WAIT)) {
    setLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // The handle is simply the resource id in pointer form, so nothing is allocated; cursorId turns
  // it back.
  return reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(cursor));
}

ResourceId cursorId(HCURSOR cursor) { return static_cast<ResourceId>(reinterpret_cast<std::uintptr_t>(cursor)); }

HCURSOR setCursor(HCURSOR cursor) {
  // Id 0 stands for no cursor, and a null handle maps to it in both directions.
  ResourceId old = table().setCursor(cursor ? cursorId(cursor) : 0);
  return old ? reinterpret_cast<HCURSOR>(static_cast<std::uintptr_t>(old)) : nullptr;
}

LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto r = table().record(window);
  // An unknown window and one without a procedure both answer 0, with no error set. Otherwise the
  // procedure runs before this call returns.
  if (!r || !r->dialogProc) return 0;
  return r->dialogProc(window, message, wParam, lParam);
}

}  // namespace platform::win
