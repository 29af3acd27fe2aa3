#include "raiddriver/engine/base/disk_geometry.h"

#include <cstdint>

namespace kalvport {

ULONG wGetGeometry(Engine& e, UCHAR channel, UCHAR device, UCHAR flag) {
  if (channel >= 8 || device > 1) return 0;
  const DEV_INFO& d = e.adapterLayer.DeviceInfo[channel * 2 + device];
  if (!(d.Flags & DEV_PRESENT)) return 0;
  std::uint64_t y = d.Cylinders, h = d.Heads, s = d.SectorsPerTrack, total = d.CapacityLow;
  if (y >= 0x3FFF) {
    if (h * s == 0) return 0;
    y = total / (h * s);
  } else if (y == 0 && h == 0 && s == 0) {
    h = 255;
    s = 63;
    y = total / 16065;
  }
  if (flag == 1) {
    if (y == 0) return 0;
    --y;
  }
  // No last track, or a block that would cover sector 0 or run past the
  // disk's end: the disk cannot carry a configuration block.
  if (s == 0 || h * y == 0) return 0;
  std::uint64_t lba = s * (h * y - 1);
  if (lba == 0 || lba > 0xFFFFFFFFu || lba + 5 > total) return 0;
  return ULONG(lba);
}

ULONG wReservedSectorLBA(Engine& e, UCHAR channel, UCHAR device) { return wGetGeometry(e, channel, device, 0); }

}  // namespace kalvport
