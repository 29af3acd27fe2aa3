// Windows-shaped scalar and handle types, as the tools use them.
// Sizes are those of the 32-bit system the tools were written for: a DWORD is
// 32 bits, a LONG is 32 bits even on this 64-bit build.
#pragma once

#include <cstdint>

namespace platform::win {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using BOOL = std::int32_t;
using REGSAM = std::uint32_t;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;

// The longest path the tools' fixed buffers hold, terminator included.
inline constexpr DWORD MAX_PATH = 260;

// Opaque handles. A handle is a token of the layer that made it, never a
// pointer into its memory.
struct HandleTag;
using HANDLE = HandleTag*;
struct HKeyTag;
using HKEY = HKeyTag*;

inline HANDLE handleFromToken(std::uintptr_t token) { return reinterpret_cast<HANDLE>(token); }
inline std::uintptr_t tokenFromHandle(HANDLE h) { return reinterpret_cast<std::uintptr_t>(h); }
inline HANDLE invalidHandleValue() { return handleFromToken(~std::uintptr_t{0}); }
#define INVALID_HANDLE_VALUE (::platform::win::invalidHandleValue())

}  // namespace platform::win
