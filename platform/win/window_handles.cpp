#include "platform/win/window_handles.h"

#include <atomic>
#include <cstdint>

namespace platform::win {

HWND newWindowHandle() {
  // Multiples of four from 0x10000, as the system's own handles look.
  static std::atomic<std::uintptr_t> next{0x10000};
  return reinterpret_cast<HWND>(next.fetch_add(4));
}

}  // namespace platform::win
