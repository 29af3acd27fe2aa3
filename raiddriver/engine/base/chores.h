// The per-adapter chore bits (blChoresToDo) and the per-device flag bits
// (blDiskFlag) that the configuration reads and writes, the chore scan and
// the state transitions share.
#pragma once

#include "platform/scsiport/miniport.h"

namespace kalvport {

// blChoresToDo
inline constexpr UCHAR kChoreDiskChanges = 0x01;  // disk losses or returns wait (disk state bits 6, 7)
inline constexpr UCHAR kChoreEvaluate = 0x02;     // evaluate the arrays once the configuration is read
inline constexpr UCHAR kChoreWrite = 0x04;        // write the configuration blocks
inline constexpr UCHAR kChoreRebuildSearch = 0x08;
inline constexpr UCHAR kChoreWriting = 0x10;      // a configuration read or write runs
inline constexpr UCHAR kChoreNewDisk = 0x20;      // a newly attached disk waits for its block

// blDiskFlag, by device code
// A device's code: its place in blDiskFlag and the other tables of two
// devices a channel.
inline UCHAR deviceCode(UCHAR channel, UCHAR device) { return UCHAR((channel & 7) * 2 + (device & 1)); }
inline constexpr UCHAR kDiskPresent = 0x01;
inline constexpr UCHAR kDiskBlockInvalid = 0x02;  // the next write builds a fresh block
inline constexpr UCHAR kDiskSmartLogged = 0x04;   // its SMART threshold has been logged
inline constexpr UCHAR kDiskAttached = 0x08;      // newly attached: the next write re-initialises its block
inline constexpr UCHAR kDiskLeftArray = 0x20;     // left a deleted array: a fresh block around its serial
// On a channel's device 0: one of the channel's tasks is out with the
// controller, so the next one queues.
inline constexpr UCHAR kChannelBusy = 0x80;

}  // namespace kalvport
