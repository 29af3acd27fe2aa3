// A request of the engine: every operating-system request that start I/O
// accepts (in one of the adapter's 16 request slots) and every request the
// driver makes for itself (pool 10).
#pragma once

#include "platform/scsiport/miniport.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/base/pool_element.h"

namespace kalvport {

struct HW_DEVICE_EXTENSION;
struct SEQ_STEP;
struct WORK_RECORD;

inline constexpr unsigned kResourceKinds = 10;

struct REQ {
  POOL_HDR hdr;          // link: parked queue, request pool
  UCHAR flags;           // kReq*
  UCHAR srbStatus;       // what to report
  UCHAR scsiStatus;      // 0 good, 2 check condition, 8 busy, 0x80 waiting for a range lock, 0x22 terminated
  UCHAR arrayIndex;      // adapter x 4 + target (0-7); 8 addresses no array
  UCHAR lun;
  UCHAR sgCount;         // entries left in the scatter/gather list
  UCHAR senseLength;
  ULONG transferLength;  // bytes still to transfer
  PUCHAR data;           // what is still to transfer
  PUCHAR sgList;         // {32-bit physical, 32-bit length} entries
  PUCHAR senseBuffer;
  UCHAR cdb[12];
  HW_DEVICE_EXTENSION* deviceExtension;
  REQ* waiter;           // the next request waiting for a range this one holds
  PUCHAR mapArea;        // also the top of the stack of one-entry PRD lists
  WORK_RECORD* workRecord;
  SEQ_STEP* steps;
  POOL_HDR* resources[kResourceKinds];
  ULONG passLba;
  USHORT passSectors;
  UCHAR lockWaitMark;
  UCHAR parityMark;      // the recovery flag: the next mapping keeps the forced members
  UCHAR forcedMembers[2];  // the parity members forced while the flag is set (read, write)
  PSCSI_REQUEST_BLOCK srb;
  ULONG bufferTaskFlags;
  PVOID bufferTaskLink;
  PSCSI_REQUEST_BLOCK ownerSrb;  // in a request slot: the request that holds it; null = free
  // Kept by the request core: the adapter whose pools lend the request its
  // resources (its slot's or its pool's, whatever array it names later);
  // how often it was restarted on fresh tasks; whether its CDB is in the
  // engine's byte order (so that a restore reverses only what was turned).
  UCHAR adapter;
  UCHAR restarts;
  UCHAR cdbSwapped;
  UCHAR moved;            // in a slot: its request has been taken over by another slot
  // A control request the management interface sent through the engine: what
  // its return still has to do (kControl*), and the array it is about.
  UCHAR controlStage;
  UCHAR controlArray;
  PUCHAR mapStart;        // where the map area begins (the first PRD list pushed)
};

inline constexpr UCHAR kReqInternal = 0x01;
inline constexpr UCHAR kReqOwnSgList = 0x02;
inline constexpr UCHAR kReqPartial = 0x04;
inline constexpr UCHAR kReqTaskFlag = 0x08;    // its disk tasks get flag bit 6
inline constexpr UCHAR kReqConversion = 0x10;
inline constexpr UCHAR kReqQuietFlush = 0x20;  // the flush before a quiet array's mark is cleared
inline constexpr UCHAR kReqSmart = 0x40;

// A request of the configuration read or write (CDB E0 01): its tasks go
// first on their channels.
inline bool isConfigurationRequest(const REQ* r) {
  return r && r->cdb[0] == kOpArrayRequest && r->cdb[1] == kArraySaveConfig;
}
// A pass of a rebuild, a clear or a check (array request 8 or 9, E0 08 or E0 09).
inline bool isChoreCommand(const REQ* r) {
  return r->cdb[0] == kOpArrayRequest && (r->cdb[1] == kArrayRebuild || r->cdb[1] == kArrayCheck);
}

inline constexpr UCHAR kScsiBusy = 0x08;
inline constexpr UCHAR kScsiWaitingForLock = 0x80;

}  // namespace kalvport
