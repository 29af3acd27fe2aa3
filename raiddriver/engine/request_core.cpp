/*
 * Carries an operating-system request through its slot: blFindResource claims one, RaidSendCommand
 * fills it and submits it, and RAID_Return copies the result into the SRB, frees the slot and
 * completes the SRB to the port driver. A slot is taken while its ownerSrb is set, and slotsInUse
 * counts the taken ones per adapter. ClearReq ends parked requests through the same return path,
 * and interimSubmitRAID answers without any array.
 */
#include "raiddriver/engine/request_core.h"

#include <algorithm>
#include <cstring>

#include "raiddriver/engine/pending_calls.h"
#include "raiddriver/engine/pools.h"
#include "raiddriver/engine/queues.h"
#include "raiddriver/engine/sg_entry.h"
#include "raiddriver/miniport/services.h"
#include "raiddriver/scsi/inquiry_data.h"
#include "raiddriver/scsi/sense.h"

namespace kalvport {

ULONG& slotsInUse(Engine& e, UCHAR adapter) { return adapter == 0 ? e.lTaskCount : e.lSecondTaskCount; }

namespace {
// Capped at kMaxThreads, so the slot scan, the full test and RAID_Return's range check share one
// bound.
unsigned slotCount(const Engine& e) { return std::min<unsigned>(e.MAX_CONCURRENT_THREAD, kMaxThreads); }
}  // namespace

BOOLEAN blFindResource(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, USHORT* slot) {
  UCHAR a = UCHAR(ext->AdapterNumber);
  ULONG& used = slotsInUse(e, a);
  if (used >= slotCount(e)) return FALSE;
  for (unsigned i = 0; i < slotCount(e); ++i) {
    REQ& r = ext->Req[i];
    if (r.ownerSrb) continue;
    r.ownerSrb = srb;
    r.bufferTaskLink = nullptr;
    r.deviceExtension = ext;
    ++used;
    *slot = USHORT(i);
    return TRUE;
  }
  return FALSE;
}

void ConvertRaidREQ(Engine&, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, REQ* r) {
  r->hdr.link = nullptr;
  r->flags = 0;
  r->scsiStatus = 0;
  r->srbStatus = SRB_STATUS_SUCCESS;
  // Adapter 1, target 2 gives array index 6.
  r->arrayIndex = UCHAR(ext->AdapterNumber * 4 + srb->TargetId);
  r->lun = srb->Lun;
  r->data = static_cast<PUCHAR>(srb->DataBuffer);
  r->senseLength = srb->SenseInfoBufferLength;
  r->senseBuffer = static_cast<PUCHAR>(srb->SenseInfoBuffer);
  r->transferLength = srb->DataTransferLength;
  std::memcpy(r->cdb, srb->Cdb, sizeof r->cdb);
  r->sgList = static_cast<PUCHAR>(srb->SrbExtension);
  // Stays zero unless RaidSendCommand has PrepareSG build the list, which it does for READ(10) and
  // WRITE(10).
  r->sgCount = 0;
  r->waiter = nullptr;
  r->lockWaitMark = 0;
  r->srb = srb;
  // Must follow the CDB copy: both functions are turned into SYNCHRONIZE CACHE(10), whatever the
  // SRB's CDB held.
  if (srb->Function == SRB_FUNCTION_SHUTDOWN || srb->Function == SRB_FUNCTION_FLUSH) r->cdb[0] = 0x35;
}

UCHAR RaidSendCommand(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, USHORT slot) {
  REQ* r = &ext->Req[slot];
  ConvertRaidREQ(e, ext, srb, r);
  if (r->cdb[0] == 0x28 || r->cdb[0] == 0x2A) PrepareSG(e, ext, r, srb);
  SubmitRAID(e, r);
  return srb->SrbStatus;
}

void RAID_Return(Engine& e, REQ* r) {
  e.SystemFlag |= 0x02;
  HW_DEVICE_EXTENSION* ext = r->deviceExtension;
  // A request outside this adapter's slots, such as one of the driver's own, or a slot nobody
  // holds has no SRB to complete.
  if (!ext || r < ext->Req || r >= ext->Req + slotCount(e) || !r->ownerSrb) return;
  PSCSI_REQUEST_BLOCK srb = r->ownerSrb;
  UCHAR a = UCHAR(ext->AdapterNumber);
  srb->SrbStatus = r->srbStatus;
  if (r->cdb[0] == 0x12 && r->srbStatus == SRB_STATUS_SUCCESS) {
    e.Device_Inquiry_Success[a] = 1;
    setArrayLed(e, r->arrayIndex);
    ULONG status = GetArrayStatus(e, r->arrayIndex);
    if (status & 0x203) e.RebulidFlag[a] = r->arrayIndex;
  }
  srb->ScsiStatus = r->scsiStatus;
  if (srb->Function == SRB_FUNCTION_IO_CONTROL) SRB_IO_CONTROL_Callback(e, r);
  ULONG& used = slotsInUse(e, a);
  // Read before the count drops: blFindResource refuses at the limit, so with 16 slots only the
  // step from 16 to 15 asks the port driver for another request.
  bool wasFull = used >= slotCount(e);
  if (used) --used;
  if (srb->SrbStatus == SRB_STATUS_PENDING) return;
  r->ownerSrb = nullptr;
  if (wasFull) ScsiPortNotification(NextLuRequest, ext, srb->PathId, srb->TargetId, srb->Lun);
  // The number in the SRB extension, not ext, selects the device extension that completes. It is
  // read first because the SRB goes back to the port driver with RequestComplete.
  ULONG number = readLe32(static_cast<PUCHAR>(srb->SrbExtension) + kSrbExtensionAdapterOffset);
  ScsiPortNotification(RequestComplete, number == 0 ? e.FirstDeviceExtension : e.SecondDeviceExtension, srb);
}

void ClearReq(Engine& e, UCHAR a) {
  POOL_HDR* kept = nullptr;
  POOL_HDR** tail = &kept;
  while (POOL_HDR* h = p_GetFromQ_Top(e, kQueueParked, a)) {
    REQ* r = recordOf<REQ>(h);
    if (AdapterofReq(e, r) != a) {
      *tail = h;
      // Requests of another adapter are set aside in their order; the pop cleared the link, so the
      // kept list stays terminated.
      tail = &h->link;
      continue;
    }
    LoadStatus(r, kSenseBusReset);
    // Waiters that this release moves to the parked queue are met by the same loop. RAID_Return
    // comes last, since it gives up the slot.
    ReleaseAllResources(e, r);
    RAID_Return(e, r);
  }
  // The loop ends only on an empty queue, so storing the kept list over the head drops nothing.
  queueHead(e, kQueueParked, a) = kept;
}

BOOLEAN bInitRAID(Engine& e, UCHAR, ULONG physicalPool, PUCHAR virtualPool, ULONG physicalSize, ULONG virtualSize,
                  UCHAR a) {
  e.g_AdapterId = a;
  e.IsCardInitialize[a] = 1;
  InitGlobal(e, physicalPool, virtualPool, physicalSize, virtualSize, a);
  e.wInaccessableBufferAddress[a] = p_P2V(e, e.wInaccessablePhysical[a]);
  InitChannel(e, 0, 0xFF, a);
  CreateEnginePools(e, a);
  e.later.StartSecondTick(a);
  e.later.InitConfigData(a);
  return FALSE;
}

void interimSubmitRAID(Engine& e, REQ* r) {
  UCHAR a = UCHAR(r->arrayIndex / 4);
  // The bound comes before the table lookup: array index 8, which addresses no array, gives
  // adapter 2.
  bool pseudo = a < kAdapters && e.IsCardInitialize[a] && r->cdb[0] == 0x12 && r->arrayIndex == 0 && r->lun == 0 &&
                e.EnPseudoAry;
  if (!pseudo) {
    LoadStatus(r, kSenseNoArray);
    RAID_Return(e, r);
    return;
  }
  if (r->cdb[1] & 1) {  // vital product data: the pseudo device has no members to describe
    LoadStatus(r, kSenseInvalidField);
    RAID_Return(e, r);
    return;
  }
  // The pseudo device: every present disk's block counts as not valid.
  for (UCHAR& flag : e.blDiskFlag) {
    if (flag & 1) flag |= 2;
  }
  // A copy, so the shared page keeps its own product name.
  std::array<UCHAR, kInquiryBytes> page = bStandardInquiryPage;
  page[kProductOffset] = '0';
  std::memcpy(page.data() + kProductOffset + 1, kPseudoProductName, 15);
  // The shortest of the CDB's allocation length, the page and the caller's buffer; zero copies
  // nothing and still succeeds.
  std::size_t n = std::min<std::size_t>({r->cdb[4], kInquiryBytes, r->transferLength});
  if (n > 4) page[4] = UCHAR(n - 4);
  if (r->data && n) std::memcpy(r->data, page.data(), n);
  LoadStatus(r, kSenseSuccess);
  RAID_Return(e, r);
}

}  // namespace kalvport
