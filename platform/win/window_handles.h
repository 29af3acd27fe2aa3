// The window handles of this process. Every layer that makes windows (the
// message queue's receivers, the window table's records) takes its handles
// from here, so no two windows of a process ever share one, whichever layer
// made them. Handles are never reused.
#pragma once

#include "platform/win/window_types.h"

namespace platform::win {

HWND newWindowHandle();

}  // namespace platform::win
