/*
 * Holds one screen format for the process, made on first use and swapped by the scoped setter.
 */
#include "platform/gdi/display.h"

namespace platform::gdi {

namespace {
ScreenFormat& current() {
  static ScreenFormat format;
  return format;
}
}  // namespace

const ScreenFormat& screenFormat() { return current(); }

// The old format is saved before the body overwrites it, so nested scopes must end in reverse
// order.
ScopedScreenFormat::ScopedScreenFormat(const ScreenFormat& format) : previous_(current()) { current() = format; }
ScopedScreenFormat::~ScopedScreenFormat() { current() = previous_; }

}  // namespace platform::gdi
