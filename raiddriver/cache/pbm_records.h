// The write-back buffer manager's records. All of them live in the manager's
// contiguous pool, carved once at initialisation; they refer to each other by
// number (slot, block and task indexes), never by address, so that their
// sizes are the same on every build. Data blocks are 16 KB and hold 32
// sectors each; a sector always lies at the same place in its block (its
// number modulo 32), so chains can grow, shrink and change hands without
// moving data.
#pragma once

#include <cstddef>

#include "platform/scsiport/miniport.h"

namespace kalvport {

inline constexpr ULONG kPbmCacheSize = 0x900000;      // the pool asked for: 9 MB
inline constexpr ULONG kPbmPoolStep = 0x100000;       // a failed pool is asked for again 1 MB smaller
inline constexpr ULONG kPbmMinimumPool = 0x100000;    // below 1 MB the manager stays off
inline constexpr ULONG kPbmSlotUnit = 65696;          // 64 KB of data, a slot record and four block records
inline constexpr ULONG kPbmBlockBytes = 16384;
inline constexpr ULONG kPbmBlockSectors = 32;
inline constexpr ULONG kPbmSectorBytes = 512;
inline constexpr unsigned kPbmDevices = 4;            // arrays 0 to 3 of the one controller
inline constexpr unsigned kPbmOsCredits = 32;         // operating-system requests inside the manager
inline constexpr unsigned kPbmInputTasks = 32;
inline constexpr unsigned kPbmMaxSlots = 512;
inline constexpr unsigned kPbmMaxBlocks = 4096;
inline constexpr unsigned kPbmSlotsInUseLimit = 1024;
inline constexpr unsigned kPbmWalkLimit = 1024;       // slots one task's walk looks at
inline constexpr unsigned kPbmSgPieces = 32;
inline constexpr unsigned kPbmUltraLimit = 14;        // manager requests in the engine at once
inline constexpr unsigned kPbmPassLimit = 6;          // tasks passed over before the scan stops
inline constexpr unsigned kPbmBuckets = 16;
inline constexpr unsigned kPbmBucketThreshold = 32;   // the buckets serve a device above this many slots
inline constexpr ULONG kPbmFlushHoldOff = 60;         // timer calls without periodic flushes after a failure

inline constexpr UCHAR kPbmGood = 0x01;      // SRB status of a request served
inline constexpr UCHAR kPbmBusReset = 0x0E;  // SRB status of a request the manager dropped

inline constexpr USHORT kPbmNoSlot = 0xFFFF;
inline constexpr ULONG kPbmNone = 0xFFFFFFFF;  // no block, no task

// Slot state flags.
inline constexpr USHORT kSlotClean = 0x0002;        // the data equal the disk
inline constexpr USHORT kSlotWritten = 0x0004;      // holds data written by the host
inline constexpr USHORT kSlotFree = 0x0008;
inline constexpr USHORT kSlotNotIndexed = 0x0010;
inline constexpr USHORT kSlotPlaceholder = 0x0040;  // marks an uncached request, holds no data
inline constexpr USHORT kSlotDirty = 0x0080;        // host data not yet written back
inline constexpr USHORT kSlotFlushing = 0x0100;
inline constexpr USHORT kSlotCounted = 0x0200;      // counted by the flush strategy
inline constexpr USHORT kSlotNoData = 0x0800;       // no data range yet
inline constexpr USHORT kSlotWriteFailed = 0x2000;  // a write-back failed: still dirty after the others end
inline constexpr USHORT kSlotAdjusted = 0x4000;     // serves a range-adjusted read
inline constexpr USHORT kSlotRelease = 0x8000;      // to be written back and released
inline constexpr USHORT kSlotFreeFlags = kSlotFree | kSlotNotIndexed | kSlotNoData;  // 0x818

// Buffer task flags.
inline constexpr USHORT kTaskRead = 0x0002;
inline constexpr USHORT kTaskWrite = 0x0004;
inline constexpr USHORT kTaskPassThrough = 0x0040;  // not cached: the caller's request goes to the engine
inline constexpr USHORT kTaskInternal = 0x0080;     // read-ahead or write-back
inline constexpr USHORT kTaskFlush = 0x0100;
inline constexpr USHORT kTaskAdjusted = 0x4000;     // shortened or extended; only the caller's part is copied
inline constexpr USHORT kTaskRelease = 0x8000;      // a write-back that releases its slot afterwards
inline constexpr USHORT kTaskFlushWrite = kTaskWrite | kTaskInternal | kTaskFlush;  // 0x0184

struct PBM_SLOT {
  ULONG device;
  ULONG lastUse;      // pbm_timeStamp of its last use
  ULONG useCount;     // summed per device in lfuCount
  ULONG dataFirst;    // data range: the sectors read from disk or written by the host
  ULONG dataLast;
  ULONG coverFirst;   // covered range: the sectors its block chain covers
  ULONG coverLast;
  ULONG firstBlock;   // first block of its chain
  USHORT lruPrev, lruNext;  // towards the most and the least recently used
  USHORT lbaPrev, lbaNext;  // the device's sorted list
  USHORT slotNumber;
  USHORT flags;
  USHORT blockCount;
  USHORT busyCount;   // buffer tasks in flight on the slot
  USHORT bucket;
  UCHAR reserved[14];
};
static_assert(sizeof(PBM_SLOT) == 64);

struct PBM_BLOCK {
  ULONG prev, next;   // the slot's chain, or the free list
  ULONG used;         // sectors of the chain in the block
  ULONG skipped;      // sectors before them
  ULONG dataOffset;   // where its 16 KB lie in the pool
  ULONG reserved;
};
static_assert(sizeof(PBM_BLOCK) == 24);

// One piece of a task's data in the pool: an offset and a byte length.
struct PBM_SG {
  ULONG offset;
  ULONG bytes;
};

struct PBM_BUF_TASK {
  ULONG device;
  ULONG first;        // sectors
  ULONG count;
  PBM_SG sg[kPbmSgPieces];
  USHORT sgCount;
  USHORT flags;
  USHORT slot;        // kPbmNoSlot: none (also the search hint)
  USHORT reserved0;
  ULONG prev, next;   // queue links
  ULONG merged;       // a task chained to it in one engine request
  PVOID request;      // the caller's request, or null for an internal task
  ULONG inputTask;    // its input task while it is in the engine
  ULONG reserved1;
};
static_assert(sizeof(PBM_BUF_TASK) == 304);

struct PBM_DEVICE {
  ULONG capacity;     // sectors; 0: no array
  ULONG reserved;     // always 0
  ULONG blockSize;    // sectors
  ULONG flushUnit;    // sectors
  ULONG offset;       // 0
  UCHAR cacheOff;
  UCHAR writeThrough;
  UCHAR absent;
  UCHAR reserved1;
  ULONG dataStripe;   // width x block, or (width - 1) x block with parity
};
static_assert(sizeof(PBM_DEVICE) == 28);

// The input task: the manager's own READ(10) or WRITE(10) to the engine. Its
// bytes: a header (free-list link, its buffer task), the physical
// scatter/gather list, and the room in which the engine keeps the request
// record it builds from them.
inline constexpr std::size_t kPbmInputLinkOffset = 0;
inline constexpr std::size_t kPbmInputTaskOffset = 4;
inline constexpr std::size_t kPbmInputSgOffset = 8;
inline constexpr std::size_t kPbmInputSgBytes = kPbmSgPieces * 8;
inline constexpr std::size_t kPbmRequestRoomOffset = kPbmInputSgOffset + kPbmInputSgBytes;  // 264
inline constexpr std::size_t kPbmRequestRoom = 320;
inline constexpr std::size_t kPbmInputTaskBytes = kPbmRequestRoomOffset + kPbmRequestRoom;  // 584
static_assert(kPbmRequestRoomOffset % 8 == 0 && kPbmInputTaskBytes % 8 == 0);

// A free list or record pool carved from the pool.
struct PbmPool {
  ULONG head = kPbmNone;
  ULONG tail = kPbmNone;
  ULONG freeCount = 0;
  ULONG recordSize = 0;
  ULONG total = 0;
};

// A queue of buffer tasks. The new-task queue also keeps the position its
// scan resumes at and how many tasks the scan has passed over.
struct PbmTaskQueue {
  ULONG head = kPbmNone;
  ULONG tail = kPbmNone;
  ULONG count = 0;
  ULONG current = kPbmNone;
  ULONG skipped = 0;
};

struct PbmLruQueue {
  USHORT head = kPbmNoSlot;  // most recently used
  USHORT tail = kPbmNoSlot;  // least recently used
  ULONG count = 0;
};

// A device's slots sorted by their first covered sector.
struct PbmLbaQueue {
  USHORT head = kPbmNoSlot;
  USHORT tail = kPbmNoSlot;
  USHORT lastInserted = kPbmNoSlot;
  ULONG count = 0;
};

struct PbmBucket {
  USHORT first = kPbmNoSlot;
  USHORT count = 0;
  ULONG firstSector = 0;
};

struct PbmHashTable {
  PbmBucket buckets[kPbmBuckets];
  ULONG low = 0;   // lowest and highest first sector of the device's slots
  ULONG high = 0;
};

}  // namespace kalvport
