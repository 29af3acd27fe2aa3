// What the write-back buffer manager asks of the engine above it. The
// manager knows a request only as a handle; the engine reads its command and
// buffer for the manager, builds the manager's own requests, takes requests
// in, completes them to the operating system and resets the adapter.
#pragma once

#include <cstddef>

#include "platform/scsiport/miniport.h"
#include "raiddriver/command_codes.h"

namespace kalvport {

// The commands that touch an array's sectors (isMediaCommand): READ(10) and
// WRITE(10) are cached; the others pass the manager uncached, after what they
// touch has been written back and let go.
inline bool pbmCached(UCHAR op) { return op == kOpRead10 || op == kOpWrite10; }
inline bool pbmMovesData(UCHAR op) { return op != kOpVerify; }

// Sector 0 of a dynamic disk: the type of its first partition entry. An
// array whose sector 0 says so stays written through.
inline constexpr std::size_t kPartitionTypeOffset = 0x1C2;
inline constexpr UCHAR kDynamicDiskType = 0x42;

// A request as the manager sees it.
struct PbmRequest {
  UCHAR opcode = 0;        // CDB byte 0
  ULONG lba = 0;           // the media command's first sector
  ULONG count = 0;         // and its sectors
  PUCHAR data = nullptr;   // the caller's buffer, as the processor addresses it
  ULONG bytes = 0;         // its length
  UCHAR srbStatus = 0;     // as the engine completed it
  UCHAR scsiStatus = 0;
  PVOID task = nullptr;    // the buffer-task link
};

// The manager's own READ(10) or WRITE(10).
struct PbmEngineRequest {
  UCHAR device = 0;        // array index 0-3
  bool write = false;
  ULONG lba = 0;
  ULONG count = 0;
  PUCHAR data = nullptr;   // the first byte it moves
  PUCHAR sgList = nullptr; // entries of {32-bit physical address, 32-bit length}
  UCHAR sgCount = 0;
  PVOID task = nullptr;    // the buffer task it carries
  ULONG taskFlags = 0;
};

class PbmServices {
 public:
  virtual PbmRequest PBM_ReadRequest(PVOID request) = 0;
  // Sets (or, with null, clears) the request's buffer-task link and flags:
  // the engine hands a request with a link back to the manager when it ends.
  virtual void PBM_LinkRequest(PVOID request, PVOID task, ULONG taskFlags) = 0;
  // Builds the request record in `room` (kPbmRequestRoom bytes, 8-byte
  // aligned) and answers its handle.
  virtual PVOID PBM_BuildRequest(PUCHAR room, const PbmEngineRequest& what) = 0;
  // The engine's entry.
  virtual void SubmitRAID(PVOID request) = 0;
  // Completes an operating-system request with the status given.
  virtual void RAID_Return(PVOID request, UCHAR srbStatus, UCHAR scsiStatus) = 0;
  virtual void ResetRaid(UCHAR adapter) = 0;
  // One descriptor {physical address, length} of pool memory; 1.
  virtual ULONG PBM_V2P(PVOID address, ULONG length, PUCHAR descriptor) = 0;

 protected:
  ~PbmServices() = default;
};

}  // namespace kalvport
