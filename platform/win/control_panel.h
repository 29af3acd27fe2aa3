// The Control Panel applet interface: the messages the Control Panel sends
// an applet library's CPlApplet export, and the record an applet fills in.
#pragma once

#include "platform/win/window_types.h"

namespace platform::win {

inline constexpr UINT CPL_INIT = 1;
inline constexpr UINT CPL_GETCOUNT = 2;
inline constexpr UINT CPL_INQUIRE = 3;
inline constexpr UINT CPL_SELECT = 4;
inline constexpr UINT CPL_DBLCLK = 5;
inline constexpr UINT CPL_STOP = 6;
inline constexpr UINT CPL_EXIT = 7;
inline constexpr UINT CPL_NEWINQUIRE = 8;

// What CPL_INQUIRE fills in: the applet's icon, name and description, as
// resource numbers of the applet library, and a value the Control Panel
// hands back with later messages.
struct CPLINFO {
  int idIcon = 0;
  int idName = 0;
  int idInfo = 0;
  LONG_PTR lData = 0;
};

using APPLET_PROC = LONG (*)(HWND, UINT, LPARAM, LPARAM);
inline constexpr const char* kAppletEntryName = "CPlApplet";

}  // namespace platform::win
