/*
 * Answers the engine's questions about a channel and device from the adapter layer's device
 * records, or passes them on to the controller layer. A record's index is channel * 2 + device,
 * which gives each adapter eight in a row. refreshDeviceInfo has the controller layer fill a
 * record; InitChannel, bCheckATA5 and SetInfoToCorvel use what the record holds at that moment and
 * ask no hardware for it.
 */
#include "raiddriver/engine/adapter/channel_services.h"

#include "raiddriver/controller/controller_layer.h"
#include "raiddriver/engine/base/prd.h"
#include "raiddriver/engine/configuration/table_changes.h"
#include "raiddriver/engine/adapter/adapter_edit.h"
#include "raiddriver/engine/base/adapter_layer_edit.h"

namespace kalvport {

// Kind 0 uses only the adapter, kinds 1 and 2 only the channel. The result is TRUE in every case,
// also for an unknown kind or an adapter out of range, so it tells the caller nothing about
// success.
BOOLEAN InitChannel(Engine& e, UCHAR kind, UCHAR channel, UCHAR adapter) {
  if (kind == 0) {
    if (adapter >= kAdapters) return TRUE;
    for (unsigned i = adapter * 8u; i < adapter * 8u + 8; ++i)
      setDiskPresent(e, UCHAR(i), (e.adapterLayer.DeviceInfo[i].Flags & DEV_PRESENT) != 0);
  } else if (kind == 1 || kind == 2) {
    e.cam().CAM_ResetATAChannel(channel);
  }
  return TRUE;
}

// Channel 6, device 1 gives adapter 1 and disk (6 % 4) * 2 + 1 = 5. Only the lowest bit of the
// device counts.
void MapIndex(UCHAR channel, UCHAR device, UCHAR* adapter, UCHAR* disk) {
  *adapter = UCHAR(channel / 4);
  *disk = UCHAR((channel % 4) * 2 + (device & 1));
}

UCHAR ChNumPerApt() { return UCHAR(kChannelsPerAdapter); }

BOOLEAN bCheckATA5(Engine& e, UCHAR channel, UCHAR device) {
  if (channel >= 8 || device > 1) return FALSE;
  UCHAR need = DEV_PRESENT | DEV_ATA | DEV_ATA5;
  return (e.adapterLayer.DeviceInfo[channel * 2 + device].Flags & need) == need ? TRUE : FALSE;
}

UCHAR GetSGCount(const UCHAR* list) {
  for (unsigned i = 0; i < kMaxPrdEntries; ++i) {
    // The end mark sits in byte 7 of an entry, so a list marked in its third entry (i = 2) counts
    // 3.
    if (list[i * kPrdEntryBytes + 7] & kPrdLast) return UCHAR(i + 1);
  }
  driverFault("a PRD list without its last entry");
}

void EnableInt() {}

BOOLEAN ReadNonVolatileData(Engine& e, UCHAR adapter, ULONG physical, ULONG offset, ULONG length) {
  return e.cam().CAM_NonVolatile(adapter, 0, offset, physical, length) == 1 ? TRUE : FALSE;
}
BOOLEAN WriteNonVolatileData(Engine& e, UCHAR adapter, ULONG physical, ULONG offset, ULONG length) {
  return e.cam().CAM_NonVolatile(adapter, 1, offset, physical, length) == 1 ? TRUE : FALSE;
}
PVOID pGetNonVolatileMemVirtualAddress() { return nullptr; }

void WriteIndexUchar(Engine& e, PUCHAR base, ULONG index, UCHAR value) {
  e.cam().camWriteRegByte(registerAt(base, index), value);
}

UCHAR ReadIndexUchar(Engine& e, PUCHAR base, ULONG index) { return e.cam().camReadRegByte(registerAt(base, index)); }

void noteRequestCompleted(Engine& e) { editAdapterLayer(e).noteRequestCompleted(); }

// Channel and device are written first because the record is the call's only argument and must
// name the device asked for. Both index the table directly, so the caller keeps them in range.
BOOLEAN refreshDeviceInfo(Engine& e, UCHAR channel, UCHAR device) {
  DEV_INFO& info = editAdapterLayer(e).DeviceInfo[channel * 2 + device];
  info.Channel = channel;
  info.Device = device;
  return e.cam().CAM_EnumATADevice(&info) == 1 ? TRUE : FALSE;
}

void SetInfoToCorvel(Engine& e, UCHAR channel, UCHAR device, UCHAR attached) {
  if (channel >= 8 || device > 1) return;
  ADAPTER_EXTENSION& ax = editFound(e, UCHAR(channel / 4)).g_AdapterExtension;
  unsigned slot = (channel % 4) * 2 + device;
  // Any value of attached other than 1 marks the slot absent, and then no device record is put
  // there.
  ax.setPresent(slot, attached == 1);
  if (attached == 1) ax.putDeviceRecord(slot, e.adapterLayer.DeviceInfo[channel * 2 + device]);
}

}  // namespace kalvport
