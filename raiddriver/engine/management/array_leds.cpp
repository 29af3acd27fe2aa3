/*
 * Turns an array's status word into LED requests for the bays of its disks. The array's status is
 * read once, then each of the eight channels is passed over unless its device 0 is a member and
 * sits in an enclosure. A single disk's bay takes the caller's requests under the same enclosure
 * test.
 */
#include "raiddriver/engine/management/array_leds.h"

#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"

namespace kalvport {

bool channelHasEnclosure(Engine& e, UCHAR channel) {
  if (channel >= 8) return false;
  const BOX_CONFIG* box = e.cam().BOXConfig(channel);
  return box && box->Channel != kNoEnclosure;
}

BOOLEAN isArrayMember(Engine& e, UCHAR array, UCHAR deviceCode) {
  if (array >= kNoArray || deviceCode >= 16) return FALSE;
  // A device code is twice the channel plus the device: code 5 is channel 2, device 1.
  UCHAR disk = bFindAssociatedBlock(e, 0, UCHAR(deviceCode / 2), UCHAR(deviceCode % 2));
  if (disk >= kNoDisk) return FALSE;
  return bFindAssociatedArray(e, disk) == array ? TRUE : FALSE;
}

void setArrayLed(Engine& e, UCHAR array) {
  ULONG status = GetArrayStatus(e, array);
  if (status == kNoSuchArray) return;
  for (UCHAR ch = 0; ch < 8; ++ch) {
    if (!isArrayMember(e, array, UCHAR(ch * 2)) || !channelHasEnclosure(e, ch)) continue;
    ControllerAccess& cam = e.cam();
    if (status & kArrayIdle) {
      cam.CAM_CtrlLED(ch, kLedStatus3.data());
    } else if (status & kArrayNotFunctional) {
      cam.CAM_CtrlLED(ch, kLedStatus2.data());
      cam.CAM_CtrlLED(ch, kLedActivity0.data());
    } else if (status & kArrayBusy) {
      bool rebuilt = false;
      if (status & kArrayRebuilding) {
        UCHAR c = 0, d = 0;
        rebuilt = GetDiskStatus(e, bFindAssociatedBlock(e, 0, ch, 0), &c, &d) & kDiskBeingRebuilt;
      }
      // Colour 3 is left for the healthy members of a running rebuild; an array busy for another
      // reason shows colour 4 on all its bays.
      cam.CAM_CtrlLED(ch, (rebuilt || !(status & kArrayRebuilding) ? kLedStatus4 : kLedStatus3).data());
    }
  }
}

void diskLed(Engine& e, UCHAR disk, std::initializer_list<LedRequest> requests) {
  if (disk >= e.tables.blkDisk.size()) return;
  const BLK_DISK& d = e.tables.blkDisk[disk];
  if (d.device != 0 || !channelHasEnclosure(e, d.channel)) return;
  for (const LedRequest& r : requests) e.cam().CAM_CtrlLED(d.channel, r.data());
}

}  // namespace kalvport
