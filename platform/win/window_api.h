// The window functions the tools call, over the window table and the
// machine's desktop.
#pragma once

#include <string>

#include "platform/win/window_types.h"

namespace platform::win {

// FindWindow: a top-level window of the desktop with that class (case-blind)
// and exactly that title; null for either matches any. Null when none.
HWND findWindow(const char* windowClass, const char* title);
// SetForegroundWindow: the owning process raises and activates the window.
BOOL setForegroundWindow(HWND window);

HWND getDlgItem(HWND dialog, int id);
int getDlgCtrlID(HWND window);
// EnableWindow: nonzero when the window was disabled before.
BOOL enableWindow(HWND window, BOOL enable);
BOOL isWindowEnabled(HWND window);
// ShowWindow: nonzero when the window was visible before.
BOOL showWindow(HWND window, int command);
BOOL isWindowVisible(HWND window);
BOOL isWindow(HWND window);
// SetWindowLongPtr/GetWindowLongPtr for GWL_USERDATA; other indexes give 0
// and ERROR_INVALID_PARAMETER (ERROR_INVALID_HANDLE for no such window).
LONG_PTR setWindowLongPtr(HWND window, int index, LONG_PTR value);
LONG_PTR getWindowLongPtr(HWND window, int index);
BOOL setWindowText(HWND window, const char* text);
std::string windowText(HWND window);
BOOL destroyWindow(HWND window);

// Only the system's cursors (null instance) are known.
HCURSOR loadCursor(HINSTANCE instance, ResourceId cursor);
// SetCursor: the previous cursor.
HCURSOR setCursor(HCURSOR cursor);
ResourceId cursorId(HCURSOR cursor);

// SendMessage to a dialog: its dialog procedure's answer (0 without one).
LRESULT sendMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace platform::win
