/*
 * Connects the write-back buffer manager with the engine: BufferCache serves the manager by
 * working on REQ records, and the Pbm functions pass the engine's events to it. PbmTakePool has to
 * run first, because it creates the manager; PbmStart then has the pool carved and, if the
 * configuration is already read, hands over the devices. Submissions enter through
 * PbmTakesRequest. A completion goes back to the manager only while bufferTaskLink is set, so that
 * field decides on whose behalf a request ends.
 */
#include "raiddriver/engine/requests/buffer_cache.h"

#include <new>

#include "raiddriver/byte_order.h"
#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/configuration/drive_status.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/requests/write_back_edit.h"

namespace kalvport {

namespace {

// The manager keeps the request records of its own reads and writes in its
// input tasks.
static_assert(sizeof(REQ) <= kPbmRequestRoom, "an engine request does not fit an input task");
// PBM_BuildRequest constructs a REQ directly in the manager's room, so a stricter alignment than 8
// must stop the build here.
static_assert(alignof(REQ) <= 8);

REQ* requestOf(PVOID p) { return static_cast<REQ*>(p); }

ULONG bigEndian32(const UCHAR* p) { return ULONG(p[0]) << 24 | ULONG(p[1]) << 16 | ULONG(p[2]) << 8 | p[3]; }

// The LBA and length of a media command, in whichever order the engine
// holds them at the moment.
void lbaAndCount(const REQ* r, ULONG& lba, ULONG& count) {
  if (r->cdb[0] == kOpRead6 || r->cdb[0] == kOpWrite6) {  // the 6-byte forms: 0 sectors is 256
    // The 6-byte form has a 21-bit LBA: the low five bits of byte 1 are its top, and the upper
    // three bits are masked off because they hold the LUN.
    lba = ULONG(r->cdb[1] & 0x1F) << 16 | ULONG(r->cdb[2]) << 8 | r->cdb[3];
    count = r->cdb[4] ? r->cdb[4] : 256;
  } else if (r->cdbSwapped) {
    // After SwapEndian10 the fields lie low byte first in the same places: LBA 0x00012345 is 45 23
    // 01 00 in bytes 2 to 5.
    lba = readLe32(r->cdb + 2);
    count = readLe16(r->cdb + 7);
  } else {
    lba = bigEndian32(r->cdb + 2);
    count = ULONG(r->cdb[7]) << 8 | r->cdb[8];
  }
}

// Null as long as no pool was obtained; the hooks below test for this before they touch the
// manager.
BufferManager* managerOf(Engine& e) { return e.writeBack.pbm ? &e.writeBack.pbm->manager : nullptr; }

}  // namespace

PbmRequest BufferCache::PBM_ReadRequest(PVOID request) {
  REQ* r = requestOf(request);
  PbmRequest out;
  out.opcode = r->cdb[0];
  lbaAndCount(r, out.lba, out.count);
  out.data = r->data;
  // Without a buffer the length is reported as 0, whatever the request says, so the manager gets
  // no length it could not copy.
  out.bytes = r->data ? r->transferLength : 0;
  out.srbStatus = r->srbStatus;
  out.scsiStatus = r->scsiStatus;
  out.task = r->bufferTaskLink;
  return out;
}

void BufferCache::PBM_LinkRequest(PVOID request, PVOID task, ULONG taskFlags) {
  requestOf(request)->bufferTaskLink = task;
  // The flags belong to the link and are cleared with it, so none outlive the task they came from.
  requestOf(request)->bufferTaskFlags = task ? taskFlags : 0;
}

PVOID BufferCache::PBM_BuildRequest(PUCHAR room, const PbmEngineRequest& w) {
  // Constructed in the room the caller supplies, so no request slot is used and nothing can run
  // out; whatever the room held before is overwritten.
  REQ* r = new (room) REQ{};
  r->hdr.marker = kPoolMarker;
  r->srbStatus = SRB_STATUS_SUCCESS;
  r->arrayIndex = w.device;
  r->transferLength = w.count * 512;
  r->data = w.data;
  r->sgList = w.sgList;
  r->sgCount = w.sgCount;
  r->cdb[0] = w.write ? kOpWrite10 : kOpRead10;
  r->cdb[2] = UCHAR(w.lba >> 24);
  r->cdb[3] = UCHAR(w.lba >> 16);
  r->cdb[4] = UCHAR(w.lba >> 8);
  r->cdb[5] = UCHAR(w.lba);
  // Address and count are stored high byte first, as in a CDB from the host. The count has only
  // these 16 bits, so it must not exceed 65,535 sectors.
  r->cdb[7] = UCHAR(w.count >> 8);
  r->cdb[8] = UCHAR(w.count);
  r->deviceExtension = e.entry.FirstDeviceExtension;
  r->bufferTaskLink = w.task;
  r->bufferTaskFlags = w.taskFlags;
  // Four arrays belong to each adapter: device 3 gives adapter 0, device 5 gives adapter 1.
  r->adapter = UCHAR(w.device / 4);
  return r;
}

// The namespace is spelled out because the plain name would find this method again, not the
// engine's function.
void BufferCache::SubmitRAID(PVOID request) { kalvport::SubmitRAID(e, requestOf(request)); }

void BufferCache::RAID_Return(PVOID request, UCHAR srbStatus, UCHAR scsiStatus) {
  REQ* r = requestOf(request);
  // The link must go before the completion: PbmTakesReturn would otherwise give the request back
  // to the manager and it would not reach the host.
  r->bufferTaskLink = nullptr;
  r->bufferTaskFlags = 0;
  r->srbStatus = srbStatus;
  r->scsiStatus = scsiStatus;
  kalvport::RAID_Return(e, r);
}

void BufferCache::ResetRaid(UCHAR adapter) { kalvport::ResetRaid(e, adapter); }

ULONG BufferCache::PBM_V2P(PVOID address, ULONG length, PUCHAR descriptor) {
  return kalvport::PBM_V2P(e, address, length, descriptor);
}

void PbmTakePool(Engine& e) {
  PHYSICAL_ADDRESS highest{};
  // The high part stays 0, which keeps the whole pool below 4 GB.
  highest.u.LowPart = 0xFFFFFFFF;
  for (ULONG size = kPbmCacheSize; size >= kPbmMinimumPool; size -= kPbmPoolStep) {
    if (PVOID pool = MmAllocateContiguousMemory(size, highest)) {
      editWriteBack(e).pPbmCachePool = pool;
      editWriteBack(e).PbmCacheSize = size;
      editWriteBack(e).pbm = std::make_unique<BufferCache>(e);
      return;
    }
  }
  // With no pool the manager is not created, so managerOf keeps returning null and the hooks take
  // their way without it.
  editWriteBack(e).BUF_CACHE = 0;
}

void PbmStart(Engine& e, UCHAR adapter) {
  BufferManager* m = managerOf(e);
  if (!m) return;
  if (!m->PBM_InitPbm(static_cast<PUCHAR>(e.writeBack.pPbmCachePool), e.writeBack.PbmCacheSize, nullptr, 0)) {
    editWriteBack(e).BUF_CACHE = 0;
    return;
  }
  if (e.adapters[adapter].configuration.blConfigDoneFlag) PbmHandDevices(e);
}

void PbmHandDevices(Engine& e) {
  BufferManager* m = managerOf(e);
  // If the configuration read ends before the pool is carved, this does nothing, and PbmStart
  // makes the call once carving has succeeded.
  if (!m || !m->carved()) return;
  PBM_DEVICE devices[kPbmDevices]{};
  for (unsigned i = 0; i < kPbmDevices; ++i) {
    const ARY_DEF& d = e.tables.aryDef[i];
    PBM_DEVICE& x = devices[i];
    // Only an array the engine can serve is cached; the others' requests
    // go to the engine, which answers them.
    if (!(d.flags & kAryDefined) || !(d.flags & kAryAccessible) || d.capacity == 0) {
      x.cacheOff = e.writeBack.GlobalWriteThrough;
      continue;
    }
    bool parity = d.mode == kModeParity || d.mode == kModeRotatingParity;
    x.capacity = d.capacity;
    x.blockSize = d.blockSize;
    // Data sectors in one full stripe, with one member's share taken off for parity: four members
    // with 128-sector blocks give 384 under parity and 512 without.
    x.dataStripe = ULONG(parity && d.width > 1 ? d.width - 1 : d.width) * d.blockSize;
    x.writeThrough = e.writeBack.GlobalWriteThrough;
  }
  m->PBM_SetDevAry(devices);
}

BOOLEAN PbmTakesRequest(Engine& e, REQ* r) {
  BufferManager* m = managerOf(e);
  if (!m) return FALSE;
  UCHAR op = r->cdb[0];
  if (isMediaCommand(op)) {
    r->bufferTaskLink = nullptr;
    UCHAR result = m->PBM_SubmitPbm(r->arrayIndex, r);
    if (result == 4 || result == 5) {
      // Not ready, or no credit left: the port driver sends it again.
      r->srbStatus = SRB_STATUS_BUSY;
      r->scsiStatus = 0;
      kalvport::RAID_Return(e, r);
    }
    // TRUE for a refused request too: it has already been completed above, so the caller must not
    // submit it as well.
    return TRUE;
  }
  bool shutdown = r->srb && r->srb->Function == SRB_FUNCTION_SHUTDOWN;
  // Bit 0 of byte 4 is the start bit; clear means the unit is to stop.
  bool stop = op == kOpStartStopUnit && !(r->cdb[4] & 1);
  if (shutdown || stop) {
    m->PBM_HoldShutdown(r);
    return TRUE;
  }
  return FALSE;
}

BOOLEAN PbmTakesReturn(Engine& e, REQ* r) {
  BufferManager* m = managerOf(e);
  if (!m) return FALSE;
  if (r->bufferTaskLink) {
    m->PBM_ReturnPbm(r);
    return TRUE;
  }
  UCHAR op = r->cdb[0];
  if ((op == kOpRead10 || op == kOpWrite10) && r->srb && r->arrayIndex < 8 && r->srbStatus == SRB_STATUS_SUCCESS) {
    // The CDB may be in either byte order by now, which lbaAndCount sorts out.
    ULONG lba = 0, count = 0;
    lbaAndCount(r, lba, count);
    auto* data = static_cast<PUCHAR>(r->srb->DataBuffer);
    // Only a transfer that begins at sector 0 and reaches past the partition type byte can show
    // that byte.
    if (lba == 0 && data && r->srb->DataTransferLength > kPartitionTypeOffset) {
      // One bit for each array: array 3 is 0x08. It is set or cleared on each such transfer, so it
      // follows a changed partition table.
      UCHAR bit = UCHAR(1u << (r->arrayIndex % 8));
      if (data[kPartitionTypeOffset] == kDynamicDiskType) editWriteBack(e).DynDrive |= bit;
      else editWriteBack(e).DynDrive &= UCHAR(~bit);
    }
  }
  return FALSE;
}

void PbmTimer(Engine& e) {
  if (BufferManager* m = managerOf(e)) m->PBM_TimerPass();
}

void PbmReset(Engine& e, UCHAR adapter) {
  if (BufferManager* m = managerOf(e)) m->PBM_Reset(adapter);
  else ResetRaid(e, adapter);
}

BOOLEAN PbmCleanDevice(Engine& e, UCHAR arrays) {
  BufferManager* m = managerOf(e);
  // Without a manager no data is held back for the arrays, so the answer is TRUE at once.
  return m ? m->PBM_CleanDevice(arrays) : TRUE;
}

void PbmSetWriteThrough(Engine& e, UCHAR array, UCHAR on) {
  if (BufferManager* m = managerOf(e)) m->PBM_SetWriteThrough(array, on);
}

void switchOff(Engine& e) { editWriteBack(e).switchOff(); }

}  // namespace kalvport
