/*
 * Sends control requests through the engine in a request slot and finishes them when the engine
 * returns them. Ping_Engine and forwardSmartStatus claim a slot, fill in a controller command and
 * submit it; SRB_IO_CONTROL_Callback then reads controlStage from the slot to see what is left to
 * do. A new array takes a second trip: the callback turns the slot into a write, whose own stage
 * makes the next return the last.
 */
#include "raiddriver/engine/management/control_requests.h"

#include <cstring>

#include "raiddriver/byte_order.h"
#include "raiddriver/engine/requests/buffer_cache.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/requests/request_core.h"

namespace kalvport {

namespace {

constexpr std::size_t kSmartResultByte = iocontrol::kHeaderBytes + 3;
constexpr ULONG kPartitionBytes = 4096;

// The request in a new slot of `ext`, converted, with its stage.
REQ* takeSlot(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, UCHAR stage, UCHAR array) {
  USHORT slot = 0;
  // Without an extension or a free slot the SRB is left untouched, so the caller can still answer
  // it.
  if (!ext || !blFindResource(e, ext, srb, &slot)) return nullptr;
  REQ* r = &ext->Req[slot];
  ConvertRaidREQ(e, ext, srb, r);
  r->controlStage = stage;
  r->controlArray = array;
  return r;
}

// The new array's first two sectors cleared, from the zeroed partition
// buffer, in the slot the request holds. FALSE when there is no buffer (a
// crash-dump load): then there is nothing to write with.
bool Write_Partition(Engine& e, REQ* r) {
  if (!e.entry.gWritePartitialPool || r->controlArray >= kNoArray) return false;
  HW_DEVICE_EXTENSION* ext = r->deviceExtension;
  PSCSI_REQUEST_BLOCK srb = r->ownerSrb;
  // Saved first, because the slot is converted from the SRB again and its stage and array are then
  // set anew.
  const UCHAR array = r->controlArray;
  ConvertRaidREQ(e, ext, srb, r);
  r->controlStage = kControlPartitionWrite;
  r->controlArray = array;
  r->arrayIndex = array;
  r->lun = 0;
  r->senseLength = 0;
  r->senseBuffer = nullptr;
  const UCHAR write10[12] = {kOpWrite10, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0};
  std::memcpy(r->cdb, write10, sizeof write10);
  r->data = static_cast<PUCHAR>(e.entry.gWritePartitialPool);
  r->transferLength = kPartitionBytes;
  // Comes after the data pointer and length are set, so that it works on the partition buffer and
  // not on the SRB's own data.
  PrepareSG(e, ext, r, srb);
  // The callback has already set success; the request is under way again, so that is taken back.
  srb->SrbStatus = SRB_STATUS_PENDING;
  return true;
}

}  // namespace

BOOLEAN Ping_Engine(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, UCHAR stage, UCHAR array) {
  REQ* r = takeSlot(e, ext, srb, stage, array);
  if (!r) return FALSE;
  r->cdb[0] = kOpControllerRequest;
  r->cdb[1] = kControllerNoOperation;
  r->data = nullptr;  // a no-op moves nothing
  r->transferLength = 0;
  // Set before the submission: the return sets the final status, which a later store here could
  // overwrite.
  srb->SrbStatus = SRB_STATUS_PENDING;
  SubmitRAID(e, r);
  return TRUE;
}

BOOLEAN forwardSmartStatus(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, UCHAR channel, UCHAR device) {
  UCHAR controller = UCHAR(channel / 4);
  REQ* r = takeSlot(e, ext, srb, kControlSmart, kNoArray);
  if (!r) return FALSE;
  // The first array index of the channel's controller: channel 5 gives controller 1 and index 4.
  r->arrayIndex = UCHAR(controller * 4);
  r->senseLength = 0;
  r->senseBuffer = nullptr;
  std::memset(r->cdb, 0, sizeof r->cdb);
  r->cdb[0] = kOpControllerRequest;
  r->cdb[1] = kControllerSmartStatus;
  r->cdb[6] = channel;
  r->cdb[8] = device;
  // The task's one-byte result goes straight into the reply.
  r->data = static_cast<PUCHAR>(srb->DataBuffer) + kSmartResultByte;
  r->transferLength = 1;
  srb->SrbStatus = SRB_STATUS_PENDING;
  SubmitRAID(e, r);
  return TRUE;
}

void ForgetDeletedArray(Engine& e, UCHAR array) {
  if (array >= kNoArray) return;
  forgetInquiry(e, UCHAR(array / 4));
  // The buffer manager takes a bit mask of devices, so array 2 is passed as 0x04.
  if (e.writeBack.BUF_CACHE && array < kPbmDevices) PbmCleanDevice(e, UCHAR(1u << array));
}

BOOLEAN SRB_IO_CONTROL_Callback(Engine& e, REQ* r) { return e.routines().SRB_IO_CONTROL_Callback(e, r); }

BOOLEAN EngineRoutines::SRB_IO_CONTROL_Callback(Engine& e, REQ* r) {
  PSCSI_REQUEST_BLOCK srb = r->ownerSrb;
  if (!srb) return FALSE;
  srb->SrbStatus = SRB_STATUS_SUCCESS;
  auto* buffer = static_cast<PUCHAR>(srb->DataBuffer);
  switch (r->controlStage) {
    case kControlSmart: {
      PUCHAR result = buffer + kSmartResultByte;
      // Results 1 and 2 pass through; anything else is reported as 3.
      if (*result != 1 && *result != 2) *result = 3;
      UCHAR own = UCHAR(r->deviceExtension->AdapterNumber);
      if (own < kAdapters && e.adapters[own].requests.Device_Inquiry_Success) writeLe32(buffer + iocontrol::kReturnCode, 4);
      break;
    }
    case kControlDeleted:
      ForgetDeletedArray(e, r->controlArray);
      break;
    case kControlCreated:
      // When the write cannot be prepared, the request completes as a success and the array's
      // first sectors stay as they are.
      if (Write_Partition(e, r)) return TRUE;
      break;
    default:
      break;
  }
  r->controlStage = kControlNone;
  return FALSE;
}

}  // namespace kalvport
