// The screen of the machine as a program asks for it (GetDeviceCaps with
// BITSPIXEL on the screen's device context).
#pragma once

namespace platform::win {

class MachineConfig;

// Bits per pixel of the screen. The machine may name its own screen depth in
// "[display] bits_per_pixel" (1 to 32); otherwise the depth of the host's
// screen, which the caller reads from its window system, counts, and 32
// when the caller has none (0). A bad value in the description is reported
// on stderr and the host's depth counts.
int displayBitsPerPixel(const MachineConfig& config, int hostDepth);

}  // namespace platform::win
