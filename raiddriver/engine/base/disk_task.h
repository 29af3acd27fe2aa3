// A disk task: one ATA command for one disk, the unit the engine hands to
// the controller layer (pool 2).
#pragma once

#include "raiddriver/engine/base/pool_element.h"

namespace kalvport {

struct SEQ_STEP;

struct DISK_TASK {
  POOL_HDR hdr;        // link in a step's list or a channel queue; marker; resource link
  UCHAR channel;       // 0-7 (adapter x 4 + channel)
  UCHAR device;        // 0 or 1
  UCHAR status;        // the result (kTask*)
  SEQ_STEP* step;      // the step that dispatched it
  ULONG prdPhysical;   // its PRD list
  PUCHAR prdVirtual;
  ULONG lba;           // after a completion that reads registers back: the returned LBA
  UCHAR feature;
  UCHAR sectorCount;   // 0 means 256
  UCHAR command;
  UCHAR state;         // 0xFE generated, 0xFD issued, then the drive's status register
  UCHAR error;         // the drive's error register after completion
  USHORT words;        // sectors x 256
  UCHAR flags;         // bit 3 data phase, bit 2 disk to memory, bits 0-1 media command, bit 6 from the request
  UCHAR taskClass;
  UCHAR recovery[2];
};

inline constexpr UCHAR kTaskFlagToMemory = 0x04;
inline constexpr UCHAR kTaskFlagDataPhase = 0x08;

inline constexpr UCHAR kTaskStateGenerated = 0xFE;
inline constexpr UCHAR kTaskStateIssued = 0xFD;
inline constexpr UCHAR kTaskStateReturned = 0x50;

inline constexpr UCHAR kTaskDone = 4;
inline constexpr UCHAR kTaskFlushed = 3;
inline constexpr UCHAR kTaskTimedOut = 0x80;
inline constexpr UCHAR kTaskMediumError = 8;
inline constexpr UCHAR kTaskDeviceError = 9;
inline constexpr UCHAR kTaskAbsent = 0xFE;
inline constexpr UCHAR kTaskOtherFailure = 0xFD;

}  // namespace kalvport
