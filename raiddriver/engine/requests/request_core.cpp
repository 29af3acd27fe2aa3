/*
 * Takes a request from the port driver or from the engine itself through setup, dispatch and
 * completion. An operating system's request first claims a slot, is converted into the slot's
 * record and submitted; a drain then sets up its resources, lets a handler lay out its steps and
 * starts them. One flag per adapter, bEngineTask, marks a running drain, and requests for usable
 * arrays that arrive meanwhile wait in the parked queue until the drain or CheckForStuckedREQ1
 * takes them up. Records in a slot end through RAID_Return, which frees the slot and completes the
 * block, while the engine's own records go back to their chore event or to the pool.
 */
#include "raiddriver/engine/requests/request_core.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/management/array_leds.h"
#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/requests/buffer_cache.h"
#include "raiddriver/engine/requests/cdb.h"
#include "raiddriver/engine/adapter/channel_services.h"
#include "raiddriver/engine/chores/chore_scan.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/configuration/config_read.h"
#include "raiddriver/engine/management/control_requests.h"
#include "raiddriver/engine/chores/conversion.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/base/pools.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/chores/write_marks.h"
#include "raiddriver/engine/configuration/table_changes.h"
#include "raiddriver/engine/requests/requests_edit.h"
#include "raiddriver/engine/management/console_ring.h"
#include "raiddriver/engine/configuration/config_write.h"
#include "raiddriver/engine/requests/admission_edit.h"
#include "raiddriver/engine/chores/chore_control.h"

