// The disk-task generators: one ATA command for one disk, linked at the
// head of a dispatch step's list (whose count each raises). A generator
// that finds the task pool empty turns the step into a complete step with
// the request busy, so that it is parked and served again later.
//
// Where this differs from the engine's first design: the stripe and mirror map generators make no
// task of a descriptor of 0 sectors (a count the disk would take as 256), as only the parity one
// did; a mirror write whose sectors neither half takes (no half in service and valid for them)
// fails its step rather than being acknowledged unwritten; and the load balancing reads the sectors
// a resynchronisation has still to copy from the first member (write_marks.h).
#pragma once

#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/base/stream_map.h"

namespace kalvport {

inline constexpr UCHAR kTaskFlagsRead = 0x0F;
inline constexpr UCHAR kTaskFlagsWrite = 0x0B;
inline constexpr UCHAR kTaskFlagsNoData = 0x02;
inline constexpr UCHAR kTaskFlagFromRequest = 0x40;
inline constexpr UCHAR kTaskClassParityRead = 8;
// WRITE UNCORRECTABLE EXT with its pseudo-uncorrectable feature: the
// sectors fail reads with a medium error until they are written again.
inline constexpr UCHAR kUncorrectablePseudo = 0x55;

// "Generate disk access": a task (tk) from the pool.
// A task of the step's request's adapter; the caller registers it as the
// request's resource, or gives it back itself.
DISK_TASK* p_tkGenerateDiskAccess(Engine& e, SEQ_STEP* step, UCHAR channel, UCHAR device, UCHAR command,
                                  UCHAR flags, ULONG lba, USHORT sectors, PUCHAR prd);
// A task on `disk`, or on the member's disk when it is 16, over the member
// descriptor's extent; registered.
DISK_TASK* PrepareDiskAccess(Engine& e, SEQ_STEP* step, const ARY_MEMBER* member, UCHAR disk, UCHAR command,
                             UCHAR flags, const STREAM_DESC* desc);
// A task at (channel, device) over the descriptor's extent and PRD list,
// for a disk addressed directly rather than as a member; registered.
DISK_TASK* PrepareRawDiskAccess(Engine& e, SEQ_STEP* step, UCHAR channel, UCHAR device, UCHAR command, UCHAR flags,
                                const STREAM_DESC* desc);
// A parity read into a buffer descriptor's list; registered.
DISK_TASK* PrepareReadDiskTask(Engine& e, SEQ_STEP* step, UCHAR disk, const STREAM_DESC* buffer, USHORT sectors,
                               ULONG lba);
// SMART with the feature, LBA registers 0xC24F00, no data; registered.
DISK_TASK* PrepareSmartTask1(Engine& e, SEQ_STEP* step, UCHAR channel, UCHAR device, UCHAR feature);

// From a layout map, with the caller's command and flags. FALSE when the
// pool ran out (the step is then the request's busy end).
BOOLEAN GenTaskDirectlyFromMap(Engine& e, SEQ_STEP* step, const STREAM_MAP* map, const ARY_DEF* array, UCHAR command,
                               UCHAR flags);
// Each descriptor to a member and its mirror partner, each only while it is
// in service and valid at the descriptor's LBA. A descriptor that neither
// takes makes the step the request's end with a hardware error.
BOOLEAN GenDoubleTaskDirectlyFromMap(Engine& e, SEQ_STEP* step, const STREAM_MAP* map, const ARY_DEF* array,
                                     UCHAR command, UCHAR flags);
// Each descriptor to one half of the mirror, by validity and channel load.
BOOLEAN GenTaskDirectlyFromMapWithLoadBalancing(Engine& e, SEQ_STEP* step, const STREAM_MAP* map,
                                                const ARY_DEF* array, UCHAR command, UCHAR flags);
// The member of a load-balanced read: member A or its partner B.
UCHAR chooseMirrorHalf(Engine& e, const ARY_DEF* array, UCHAR a, ULONG lba, ULONG sectors);
// "Minimum in channel": the nearest waiting task, which the mirror's read balance weighs.
// The smallest distance from `lba` of a task waiting on the channel (0 when none waits).
ULONG MinInCh(Engine& e, UCHAR channel, ULONG lba);
// "RAID5": either parity layout, for commands that move no data (VERIFY, SEEK).
// Parity layouts: every descriptor but the missing member's and empty ones
// (a descriptor without data of more sectors than one task carries becomes
// consecutive tasks).
BOOLEAN GenRAID5TaskDirectlyFromMap(Engine& e, SEQ_STEP* step, const STREAM_MAP* map, const ARY_DEF* array,
                                    UCHAR command, UCHAR flags);

}  // namespace kalvport
