// The enclosures as the management program sees them: the periodic health
// check of a controller's enclosures with its alarms and LEDs, and the
// enclosure records it reads (ENCLOSURE_INFO per channel, and the older
// per-position table).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// Limits of the health check: temperatures in half degrees (bit 0 not
// counted), fans in rpm, supplies in mV (inclusive).
inline constexpr SHORT kHotHalfDegrees = 104;
inline constexpr ULONG kSlowFanRpm = 2500;
inline constexpr ULONG k5VLow = 4750, k5VHigh = 5250;
inline constexpr ULONG k12VLow = 11040, k12VHigh = 12960;

// Every channel of the controller with an enclosure whose status reads:
// its record refreshed, a 0x401 record, then its four groups (temperatures,
// fans, 5 V, 12 V) against the limits, an alarm for a group out of them
// (once until it is back in), and its LEDs. A four-bay enclosure with a
// monitor chip lights its global LED and ends the check of the controller.
void CheckEnclosureStatus(Engine& e, UCHAR adapter);
// Refreshes the channel's ENCLOSURE_INFO from its enclosure record and
// status.
void CheckEnclosureIfDiskIdle(Engine& e, UCHAR channel);
// "For old": for the older per-position table of the management program.
// Refreshes the older table's position of (channel, device), which must be
// below 8 and 2.
void CheckEnclosureforold(Engine& e, UCHAR channel, UCHAR device);
// An item of that position: 0 the constant 18, 1 fan 1, 2 temperature 1,
// 3 the 5 V and 4 the 12 V reading (0xFFFFFFFF without an enclosure, and
// for fan 1 before the fans were seen running), 5 the record's flags as 12
// and 64; any other item answers the channel. 0 for a channel above 7 or a
// device above 1.
ULONG GetEnclosureStatusbychannel(Engine& e, UCHAR item, UCHAR channel, UCHAR device);

}  // namespace kalvport