namespace kalvport {

// Answers a reference, so that blFindResource and RAID_Return change the count itself. Whatever is
// not adapter 0 uses the second count.
ULONG& slotsInUse(Engine& e, UCHAR adapter) {
  return adapter == 0 ? editAdmission(e).lTaskCount : editAdmission(e).lSecondTaskCount;
}

namespace {

unsigned slotCount(const Engine& e) { return std::min<unsigned>(e.entry.MAX_CONCURRENT_THREAD, kMaxThreads); }

}  // namespace

bool slotFree(Engine& e, UCHAR adapter) { return slotsInUse(e, adapter) < slotCount(e); }

namespace {

// A slot is recognised by its address within the extension's Req array, not by a flag. A request
// without a device extension is never one.
bool isSlot(Engine& e, const REQ* r) {
  HW_DEVICE_EXTENSION* ext = r->deviceExtension;
  return ext && r >= ext->Req && r < ext->Req + slotCount(e);
}

// A request without an extension of its own borrows the first adapter's, because the port's
// address translation needs one.
HW_DEVICE_EXTENSION* translatingExtension(Engine& e, const REQ* r) {
  return r->deviceExtension ? r->deviceExtension : e.entry.FirstDeviceExtension;
}

// Describes `bytes` of the buffer at `data` as entries of at most 64 KB, each
// one physically contiguous run. Answers the entries written, or capacity + 1
// when they do not fit.
unsigned describe(HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, PUCHAR data, ULONG bytes, PUCHAR out,
                  unsigned capacity) {
  unsigned n = 0;
  while (bytes) {
    // The test stands at the top of the loop, so a buffer that exactly fills the list ends
    // normally with n equal to capacity, and capacity + 1 can only mean that it did not fit.
    if (n == capacity) return capacity + 1;
    ULONG run = 0;
    ULONG physical = ScsiPortGetPhysicalAddress(ext, srb, data, &run).u.LowPart;
    if (run == 0) driverFault("a buffer byte the port cannot translate");
    // The smallest of the three limits wins: a contiguous run of 100 KB becomes one entry of 64 KB
    // and one of 36 KB, and a run longer than the buffer is cut to the bytes left.
    ULONG piece = std::min({run, kMaxSgPiece, bytes});
    writeSg(out + n * kSgEntryBytes, {physical, piece});
    ++n;
    data += piece;
    bytes -= piece;
  }
  return n;
}

// A full list of an operating-system request's buffer: in the request
// extension, or in the slot's long list when it needs more entries. False
// when even that does not hold it.
bool describeSlotBuffer(REQ* r, PSCSI_REQUEST_BLOCK srb) {
  HW_DEVICE_EXTENSION* ext = r->deviceExtension;
  auto* extension = static_cast<PUCHAR>(srb->SrbExtension);
  unsigned n = describe(ext, srb, r->data, r->transferLength, extension, kSgEntriesPerRequest);
  if (n <= kSgEntriesPerRequest) {
    r->sgList = extension;
    r->sgCount = UCHAR(n);
    return true;
  }
  // The long list has the same index as the slot. The buffer is described again from its first
  // byte, as the short attempt gave up part way.
  PUCHAR longList = ext->LongSgList[r - ext->Req];
  n = describe(ext, srb, r->data, r->transferLength, longList, kLongSgEntries);
  if (n > kLongSgEntries) {
    // PrepareSG ignores the failure; the zero count makes setUp describe the buffer again, and
    // there the failure ends the request.
    r->sgCount = 0;
    return false;
  }
  r->sgList = longList;
  r->sgCount = UCHAR(n);
  return true;
}

// The two failures end differently in drain: NoResources loads a sense status, Undescribable marks
// the block as an invalid request. InitRequest folds both into FALSE.
enum class Setup { Ok, NoResources, Undescribable };

// Gives a request its work memory, its work record and, if it has none yet, its scatter-gather
// list. Each failure releases what was taken before, so the caller finds a request that holds
// nothing.
Setup setUp(Engine& e, REQ* r) {
  // Elements left from an earlier run go back before the chains are cleared; clearing first would
  // lose them to the pool.
  if (r->resources[0] || r->resources[5]) ReleaseAllResources(e, r);
  for (POOL_HDR*& chain : r->resources) chain = nullptr;
  POOL_HDR* element = p_GetResource(e, r, kQueueWork);
  if (!element) return Setup::NoResources;
  PUCHAR p = payload(element);
  // The payload begins with room for one scatter-gather entry, used below for the driver's own
  // buffers. The steps follow it, then the map area.
  PUCHAR stepArea = p + kSgEntryBytes;
  for (unsigned i = 0; i < kInternalRequestSteps; ++i) new (stepArea + i * sizeof(SEQ_STEP)) SEQ_STEP{};
  r->steps = reinterpret_cast<SEQ_STEP*>(stepArea);
  // This is the layout for an operating system's request. ConvertOS_REQ_ToInternalREQ moves the
  // map area behind kInternalRequestSteps steps instead.
  r->mapArea = r->mapStart = stepArea + kOsRequestSteps * sizeof(SEQ_STEP);
  POOL_HDR* work = p_GetResource(e, r, kQueueWorkRecords);
  if (!work) {
    ReleaseAllResources(e, r);
    return Setup::NoResources;
  }
  WORK_RECORD* w = recordOf<WORK_RECORD>(work);
  w->lockStart = w->lockEnd = 0;
  w->lockLength = 0;
  w->parityFlags = 0;
  w->missingMember = kNoMember;
  // A request restarted to reconstruct a member keeps its forced members.
  w->forcedMember[0] = r->parityMark ? r->forcedMembers[0] : kNoMember;
  w->forcedMember[1] = r->parityMark ? r->forcedMembers[1] : kNoMember;
  w->definitionSelector = 0;
  w->writeFlags = 0;
  r->workRecord = w;
  // A list that PrepareSG has already made, or that came with the request, has a count above zero
  // and is kept.
  if (r->sgCount == 0 && r->data && r->transferLength) {
    if (isSlot(e, r) && r->srb) {
      if (!describeSlotBuffer(r, r->srb)) {
        ReleaseAllResources(e, r);
        return Setup::Undescribable;
      }
    } else {
      // The driver's own buffers are physically contiguous: one entry, never
      // longer than the transfer.
      ULONG run = 0;
      ULONG physical = ScsiPortGetPhysicalAddress(translatingExtension(e, r), nullptr, r->data, &run).u.LowPart;
      // The transfer itself shrinks to what one entry can cover: 4096 bytes with a contiguous run
      // of 3072 become a transfer of 3072.
      r->transferLength = std::min(run, r->transferLength);
      r->sgList = p;
      writeSg(p, {physical, r->transferLength});
      r->sgCount = 1;
    }
    // Marks the list as built here, so that RestoreRequest drops it and the next setup describes
    // the buffer afresh.
    r->flags |= kReqOwnSgList;
  }
  return Setup::Ok;
}

bool isReadOrWrite(UCHAR op) { return op == kOpRead6 || op == kOpWrite6 || op == kOpRead10 || op == kOpWrite10; }

// Reads the command's own big-endian order, so it is valid only while the CDB is not swapped. In a
// ten-byte command, bytes 2 to 5 of 00 01 00 00 give 65536.
ULONG commandLba(const REQ* r) {
  const UCHAR* c = r->cdb;
  if (c[0] == kOpRead6 || c[0] == kOpWrite6) return ULONG(c[1]) << 16 | ULONG(c[2]) << 8 | c[3];  // byte 1 whole
  return ULONG(c[2]) << 24 | ULONG(c[3]) << 16 | ULONG(c[4]) << 8 | c[5];
}

// A read or write of the stripe a conversion is moving waits for it.
bool inConversionWindow(Engine& e, const REQ* r) {
  UCHAR i = r->arrayIndex;
  // Only while the chore runs: a paused conversion's window is the source's
  // above the watermark like the rest, and waits for nothing.
  if (i >= e.tables.aryDef.size() || !(e.tables.aryDef[i].flags & kAryConverting) || !isReadOrWrite(r->cdb[0]) ||
      !liveMaintenanceEvent(e, i))
    return false;
  std::uint64_t lba = commandLba(r);
  // The request's first sector decides, in 64 bits so that the sum cannot wrap. With a watermark
  // of 1000 and a target stripe of 128, requests starting at 1000 to 1127 wait and one at 1128
  // does not.
  std::uint64_t w = e.tables.aryDef1[i].watermark;
  return lba >= w && lba < w + getTargetStripeSize(e, i);
}

// An empty table entry is answered like an unknown operation code.
void callHandler(Engine& e, const RequestHandler& handler, REQ* r) {
  if (handler) handler(e, r);
  else InvalidOpcode(e, r);
}

void dispatchByOperationCode(Engine& e, REQ* r) {
  UCHAR op = r->cdb[0];
  if (op < e.scsi.SCSI_Request.size()) {
    // Only commands from this table pass the array check. When it refuses, it has already laid
    // down a completing step, so the caller can start the sequence either way.
    if (blOK_ToProcess(e, r)) callHandler(e, e.scsi.SCSI_Request[op], r);
  } else if (op == kOpArrayRequest) {
    // The array request's subcode is the low five bits (0x65 selects entry 5); the controller
    // request below uses the whole byte.
    UCHAR sub = r->cdb[1] & 0x1F;
    if (sub < e.scsi.ArrayRequest.size()) callHandler(e, e.scsi.ArrayRequest[sub], r);
    else InvalidSubOpcode(e, r);
  } else if (op == kOpControllerRequest) {
    UCHAR sub = r->cdb[1];
    if (sub < e.scsi.ControllerRequest.size()) callHandler(e, e.scsi.ControllerRequest[sub], r);
    else InvalidSubOpcode(e, r);
  } else {
    InvalidOpcode(e, r);
  }
}

// The next parked request, unless the one at the head still touches the
// stripe under conversion: then the drain stops and it waits there.
REQ* takeParked(Engine& e, UCHAR a) {
  POOL_HDR* head = queueHead(e, kQueueParked, a);
  if (!head || inConversionWindow(e, recordOf<REQ>(head))) return nullptr;
  return recordOf<REQ>(p_GetFromQ_Top(e, kQueueParked, a));
}

bool isParked(Engine& e, const REQ* r, UCHAR a) {
  for (POOL_HDR* h = queueHead(e, kQueueParked, a); h; h = h->link) {
    if (h == &r->hdr) return true;
  }
  return false;
}

// A request the engine cannot take up ends here.
void endUnserved(Engine& e, REQ* r) {
  if ((r->flags & kReqInternal) && !isSlot(e, r)) EndInternalRequest(e, r);
  else RAID_Return(e, r);
}

// Serves r and then the parked requests one by one. Every way out clears bEngineTask; an exit that
// left it set would make SubmitRAID park later requests behind a drain that no longer runs.
void drain(Engine& e, REQ* r, UCHAR a) {
  for (;;) {
    // When this answers true, the drain leaves r alone: it neither ends nor parks it.
    if (e.adapters[a].chores.blChoresToDo && blGetSomebodyElseToDoIt(e, r)) {
      editRequests(e, a).bEngineTask = 0;
      return;
    }
    // An internal request made with flag 0 arrives with its resources. Setting it up again would
    // release them, its data buffer included.
    bool prepared = (r->flags & kReqInternal) && r->resources[kQueueWork];
    Setup setup = prepared ? Setup::Ok : setUp(e, r);
    // A pool record made without resources gets its data buffer here; a null pointer means that
    // none was free.
    if (setup == Setup::Ok && !prepared && (r->flags & kReqInternal) && !isSlot(e, r)) {
      ConvertOS_REQ_ToInternalREQ(e, r);
      if (!r->data) setup = Setup::NoResources;
    }
    if (setup != Setup::Ok) {
      if (setup == Setup::NoResources) {
        LoadStatus(r, kSenseNoArray);
      } else {  // a buffer in more pieces than any list of the adapter holds
        r->srbStatus = SRB_STATUS_INVALID_REQUEST;
        r->scsiStatus = 0;
      }
      endUnserved(e, r);
      editRequests(e, a).bEngineTask = 0;
      return;
    }
    dispatchByOperationCode(e, r);
    StartSequence(e, r->steps);
    // A request that waits for a lock, or that ended busy and parked itself,
    // ends the drain: taking it up again here would spin, as nothing it
    // waits for can happen before the drain returns.
    if (r->lockWaitMark || isParked(e, r, a)) {
      r->lockWaitMark = 0;
      editRequests(e, a).bEngineTask = 0;
      return;
    }
    // The pacing of paceRequestsBehindChore: a loop count of 2 or more ends the drain after this
    // request, 0 or 1 lets it go on. The parked rest waits until CheckForStuckedREQ1 sets the
    // count to 0 and submits the head.
    if (e.chores.RebuildRate && editRequests(e, a).RebuildLoopCount > 1) {
      editRequests(e, a).bEngineTask = 0;
      return;
    }
    r = takeParked(e, a);
    if (!r) {
      editRequests(e, a).bEngineTask = 0;
      return;
    }
  }
}

}  // namespace

// Four array entries belong to each adapter, so entry 5 lies on adapter 1. An index outside the
// table, such as kNoArray, falls back to the adapter noted in the request.
UCHAR adapterOfEntry(const Engine& e, const REQ* r) {
  return r->arrayIndex < e.tables.aryDef.size() ? UCHAR(r->arrayIndex / 4) : requestAdapter(r);
}

// Claims the first slot without an owner; a null ownerSrb is what makes a slot free. The count is
// tested first, so a full adapter is refused before anything is marked.
BOOLEAN blFindResource(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, USHORT* slot) {
  UCHAR a = UCHAR(ext->AdapterNumber);
  ULONG& used = slotsInUse(e, a);
  if (used >= slotCount(e)) return FALSE;
  // A request that already holds a slot moves on to the new one.
  for (unsigned i = 0; i < slotCount(e); ++i) {
    // The old slot keeps its owner for now. RAID_Return sees the mark, frees that slot and does
    // not complete the block, which is left to the new slot.
    if (ext->Req[i].ownerSrb == srb) ext->Req[i].moved = 1;
  }
  for (unsigned i = 0; i < slotCount(e); ++i) {
    REQ& r = ext->Req[i];
    if (r.ownerSrb) continue;
    r.ownerSrb = srb;
    r.moved = 0;
    r.bufferTaskLink = nullptr;
    r.deviceExtension = ext;
    r.adapter = a;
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
  // Target 2 on adapter 1 becomes entry 6; adapterOfEntry undoes this by dividing by four.
  r->arrayIndex = UCHAR(ext->AdapterNumber * 4 + srb->TargetId);
  r->lun = srb->Lun;
  r->data = static_cast<PUCHAR>(srb->DataBuffer);
  r->senseLength = srb->SenseInfoBufferLength;
  r->senseBuffer = static_cast<PUCHAR>(srb->SenseInfoBuffer);
  r->transferLength = srb->DataTransferLength;
  std::memcpy(r->cdb, srb->Cdb, sizeof r->cdb);
  r->sgList = static_cast<PUCHAR>(srb->SrbExtension);
  // The list pointer above is provisional: the zero count tells setUp that nothing has been
  // described yet.
  r->sgCount = 0;
  r->waiter = nullptr;
  r->lockWaitMark = 0;
  r->srb = srb;
  r->restarts = 0;
  r->cdbSwapped = 0;
  r->parityMark = 0;
  r->forcedMembers[0] = r->forcedMembers[1] = kNoMember;
  r->controlStage = kControlNone;
  r->controlArray = kNoArray;
  for (POOL_HDR*& chain : r->resources) chain = nullptr;
  // Shutdown and flush are told by the block's function, not its CDB, so the operation code is
  // replaced after the copy, which would otherwise overwrite it.
  if (srb->Function == SRB_FUNCTION_SHUTDOWN || srb->Function == SRB_FUNCTION_FLUSH) r->cdb[0] = kOpSynchronizeCache;
}

void PrepareSG(Engine& e, HW_DEVICE_EXTENSION*, REQ* r, PSCSI_REQUEST_BLOCK srb) {
  r->sgCount = 0;
  if (!r->data || !r->transferLength || !isSlot(e, r)) return;
  describeSlotBuffer(r, srb);
}

UCHAR RaidSendCommand(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, USHORT slot) {
  REQ* r = &ext->Req[slot];
  ConvertRaidREQ(e, ext, srb, r);
  // Ten-byte reads and writes get their list before the buffer cache is offered the request; other
  // commands get theirs in setUp.
  if (r->cdb[0] == kOpRead10 || r->cdb[0] == kOpWrite10) PrepareSG(e, ext, r, srb);
  if (e.writeBack.BUF_CACHE && PbmTakesRequest(e, r)) return srb->SrbStatus;
  SubmitRAID(e, r);
  return srb->SrbStatus;
}

void SubmitRAID(Engine& e, REQ* r) { e.routines().SubmitRAID(e, r); }

void EngineRoutines::SubmitRAID(Engine& e, REQ* r) {
  UCHAR a = adapterOfEntry(e, r);
  // Tested before the adapter's state is used, since the number indexes e.adapters.
  if (a >= kAdapters || !e.adapters[a].requests.IsCardInitialize) {
    LoadStatus(r, kSenseNoArray);
    endUnserved(e, r);
    return;
  }
  // Comes before the test for a running drain: a request in the window waits even when the adapter
  // is idle, and parking it does not set bEngineTask.
  if (inConversionWindow(e, r)) {
    PutToQ_Bottom(e, &r->hdr, kQueueParked, a);
    return;
  }
  // Only requests for an accessible or ready array wait for a running drain. Those for other
  // entries, or for none, go straight on.
  if (e.adapters[a].requests.bEngineTask && r->arrayIndex < e.tables.aryDef.size() &&
      (e.tables.aryDef[r->arrayIndex].flags & (kAryAccessible | kAryReady))) {
    PutToQ_Bottom(e, &r->hdr, kQueueParked, a);
    return;
  }
  editRequests(e, a).bEngineTask = 1;
  drain(e, r, a);
}

BOOLEAN blOK_ToProcess(Engine& e, REQ* r) {
  UCHAR i = r->arrayIndex;
  unsigned entry = kSenseNoArray;
  if (i < e.tables.aryDef.size()) {
    // With no array ready and EnPseudoAry set, the first target still answers INQUIRY, although
    // its entry would fail the test below.
    if (r->cdb[0] == kOpInquiry && i == 0 && r->lun == 0 && !bAnyArrayDefined(e) && e.entry.EnPseudoAry) return TRUE;
    UCHAR flags = e.tables.aryDef[i].flags;
    if (flags & kAryReady) {
      if (r->lun == 0) return TRUE;
      entry = kSenseLunNotSupported;
    } else if (flags & kAryDefined) {
      entry = kSenseNotReady;
    }
  } else if (i == kNoArray) {
    UCHAR op = r->cdb[0];
    if (op == kOpModeSelect6 || op == kOpModeSense6 || op == kOpModeSelect10 || op == kOpModeSense10) return TRUE;
  }
  LoadStatus(r, entry);
  // The refusal ends as a normal sequence: the drain starts this step, which completes the request
  // with the status just loaded.
  InitSequence(r, r->steps, kStepComplete);
  return FALSE;
}

BOOLEAN InitRequest(Engine& e, REQ* r) { return setUp(e, r) == Setup::Ok ? TRUE : FALSE; }

// Prepares a request to run again from its original command: byte order, status and list return to
// their state before setup. A list not marked as built by setUp stays.
void RestoreRequest(REQ* r) {
  if (r->cdbSwapped) SwapEndian10(r);
  r->scsiStatus = 0;
  r->srbStatus = SRB_STATUS_SUCCESS;
  if (r->flags & kReqOwnSgList) {
    r->sgCount = 0;
    r->flags &= UCHAR(~kReqOwnSgList);
  }
}

void RewindPass(REQ* r) {
  // The cut wrote the rest in the engine's byte order.
  if (!(r->flags & kReqPartial) || !r->cdbSwapped) return;
  r->flags &= UCHAR(~kReqPartial);
  // A request for 200 sectors at 1000, cut after 128, holds LBA 1128 and count 72; this puts back
  // 1000 and 72 + 128 = 200. Clearing the flag first keeps a second call from adding the pass
  // again.
  writeLe32(r->cdb + 2, r->passLba);
  writeLe16(r->cdb + 7, USHORT(readLe16(r->cdb + 7) + r->passSectors));
}

// Moves a request past the pass just done, changing its list in place. After 16 sectors (8192
// bytes), entries of 4096 and 8192 bytes lose the first entry, and the second starts 4096 bytes
// further on with 4096 left.
void AdvanceRequest(REQ* r) {
  ULONG n = ULONG(r->passSectors) * 512;
  r->transferLength = n < r->transferLength ? r->transferLength - n : 0;
  if (r->data) r->data += n;
  while (n && r->sgCount) {
    SgEntry entry = readSg(r->sgList);
    if (entry.Length <= n) {
      n -= entry.Length;
      r->sgList += kSgEntryBytes;
      --r->sgCount;
    } else {
      writeSg(r->sgList, {entry.Physical + n, entry.Length - n});
      n = 0;
    }
  }
}

// Sums in 64 bits and rounds down to whole sectors: entries of 4096 and 1000 bytes give 9. Asking
// for more entries than the list has counts just those present.
ULONG SectorsInSgEntries(const REQ* r, unsigned entries) {
  std::uint64_t bytes = 0;
  for (unsigned i = 0; i < r->sgCount && i < entries; ++i) bytes += readSg(r->sgList + i * kSgEntryBytes).Length;
  return ULONG(std::min<std::uint64_t>(bytes / 512, 0xFFFFFFFFu));
}

void RAID_Return(Engine& e, REQ* r) {
  if (e.writeBack.BUF_CACHE && PbmTakesReturn(e, r)) return;
  noteRequestCompleted(e);
  // The engine's own records and slots without an owner have no block to complete.
  if (!isSlot(e, r) || !r->ownerSrb) return;
  HW_DEVICE_EXTENSION* ext = r->deviceExtension;
  PSCSI_REQUEST_BLOCK srb = r->ownerSrb;
  UCHAR a = UCHAR(ext->AdapterNumber);
  srb->SrbStatus = r->srbStatus;
  if (r->cdb[0] == kOpInquiry && r->srbStatus == SRB_STATUS_SUCCESS) {
    editRequests(e, a).Device_Inquiry_Success = 1;
    setArrayLed(e, r->arrayIndex);
    ULONG status = GetArrayStatus(e, r->arrayIndex);
    // -1 is no array at all, not one that is rebuilding.
    if (status != 0xFFFFFFFF && (status & 0x203)) followArrayChore(e, a, r->arrayIndex);
  }
  srb->ScsiStatus = r->scsiStatus;
  if (srb->Function == SRB_FUNCTION_IO_CONTROL && SRB_IO_CONTROL_Callback(e, r)) {
    // The request goes on in its slot; the return of that completes it.
    SubmitRAID(e, r);
    return;
  }
  ULONG& used = slotsInUse(e, a);
  // Noted before the count drops. blFindResource refuses blocks at this count, so leaving it is
  // the moment to ask the port for the next request.
  bool wasFull = used >= slotCount(e);
  if (used) --used;
  // A request that another slot has taken over completes from there (it may
  // have done so already); this slot is free.
  if (r->moved) {
    r->moved = 0;
    r->ownerSrb = nullptr;
    if (wasFull) ScsiPortNotification(NextLuRequest, ext, srb->PathId, srb->TargetId, srb->Lun);
    return;
  }
  if (srb->SrbStatus == SRB_STATUS_PENDING) return;
  r->ownerSrb = nullptr;
  if (wasFull) ScsiPortNotification(NextLuRequest, ext, srb->PathId, srb->TargetId, srb->Lun);
  ULONG number = readLe32(static_cast<PUCHAR>(srb->SrbExtension) + kSrbExtensionAdapterOffset);
  // Comes last because the block belongs to the port driver again after this call; its extension
  // had to be read before.
  ScsiPortNotification(RequestComplete, number == 0 ? e.entry.FirstDeviceExtension : e.entry.SecondDeviceExtension, srb);
}

// With flag 0 the request comes back with its resources and data buffer; with another value it is
// a bare record that drain sets up later. Null means that a pool was empty, and whatever was taken
// has gone back.
REQ* p_rqGenerateREQ(Engine& e, UCHAR flag, UCHAR a) {
  if (a >= kAdapters) return nullptr;
  POOL_HDR* h = p_GetFromQ_Top(e, kQueueRequests, a);
  if (!h) return nullptr;
  REQ* r = recordOf<REQ>(h);
  *r = REQ{};
  // The assignment above wiped the pool header too, so the marker must be written again.
  r->hdr.marker = kPoolMarker;
  r->flags = kReqInternal;
  r->cdb[0] = kOpArrayRequest;
  // The adapter's first entry (4 for adapter 1), so that adapterOfEntry leads back to this
  // adapter.
  r->arrayIndex = UCHAR(a * 4);
  r->transferLength = ULONG(kInternalDataBytes);
  r->adapter = a;
  if (flag == 0) {
    if (!InitRequest(e, r)) {
      // setUp has already released its elements, so the record alone goes back. When the data
      // buffer is missing below, the work elements are still held and ReleaseInternalREQ must
      // return them.
      PutToQ_Top(e, &r->hdr, kQueueRequests, a);
      return nullptr;
    }
    ConvertOS_REQ_ToInternalREQ(e, r);
    if (!r->data) {
      ReleaseInternalREQ(e, r);
      return nullptr;
    }
  }
  return r;
}

// Replaces the request's buffer by one from the data pool and drops its list, which described the
// old one. Callers must test data: null means no buffer was free.
void ConvertOS_REQ_ToInternalREQ(Engine& e, REQ* r) {
  r->sgCount = 0;
  r->flags &= UCHAR(~kReqOwnSgList);
  if (r->steps) r->mapArea = r->mapStart = reinterpret_cast<PUCHAR>(r->steps) + kInternalRequestSteps * sizeof(SEQ_STEP);
  POOL_HDR* buffer = p_GetResource(e, r, kQueueData);
  r->data = buffer ? payload(buffer) : nullptr;
  r->transferLength = buffer ? ULONG(kInternalDataBytes) : 0;
}

void ReleaseInternalREQ(Engine& e, REQ* r) {
  r->flags &= UCHAR(~kReqConversion);
  ReleaseAllResources(e, r);
  // A request that holds a slot is the operating system's and stays there.
  if ((r->flags & kReqInternal) && !isSlot(e, r)) PutToQ_Top(e, &r->hdr, kQueueRequests, requestAdapter(r));
}

void EndInternalRequest(Engine& e, REQ* r) {
  // A chore's own request stays its event's: the pass that a reset or an
  // unserved restart ends goes back to the chore, whose next turn maps it
  // anew or ends the chore. Given back to the pool, the event would run its
  // next pass on a free record. A conversion counts it as a failed stage.
  ENGINE_EVENT* ev = liveMaintenanceEvent(e, r->arrayIndex);
  if (ev && ev->request == r) {
    ReleaseAllResources(e, r);
    if (ev->type == kEventConversion) ev->flags |= kConversionReadFailed;
    blRemoveEvent(e, ev);
    ev->ticks = ev->period;
    SubmitEvent(e, ev);
    return;
  }
  if (r->flags & kReqQuietFlush) {
    quietFlushEnded(e, r);
    return;
  }
  // The adapter is told before the record is released, as a released record may be reused.
  if (isConfigurationRequest(r)) {
    UCHAR a = requestAdapter(r);
    configurationRequestDone(e, a);
  }
  ReleaseInternalREQ(e, r);
}

// Ends this adapter's parked requests with a bus reset. Those that belong to the other adapter
// collect in a private list, in their order; putting them back inside the loop would keep it from
// ever emptying the queue.
void ClearReq(Engine& e, UCHAR a) {
  POOL_HDR* kept = nullptr;
  POOL_HDR** tail = &kept;
  while (POOL_HDR* h = p_GetFromQ_Top(e, kQueueParked, a)) {
    REQ* r = recordOf<REQ>(h);
    if (AdapterofReq(e, r) != a) {
      *tail = h;
      tail = &h->link;
      continue;
    }
    LoadStatus(r, kSenseBusReset);
    if ((r->flags & kReqInternal) && !isSlot(e, r)) {
      EndInternalRequest(e, r);
    } else {
      ReleaseAllResources(e, r);
      RAID_Return(e, r);
    }
  }
  queueHead(e, kQueueParked, a) = kept;
}

void CheckForStuckedREQ1(Engine& e, UCHAR a) {
  if (a >= kAdapters) return;
  if (POOL_HDR* h = p_GetFromQ_Top(e, kQueueParked, a)) {
    editRequests(e, a).RebuildLoopCount = 0;
    // Must be cleared before the submission, or SubmitRAID could park the same request again.
    // Submitting the head is enough, as its drain takes up those behind it.
    editRequests(e, a).bEngineTask = 0;
    SubmitRAID(e, recordOf<REQ>(h));
  }
  if (e.admission.blRecovery == 1) editAdmission(e).blRecovery = 0;
}

BOOLEAN bInitRAID(Engine& e, UCHAR, ULONG physicalPool, PUCHAR virtualPool, ULONG physicalSize, ULONG virtualSize,
                  UCHAR a) {
  editAdmission(e).g_AdapterId = a;
  editRequests(e, a).IsCardInitialize = 1;
  InitGlobal(e, physicalPool, virtualPool, physicalSize, virtualSize, a);
  // These belong to the whole engine rather than to one adapter, so adapter 0 has to be
  // initialised first; doing this for the second would wipe what the first has built up.
  if (a == 0) {
    editAdmission(e).clearQueueCounts();
    editAdmission(e).clearDiskPositions();
  }
  startAdapter(e, a == 0);
  if (a == 0) clearDiskFlags(e);
  editRequests(e, a).bEngineTask = 0;
  forgetAdapterChores(e, a);
  mapPhysicalPool(e, a);
  InitChannel(e, 0, 0xFF, a);
  InitRAID_EngineData(e, 0, physicalSize, a);
  SubmitEvent(e, p_evGenerateEvent(e, kNoArray, 0, kNoDisk, kEventSecondTick, kTicksPerSecondTick, a));
  InitConfigData(e, a);
  return FALSE;
}

// Counts arrays that are ready; one that is defined but not ready still leaves the answer FALSE.
BOOLEAN bAnyArrayDefined(Engine& e) {
  for (const ARY_DEF& d : e.tables.aryDef) {
    if (d.flags & kAryReady) return TRUE;
  }
  return FALSE;
}

// Finds the adapter by the channel of the array's first member, unlike adapterOfEntry, which goes
// by the entry's number. Without a defined array or a valid member disk it uses the adapter noted
// in the request.
UCHAR AdapterofReq(Engine& e, REQ* r) {
  UCHAR i = r->arrayIndex;
  if (i < e.tables.aryDef.size() && (e.tables.aryDef[i].flags & kAryDefined)) {
    UCHAR disk = e.tables.aryDef[i].members[0].disk;
    if (disk < kNoDisk) return UCHAR(e.tables.blkDisk[disk].channel / ChNumPerApt());
  }
  return requestAdapter(r);
}

void paceRequestsBehindChore(Engine& e, UCHAR adapter) {
  editRequests(e, adapter).RebuildLoopCount = LONG(e.chores.RebuildRate);
}
// Parked requests are not taken up by this; it lets the next SubmitRAID start a drain.
void endDrain(Engine& e, UCHAR adapter) { editRequests(e, adapter).bEngineTask = 0; }
void forgetInquiry(Engine& e, UCHAR adapter) { editRequests(e, adapter).Device_Inquiry_Success = 0; }

}  // namespace kalvport
