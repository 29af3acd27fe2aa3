/*
 * Takes a drive's arrival or departure into the engine's drive status and the adapter extension's
 * device records. An arrival counts only once the channel initialises and the device enumerates;
 * if either fails, neither is changed.
 */
#include "raiddriver/engine/hot_plug.h"

#include "raiddriver/engine/drive_status.h"

namespace kalvport {

void camCheckDriveStatus(Engine& e, UCHAR channel, UCHAR device, UCHAR present) {
  if (channel >= 8 || device > 1) return;
  DEV_INFO& d = e.DeviceInfo[channel * 2 + device];
  d.Channel = channel;
  d.Device = device;
  if (!(e.SystemFlag & 0x02)) return;
  if (present) {
    if (e.cam().CAM_InitATAChannel(channel) == 1 && e.cam().CAM_EnumATADevice(&d)) {
      SetDriveStatus(e, channel, device, 1);
      SetInfoToCorvel(e, channel, device, 1);
    }
  } else {
    SetDriveStatus(e, channel, device, 2);
    SetInfoToCorvel(e, channel, device, 0);
  }
}

void SetInfoToCorvel(Engine& e, UCHAR channel, UCHAR device, UCHAR attached) {
  if (channel >= 8 || device > 1) return;
  ADAPTER_EXTENSION& ax = e.adapters[channel / 4].g_AdapterExtension;
  // Channel 5, device 1 is slot 3 of adapter 1, but entry 11 of DeviceInfo.
  unsigned slot = (channel % 4) * 2 + device;
  ax.setPresent(slot, attached == 1);
  // A departure changes only the presence; no record is put for it.
  if (attached == 1) ax.putDeviceRecord(slot, e.DeviceInfo[channel * 2 + device]);
}

void Engine::camCheckDriveStatus(UCHAR channel, UCHAR device, UCHAR present) {
  kalvport::camCheckDriveStatus(*this, channel, device, present);
}

}  // namespace kalvport
