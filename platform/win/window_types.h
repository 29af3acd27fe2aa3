// Window-shaped types and constants, as the shell entry points and the
// dialogs they create use them. Handles are tokens of the layer that made
// them, never pointers into its memory.
#pragma once

#include <cstdint>

#include "platform/win/types.h"

namespace platform::win {

struct HWndTag;
using HWND = HWndTag*;
struct HInstanceTag;
using HINSTANCE = HInstanceTag*;
struct HCursorTag;
using HCURSOR = HCursorTag*;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using INT_PTR = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;

inline WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
inline WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
inline WPARAM MAKEWPARAM(WORD lo, WORD hi) { return static_cast<WPARAM>(lo) | (static_cast<WPARAM>(hi) << 16); }

// A resource named by number ("MAKEINTRESOURCE(101)") is carried as that
// number; names are not used by the tools.
using ResourceId = WORD;

inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr WORD BN_CLICKED = 0;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

inline constexpr int GWL_USERDATA = -21;

// The system's cursors, by their resource numbers.
inline constexpr ResourceId IDC_ARROW = 32512;
inline constexpr ResourceId IDC_WAIT = 32514;

// The class of dialog boxes ("#32770", class atom 0x8002).
inline constexpr const char* kDialogClass = "#32770";
// The class the tools' own toolkit windows announce.
inline constexpr const char* kToolkitWindowClass = "QWidget";

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

}  // namespace platform::win
