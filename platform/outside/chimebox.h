// Chimebox, the outside sound library, as the front end binds it: the one
// export "Chimebox" (name, milliseconds, flag) plays the named sound of its
// vocabulary for about that long; the front end always passes flag 1.
//
// This stand-in has no sound device to play on: it records each request, one
// line "name<TAB>ms<TAB>flag", in "state/sounds.log" of the machine the
// process runs on, and is otherwise silent.
#pragma once

namespace platform::outside {

using ChimeboxFn = int (*)(const char* name, int milliseconds, int flag);

inline constexpr const char* kChimeboxFile = "chimebox.dll";
inline constexpr const char* kChimeboxExport = "Chimebox";
inline constexpr const char* kSoundLogFile = "sounds.log";

}  // namespace platform::outside
