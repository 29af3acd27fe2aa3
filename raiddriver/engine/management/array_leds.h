// The LEDs of the bays that hold an array's disks, and of one disk's bay:
// LED requests of the controller layer (first byte, second byte, kind),
// sent only to a channel whose device 0 sits in an enclosure.
#pragma once

#include <array>
#include <initializer_list>

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

using LedRequest = std::array<UCHAR, 3>;
// Status colours 2, 3 and 4 of the bay (kind 2), its activity LED in modes
// 0 and 1 (kind 1); 0xFF leaves a part as it is.
inline constexpr LedRequest kLedStatus2{2, 0xFF, 2};
inline constexpr LedRequest kLedStatus3{3, 0xFF, 2};
inline constexpr LedRequest kLedStatus4{4, 0xFF, 2};
inline constexpr LedRequest kLedActivity0{0, 0xFF, 1};
inline constexpr LedRequest kLedActivity1{1, 0xFF, 1};

// Whether the channel's enclosure record names an enclosure.
bool channelHasEnclosure(Engine& e, UCHAR channel);

// TRUE when the disk at the device code belongs to the array.
BOOLEAN isArrayMember(Engine& e, UCHAR array, UCHAR deviceCode);
// The LEDs of the array's bays, from its status word: healthy and idle,
// not functional, or busy (a member being rebuilt shows colour 4, the
// others colour 3). Nothing for an array that does not exist.
void setArrayLed(Engine& e, UCHAR array);
// The requests to the bay of the disk index, when it is device 0 of a
// channel with an enclosure.
void diskLed(Engine& e, UCHAR disk, std::initializer_list<LedRequest> requests);

}  // namespace kalvport
