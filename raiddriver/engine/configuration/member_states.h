// The transitions of array members and their disks between good, being
// rebuilt, missing but recoverable and missing, and the chores they raise.
//
// Where this differs from the engine's first design: a lost parity member is recoverable only while
// every other member is in service and valid, where the first design looked only for another member
// under rebuild (a member already missing let the loss count as recoverable); and a member that was
// recoverable only through the one now lost (a mirror's partner, a parity array's other recoverable
// member) becomes missing too, so that no rebuild starts on an array that has lost its redundancy.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

inline constexpr UCHAR kSegmentLost = 0;
inline constexpr UCHAR kSegmentInService = 1;
inline constexpr UCHAR kSegmentRebuildStart = 2;
inline constexpr UCHAR kSegmentAdded = 6;

inline constexpr UCHAR kMemberGood = 0x07;
inline constexpr UCHAR kMemberRebuilding = 0x27;
inline constexpr UCHAR kMemberRecoverable = 0x60;
inline constexpr UCHAR kMemberMissing = 0x00;

// "Insert segment": a change of a member's state entered into the tables.
// Event 0 loss, 1 back in service, 2 rebuild start, 6 member added. A disk
// of 16 or more is none; a member of 8 is taken from the disk.
void InsertSegment(Engine& e, UCHAR array, UCHAR member, UCHAR disk, UCHAR event);
// The evaluation of every array's state from its members' (selector 0 the
// array table, else the conversion targets): its flags accessible, ready
// and degraded, a healthy array's watermark dropped, a degraded one's
// rebuild searched for, the degradation or loss logged.
void evaluateArrays(Engine& e, UCHAR selector);
// A configuration write for the adapter: at once, or after the running one.
void raiseConfigurationWrite(Engine& e, UCHAR adapter);

}  // namespace kalvport
