// A request of the engine: every operating-system request that start I/O
// accepts (in one of the adapter's 16 request slots) and every request the
// driver makes for itself (pool 10).
#pragma once

#include "platform/scsiport/miniport.h"
#include "raiddriver/engine/pool_element.h"

namespace kalvport {

struct HW_DEVICE_EXTENSION;
struct SEQ_STEP;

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
  PUCHAR mapArea;
  POOL_HDR* workRecord;
  SEQ_STEP* steps;
  POOL_HDR* resources[kResourceKinds];
  ULONG passLba;
  USHORT passSectors;
  UCHAR lockWaitMark;
  UCHAR parityMark;
  PSCSI_REQUEST_BLOCK srb;
  ULONG bufferTaskFlags;
  PVOID bufferTaskLink;
  PSCSI_REQUEST_BLOCK ownerSrb;  // in a request slot: the request that holds it; null = free
};

inline constexpr UCHAR kReqInternal = 0x01;
inline constexpr UCHAR kReqOwnSgList = 0x02;
inline constexpr UCHAR kReqPartial = 0x04;

}  // namespace kalvport
