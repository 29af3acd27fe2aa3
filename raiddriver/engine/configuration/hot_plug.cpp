/*
 * A reported drive change is either parked in heldDriveChanges, while bit 0x02 of SystemFlag is
 * clear, or applied at once, to the disk tables first and then to the management program's device
 * record. CheckDriveChanges feeds parked changes back through the same function once the bit is
 * set.
 */
#include "raiddriver/engine/configuration/hot_plug.h"

#include "raiddriver/engine/configuration/drive_status.h"
#include "raiddriver/engine/adapter/channel_services.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"

namespace kalvport {

void camCheckDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR present) {
  if (channel >= 8 || device > 1) return;
  DEV_INFO& d = editAdapterLayer(e).DeviceInfo[channel * 2 + device];
  d.Channel = channel;
  d.Device = device;
  // Before the system has looked at its targets the change is only kept:
  // the controller layer has marked the device and reports it no more.
  if (!(e.adapterLayer.SystemFlag & 0x02)) {
    // Stored plus one, so that 0 can mean nothing is held. Each position has one slot: a later
    // report replaces an earlier one.
    editAdapterLayer(e).heldDriveChanges[channel * 2 + device] = UCHAR(present ? 2 : 1);
    return;
  }
  if (present) {
    // An arrival that fails channel initialisation or enumeration changes neither the tables nor
    // the device record.
    if (e.cam().CAM_InitATAChannel(channel) == 1 && e.cam().CAM_EnumATADevice(&d)) {
      SetDriveStatus(e, channel, device, 1);
      SetInfoToCorvel(e, channel, device, 1);
    }
  } else {
    SetDriveStatus(e, channel, device, 2);
    SetInfoToCorvel(e, channel, device, 0);
  }
}

void CheckDriveChanges(Engine& e, UCHAR adapter) {
  if (adapter >= kAdapters || !(e.adapterLayer.SystemFlag & 0x02)) return;
  for (UCHAR code = UCHAR(adapter * 8); code < adapter * 8 + 8; ++code) {
    UCHAR held = e.adapterLayer.heldDriveChanges[code];
    if (!held) continue;
    editAdapterLayer(e).heldDriveChanges[code] = 0;
    camCheckDriveStatus(e, UCHAR(code / 2), UCHAR(code % 2), UCHAR(held - 1));
  }
  e.cam().CAM_CheckParallelDevices(adapter);
}

void Engine::camCheckDriveStatus(UCHAR channel, UCHAR device, UCHAR present) {
  kalvport::camCheckDriveStatus(*this, channel, device, present);
}

}  // namespace kalvport
