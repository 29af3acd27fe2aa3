#include "raiddriver/engine/cdb.h"
#include "raiddriver/engine/conversion.h"
#include "raiddriver/scsi/handlers.h"

namespace kalvport {

ULONG replyRoom(const REQ* r, ULONG allocation) {
  if (!r->data) return 0;
  return allocation < r->transferLength ? allocation : r->transferLength;
}

void installSCSIHandlers(Engine& e) {
  auto& t = e.scsi.SCSI_Request;
  t.fill(&InvalidOpcode);
  for (UCHAR op : {0x00, 0x01, 0x04, 0x16, 0x17, 0x1D}) t[op] = &GoodStatus;
  t[0x03] = &RequestSense;
  t[0x08] = &Read6;
  t[0x0A] = &Write6;
  t[0x0B] = &Seek6;
  t[0x12] = &Inquiry;
  t[0x15] = &ModeSelect6;
  t[0x55] = &ModeSelect10;
  t[0x1A] = &ModeSense6;
  t[0x5A] = &ModeSense10;
  t[0x1B] = &StartStopUnit;
  t[0x25] = &ReadCapacity;
  t[0x28] = &Read10;
  t[0x2A] = &Write10;
  t[0x2B] = &Seek10;
  t[0x2E] = &WriteVerify;
  t[0x2F] = &Verify;
  t[0x35] = &SynchronizeCache;
  // 0-3 belong to the configuration block; 4-12 end with good status.
  e.scsi.ArrayRequest.fill(&GoodStatus);
  e.scsi.ArrayRequest[0] = &ReportDevice;
  e.scsi.ArrayRequest[1] = &SaveConfig;
  e.scsi.ArrayRequest[2] = &ReadPhysical;
  e.scsi.ArrayRequest[3] = &WritePhysical;
  // 13 and 14 name nothing; 15 is the conversion's own request.
  e.scsi.ArrayRequest[13] = e.scsi.ArrayRequest[14] = &InvalidSubOpcode;
  e.scsi.ArrayRequest[15] = &ConversionPassAgain;
  e.scsi.ControllerRequest.fill(&GoodStatus);
  e.scsi.ControllerRequest[2] = &CGetSmartStatus;
}

}  // namespace kalvport
