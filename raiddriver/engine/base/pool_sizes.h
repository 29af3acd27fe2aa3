// The one configuration of the engine's pools: queue numbers, element sizes
// and counts as functions of the request-slot count T. The memory sizes the
// driver asks for are computed from it (GetMemorySize), and the free lists
// are carved from it (InitRAID_EngineData); nothing is allocated later.
#pragma once

#include <cstddef>

#include "raiddriver/engine/base/disk_task.h"
#include "raiddriver/engine/base/engine_event.h"
#include "raiddriver/engine/base/log_record.h"
#include "raiddriver/engine/base/range_lock.h"
#include "raiddriver/engine/base/req.h"
#include "raiddriver/engine/base/seq_step.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/base/stream_map.h"
#include "raiddriver/engine/base/work_record.h"
#include "raiddriver/engine/base/xor_request.h"

namespace kalvport {

// Queue numbers (a queue's head is p_QueueHead[queue x 2 + adapter]).
inline constexpr unsigned kQueueWork = 0;         // request work elements (physical)
inline constexpr unsigned kQueueData = 1;         // data buffers of internal requests (physical)
inline constexpr unsigned kQueueTasks = 2;        // disk tasks
inline constexpr unsigned kQueueWorkRecords = 5;  // request work records
inline constexpr unsigned kQueueReadBuffers = 6;  // parity read buffers (physical)
inline constexpr unsigned kQueueParityBuffers = 7;  // parity buffers (physical)
inline constexpr unsigned kQueueAuxBuffers = 8;   // reconstruction buffers (physical)
inline constexpr unsigned kQueueRequests = 10;    // internal requests
inline constexpr unsigned kQueueEvents = 11;      // engine events
inline constexpr unsigned kQueueLog = 12;         // event-log records
inline constexpr unsigned kQueueChore = 13;       // the chore transfer buffer (physical)
inline constexpr unsigned kQueueParked = 14;      // parked requests
inline constexpr unsigned kQueueXor = 15;         // compare and XOR request records
inline constexpr unsigned kQueueChannel0 = 16;    // 16 + channel: tasks waiting for their channel
inline constexpr unsigned kQueueCount = kQueueChannel0 + 8;

inline constexpr unsigned kMaxThreads = 16;  // the request slots of an adapter (T)
inline constexpr unsigned kAdapters = 2;

// Elements hold native pointers: their starts stay 8-byte aligned.
inline constexpr std::size_t kPoolAlignment = 8;
constexpr std::size_t alignUp(std::size_t n, std::size_t a = kPoolAlignment) { return (n + a - 1) / a * a; }

// The request work element: behind its header a one-entry scatter/gather
// list, room for 20 steps (an internal request; an operating-system request
// uses 10) and the map area. The map area holds the largest map of a request
// touching eight members; the layout code checks its own maps against it.
inline constexpr unsigned kOsRequestSteps = 10;
inline constexpr unsigned kInternalRequestSteps = 20;
inline constexpr std::size_t kMapAreaBytes = 4608;
static_assert(kMapAreaBytes >= sizeof(STREAM_MAP));
inline constexpr std::size_t kWorkElementPayload = kSgEntryBytes + kInternalRequestSteps * sizeof(SEQ_STEP) + kMapAreaBytes;

inline constexpr std::size_t kInternalDataBytes = 4352;     // an internal request's data buffer
inline constexpr std::size_t kChoreBufferBytes = 0x80000;   // a chore's transfer: 8 members of 128 sectors
inline constexpr std::size_t kReadBufferBytes = 0x80000;    // a parity request's read buffer
inline constexpr std::size_t kParityBufferBytes = 0x40000;  // a parity request's parity buffer
inline constexpr std::size_t kAuxBufferBytes = 0x80000;     // a reconstruction's source buffer
inline constexpr unsigned kMaxBlockSectors = 128;

// The bytes one element of each kind takes in its pool.
constexpr std::size_t plainElement(std::size_t payloadBytes) { return alignUp(sizeof(POOL_HDR) + payloadBytes); }
template <typename T>
constexpr std::size_t recordElement() {
  return alignUp(sizeof(T));
}

// How many elements of a kind an adapter gets: the large column with the
// full physical pool, the small one with the fallback size.
struct PoolCounts {
  unsigned large;
  unsigned small;
};
constexpr PoolCounts workCount(unsigned t) { return {2 * t + 2, 4}; }
inline constexpr PoolCounts kDataCount{6, 2};
inline constexpr PoolCounts kChoreCount{1, 0};
inline constexpr PoolCounts kReadBufferCount{2, 1};
inline constexpr PoolCounts kParityBufferCount{2, 1};
inline constexpr PoolCounts kAuxBufferCount{2, 1};
constexpr unsigned taskCount(unsigned t) { return 8 * t + 4; }
constexpr unsigned workRecordCount(unsigned t) { return 8 * t + 2; }
constexpr unsigned requestCount(unsigned t) { return 8 * t + 6; }
inline constexpr unsigned kEventCount = 8;
inline constexpr unsigned kLogCount = 20;
inline constexpr unsigned kXorCount = 8;
constexpr unsigned lockCount(unsigned t) { return 4 * t + 2; }

// The range-lock records of both adapters, in a static area.
inline constexpr std::size_t kNvmBytesPerAdapter = alignUp(recordElement<RANGE_LOCK>() * lockCount(kMaxThreads), 64);
inline constexpr std::size_t kNvmBufferBytes = kNvmBytesPerAdapter * kAdapters;

inline constexpr std::size_t kVirtualPoolMargin = 256;

}  // namespace kalvport
