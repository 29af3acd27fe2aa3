// The engine's configuration state in memory: the array table, the
// conversion-target table and the disk table, shared by both controllers,
// with the device flags beside them. Configuration/ owns them (below).
// These records never cross a boundary as they stand: the configuration
// block on the disks stores a part of them through its own codec.
//
// Where this differs from the engine's first design: the tables are typed records (their sizes
// kept, 136 bytes an ARY_DEF and 24 a BLK_DISK), not byte layouts read at offsets; what crosses a
// boundary goes through a codec (lun_def.h and config_block.h for the disks, the management
// interface's own encoding of its array table); a member whose disk is not found names no disk
// (16), never the disk 0 of its stored form (config_read.h). The state of the writes outstanding
// and of the resynchronisation (write_marks.h), which the first design did not have, is a record
// of its own (WriteMarkState, engine.h), the chore control the console leaves is the chores', and
// the disk positions the elevator works from are the disk tasks' (AdmissionState).
#pragma once

#include <array>

#include "platform/scsiport/miniport.h"

namespace kalvport {

// Array flags.
inline constexpr UCHAR kAryDefined = 0x01;
inline constexpr UCHAR kAryAccessible = 0x02;
inline constexpr UCHAR kAryGeometry = 0x04;
inline constexpr UCHAR kAryReady = 0x08;
inline constexpr UCHAR kAryDegraded = 0x10;
inline constexpr UCHAR kAryChanged = 0x20;
inline constexpr UCHAR kAryConverting = 0x40;
inline constexpr UCHAR kAryRounded = 0x80;

// Array modes.
inline constexpr UCHAR kModeStripe = 0;
inline constexpr UCHAR kModeMirror = 1;
inline constexpr UCHAR kModeParity = 2;        // parity on the last member
inline constexpr UCHAR kModeRotatingParity = 4;
inline constexpr UCHAR kModeSpan = 8;

// Member and disk state bits.
inline constexpr UCHAR kStateFound = 0x01;      // member: its disk found or assigned; disk: present
inline constexpr UCHAR kStateInService = 0x02;
inline constexpr UCHAR kStateMember = 0x04;     // disk: belongs to an array
inline constexpr UCHAR kStateInvalid = 0x20;    // contents not yet valid
inline constexpr UCHAR kStateLost = 0x40;       // disk: lost, awaiting processing
inline constexpr UCHAR kStateRecoverable = 0x40;  // member: missing, recoverable from redundancy
inline constexpr UCHAR kStateReturned = 0x80;   // disk: came back, awaiting processing

inline constexpr UCHAR kNoDisk = 16;
inline constexpr UCHAR kNoArray = 8;
inline constexpr ULONG kNoWatermark = 0xFFFFFFFF;

struct ARY_MEMBER {
  UCHAR state;
  UCHAR disk;     // index into blkDisk
  UCHAR channel;  // as recorded on disk
  UCHAR partner;  // mirror: the partner's disk index; otherwise the recorded device number
};

struct ARY_DEF {
  USHORT generation;
  UCHAR flags;
  UCHAR mode;
  UCHAR memberCount;
  UCHAR log2Block;
  UCHAR width;           // data members: the member count, or half of it for a mirror
  UCHAR index;
  ULONG capacity;        // sectors
  USHORT lastCylinder;   // translated geometry
  UCHAR lastHead;
  UCHAR sectorsPerTrack;
  UCHAR serial[8];
  ULONG watermark;       // progress of a rebuild (aryDef) or a conversion (aryDef1); kNoWatermark: none
  USHORT blockSize;      // sectors
  USHORT stripeSize;     // width x block size
  ARY_MEMBER members[8];
  char name[64];
  UCHAR clearState;      // kClearing; 0xFF a finished conversion target
  UCHAR reserved[7];
};
static_assert(sizeof(ARY_DEF) == 136);
// An array's clear state while its initial clear runs.
constexpr UCHAR kClearing = 1;

struct BLK_DISK {
  UCHAR state;
  UCHAR position;        // member index in its array
  UCHAR channel;
  UCHAR device;
  UCHAR serial[8];
  ULONG clearProgress;
  ULONG usable;          // usable sectors: the reserved-sector LBA
  ULONG watermark;       // member LBA up to which a rebuilt disk is valid; kNoWatermark: none
};
static_assert(sizeof(BLK_DISK) == 24);

// The tables, and the device flags beside them. They are configuration/'s: the
// engine holds them privately and every subject reads them through the const
// view Engine::tables; configuration/'s own sources write them through
// editTables (configuration/tables_edit.h), the other subjects through the
// routines of configuration/table_changes.h, each named for what it does.
struct ArrayTables {
  std::array<ARY_DEF, 8> aryDef{};
  std::array<ARY_DEF, 8> aryDef1{};  // conversion targets
  std::array<BLK_DISK, 17> blkDisk{};
  UCHAR bBlk = 0;  // the next free disk entry of a start read
  // By device code: bit 0 present, bit 1 block not valid; device 0's bit 7: channel busy.
  std::array<UCHAR, 16> blDiskFlag{};
};

}  // namespace kalvport
