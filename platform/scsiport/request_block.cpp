/*
 * Builds request blocks ready to submit, filling in the SRB fields and sizing the buffers.
 * onBuffer goes through scsi with no data of its own and then refers to the caller's bytes with
 * referTo.
 */
#include "platform/scsiport/request_block.h"

#include <algorithm>
#include <stdexcept>

namespace platform::scsiport {

RequestBlock::RequestBlock() { srb.Length = sizeof(SCSI_REQUEST_BLOCK); }
RequestBlock::~RequestBlock() = default;

std::unique_ptr<RequestBlock> RequestBlock::scsi(UCHAR target, UCHAR lun, std::initializer_list<UCHAR> cdb,
                                                 ULONG dataBytes, ULONG dataFlags, UCHAR senseBytes) {
  auto r = std::make_unique<RequestBlock>();
  r->srb.Function = SRB_FUNCTION_EXECUTE_SCSI;
  r->srb.TargetId = target;
  r->srb.Lun = lun;
  // A command longer than the SRB's CDB field is cut to fit, and the copy below uses the cut
  // length.
  r->srb.CdbLength = UCHAR(std::min<std::size_t>(cdb.size(), sizeof r->srb.Cdb));
  std::copy_n(cdb.begin(), r->srb.CdbLength, r->srb.Cdb);
  r->data.assign(dataBytes, 0);
  r->srb.SrbFlags = dataBytes ? dataFlags : 0;
  r->sense.assign(senseBytes, 0);
  return r;
}

std::unique_ptr<RequestBlock> RequestBlock::onBuffer(UCHAR target, UCHAR lun, std::initializer_list<UCHAR> cdb,
                                                     std::span<UCHAR> buffer, ULONG dataFlags, UCHAR senseBytes) {
  auto r = scsi(target, lun, cdb, 0, dataFlags, senseBytes);
  r->referTo(buffer);
  // scsi cleared the flags because it was given zero data bytes, so the direction is set again
  // here, unless the buffer is empty.
  r->srb.SrbFlags = buffer.empty() ? 0 : dataFlags;
  return r;
}

void RequestBlock::referTo(std::span<UCHAR> bytes) {
  // Idle and completed requests may change buffers, so a block can be pointed at new bytes between
  // uses.
  if (state_ == State::Queued || state_ == State::Started)
    throw std::logic_error("a request's buffer cannot change while it is in flight");
  if (bytes.empty()) referred_.reset();
  else referred_ = bytes;
}

std::unique_ptr<RequestBlock> RequestBlock::function(UCHAR function, ULONG dataBytes) {
  auto r = std::make_unique<RequestBlock>();
  r->srb.Function = function;
  r->data.assign(dataBytes, 0);
  return r;
}

}  // namespace platform::scsiport
