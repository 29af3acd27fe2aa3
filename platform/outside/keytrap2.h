// KEYTRAP2, the outside keyboard-hook library, as the front end binds it:
// "KeyboardHook_Start" (window, message) makes the library post `message` to
// `window` whenever a key is pressed, carrying the agreed pair of parameter
// values below; "KeyboardHook_Stop" ends that. The message tells only that a
// key was pressed: it carries no key code, and nothing is logged.
//
// This stand-in sees the key presses that reach the windows of the process
// that loaded it (the countdown window holds the keyboard focus while the
// hook runs); it never listens to the rest of the system.
#pragma once

#include "platform/win/window_types.h"

namespace platform::outside {

// The pair of values a hook message carries; the window checks both.
inline constexpr platform::win::WPARAM kKeyHookWParam = 0x4B54;
inline constexpr platform::win::LPARAM kKeyHookLParam = 0x0032;

using KeyboardHookStartFn = int (*)(platform::win::HWND window, platform::win::UINT message);
using KeyboardHookStopFn = int (*)();

inline constexpr const char* kKeyTrapFile = "KEYTRAP2.dll";
inline constexpr const char* kKeyboardHookStart = "KeyboardHook_Start";
inline constexpr const char* kKeyboardHookStop = "KeyboardHook_Stop";

}  // namespace platform::outside
