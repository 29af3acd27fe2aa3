// How the cable tester is started, and how other programs find it. The shell
// entry points start "LPXWin.exe" with no command line and its own folder as
// the working directory, and find a running tester by its caption.
#pragma once

namespace lpx {

inline constexpr const char* kProgramFile = "LPXWin.exe";
// The test page's caption. It is never translated: the property page finds
// a running tester by exactly this top-level window title, and a translated
// caption would make it start a second copy.
inline constexpr const char* kTesterCaption = "LPX Tester";
// The caption of every message box of the tester.
inline constexpr const char* kMessageCaption = "LPX-Tester";
inline constexpr const char* kVersion = "1.03";
// The translation file's base name: "tt2_" + the locale name.
inline constexpr const char* kTranslationBase = "tt2_";

}  // namespace lpx
