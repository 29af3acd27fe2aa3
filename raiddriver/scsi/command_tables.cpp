/*
 * Fills the engine's three dispatch tables, so that an operation code or sub-code picks its
 * handler by plain indexing. Each table gets a default in every entry first and its exceptions
 * afterwards, so the order of the statements matters. Operation codes default to refusal, array
 * and controller sub-codes to good status.
 */
#include "raiddriver/engine/requests/cdb.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/chores/conversion.h"
#include "raiddriver/scsi/handlers.h"
#include "raiddriver/scsi/scsi_emulation_edit.h"

namespace kalvport {

// A request without a buffer has room for 0 bytes, whatever its allocation length. Otherwise the
// smaller limit wins: 255 allowed with a 36-byte buffer gives 36.
ULONG replyRoom(const REQ* r, ULONG allocation) {
  if (!r->data) return 0;
  return allocation < r->transferLength ? allocation : r->transferLength;
}

namespace {

using Handler = void (*)(Engine&, REQ*);

// The code is used as a direct index into SCSI_Request, so it has to lie within that table.
struct Command {
  UCHAR code;
  Handler handler;
};

// The SCSI commands an array serves, by operation code; every other code
// below 0x60 is refused as an invalid operation code.
constexpr Command kScsiCommands[] = {
    {kOpTestUnitReady, &GoodStatus},
    {kOpRezeroUnit, &GoodStatus},
    {kOpRequestSense, &RequestSense},
    {kOpFormatUnit, &GoodStatus},
    {kOpRead6, &Read6},
    {kOpWrite6, &Write6},
    {kOpSeek6, &Seek6},
    {kOpInquiry, &Inquiry},
    {kOpModeSelect6, &ModeSelect6},
    {kOpReserve6, &GoodStatus},
    {kOpRelease6, &GoodStatus},
    {kOpModeSense6, &ModeSense6},
    {kOpStartStopUnit, &StartStopUnit},
    {kOpSendDiagnostic, &GoodStatus},
    {kOpReadCapacity, &ReadCapacity},
    {kOpRead10, &Read10},
    {kOpWrite10, &Write10},
    {kOpSeek10, &Seek10},
    {kOpWriteVerify, &WriteVerify},
    {kOpVerify, &Verify},
    {kOpSynchronizeCache, &SynchronizeCache},
    {kOpModeSelect10, &ModeSelect10},
    {kOpModeSense10, &ModeSense10},
};

}  // namespace

void installSCSIHandlers(Engine& e) {
  auto& t = editScsi(e).SCSI_Request;
  t.fill(&InvalidOpcode);
  for (const Command& c : kScsiCommands) t[c.code] = c.handler;
  // 0-3 belong to the configuration block; 4-12 end with good status.
  editScsi(e).ArrayRequest.fill(&GoodStatus);
  editScsi(e).ArrayRequest[kArrayReportDevice] = &ReportDevice;
  editScsi(e).ArrayRequest[kArraySaveConfig] = &SaveConfig;
  editScsi(e).ArrayRequest[kArrayReadPhysical] = &ReadPhysical;
  // The fill above gave these two good status, so the refusal has to be set after it.
  editScsi(e).ArrayRequest[kArrayWritePhysical] = &WritePhysical;
  // 13 and 14 name nothing; 15 is the conversion's own request.
  editScsi(e).ArrayRequest[13] = editScsi(e).ArrayRequest[14] = &InvalidSubOpcode;
  editScsi(e).ArrayRequest[kArrayConversionPass] = &ConversionPassAgain;
  // Unlike under the interim tables, a sub-code without a handler of its own succeeds here.
  editScsi(e).ControllerRequest.fill(&GoodStatus);
  editScsi(e).ControllerRequest[kControllerSmartStatus] = &CGetSmartStatus;
}

}  // namespace kalvport
