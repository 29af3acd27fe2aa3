/*
 * Moves bytes between a caller's buffer and a disk's reserved area in whole 512-byte sectors. Each
 * call builds an Access on the stack, which checks the range and takes an internal request; the
 * data passes through that request's buffer, and the destructor gives the request back on every
 * return path.
 */
#include "raiddriver/engine/configuration/reserved_area.h"

#include <cstring>

#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/requests/disk_access.h"
#include "raiddriver/engine/base/disk_geometry.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/requests/request_core.h"

namespace kalvport {

namespace {

constexpr ULONG kMostSectors = kInternalDataBytes / 512;

// The disk's reserved area, an internal request with room for the sectors.
struct Access {
  Access(Engine& e, UCHAR disk, ULONG offset, ULONG length) : e(e) {
    // Each early return leaves r null, which both callers answer with FALSE; a zero length is
    // refused too.
    if (disk >= kNoDisk || !length) return;
    const BLK_DISK& b = e.tables.blkDisk[disk];
    channel = b.channel;
    device = b.device;
    // Rounds up to whole sectors: 512 bytes make 1, 513 make 2.
    sectors = (length + 511) / 512;
    ULONG base = wReservedSectorLBA(e, channel, device);
    if (!base || sectors > kMostSectors) return;
    lba = base + offset;
    r = p_rqGenerateREQ(e, 0, UCHAR((channel & 7) / 4));
  }
  ~Access() {
    if (r) ReleaseInternalREQ(e, r);
  }
  BOOLEAN run(UCHAR command, UCHAR flags) {
    return blAccessDisk(e, command, channel, device, USHORT(sectors), flags, sectors * 512, lba, r->data, r);
  }
  Engine& e;
  REQ* r = nullptr;
  UCHAR channel = 0, device = 0;
  ULONG sectors = 0, lba = 0;
};

}  // namespace

BOOLEAN blReadReservedSector(Engine& e, UCHAR disk, PUCHAR destination, ULONG offset, ULONG length) {
  Access a(e, disk, offset, length);
  if (!a.r || !a.run(kAtaRead, kTaskFlagsRead)) return FALSE;
  std::memcpy(destination, a.r->data, length);
  return TRUE;
}

BOOLEAN blWriteReservedSector(Engine& e, UCHAR disk, const UCHAR* source, ULONG offset, ULONG length) {
  Access a(e, disk, offset, length);
  if (!a.r) return FALSE;
  // A partial last sector is read first so that the bytes past length go back unchanged; whole
  // sectors need no read.
  if (length % 512 && !a.run(kAtaRead, kTaskFlagsRead)) return FALSE;
  std::memcpy(a.r->data, source, length);
  return a.run(kAtaWrite, kTaskFlagsWrite);
}

}  // namespace kalvport
