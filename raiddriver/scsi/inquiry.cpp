// INQUIRY: the standard data with the array's product name, the pseudo
// device, and the vital product data page of the array's members.
#include <algorithm>
#include <array>
#include <cstring>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/requests/cdb.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/requests/disk_access.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/scsi/handlers.h"
#include "raiddriver/scsi/inquiry_data.h"
#include "raiddriver/engine/configuration/table_changes.h"

namespace kalvport {

namespace {

// Answers INQUIRY in one of two forms, chosen by bit 0 of CDB byte 1. With the bit set it serves
// only the member page, filled from the disk table and an IDENTIFY to the array's found members;
// otherwise it patches the width digit and product name into a copy of the constant standard page.
// Both are built on the stack and leave through reply, which cuts them to the room available. A
// standard inquiry can also change state: when the pseudo device answers, disk blocks are
// invalidated first.
constexpr std::size_t kIdentifyModel = 54;
constexpr std::size_t kModelBytes = 20;

void reply(REQ* r, const UCHAR* bytes, std::size_t available, ULONG allocation) {
  std::size_t n = std::min<std::size_t>(replyRoom(r, allocation), available);
  if (n) std::memcpy(r->data, bytes, n);
}

const ARY_DEF* arrayOf(Engine& e, REQ* r) {
  return r->arrayIndex < e.tables.aryDef.size() ? &e.tables.aryDef[r->arrayIndex] : nullptr;
}

void memberPage(Engine& e, REQ* r, ULONG allocation) {
  std::array<UCHAR, kMemberPageBytes> page{};
  page[1] = kMemberPage;
  page[3] = 0xEC;
  const ARY_DEF* d = arrayOf(e, r);
  // The cap keeps the last entry inside the page: 6 + 8 * 28 = 230 of 240 bytes.
  UCHAR members = d ? std::min<UCHAR>(d->memberCount, 8) : 0;
  page[4] = members;
  PUCHAR identify = nullptr;
  for (UCHAR m = 0; m < members; ++m) {
    const ARY_MEMBER& member = d->members[m];
    // A skipped member leaves its slot zeroed, so later entries keep their position.
    if (!(member.state & kStateFound) || member.disk >= kNoDisk) continue;
    const BLK_DISK& b = e.tables.blkDisk[member.disk];
    UCHAR* entry = page.data() + kMemberEntryOffset + m * kMemberEntryBytes;
    entry[0] = b.state;
    entry[1] = b.channel;
    entry[2] = b.device;
    for (int i = 0; i < 4; ++i) entry[4 + i] = UCHAR(b.usable >> (24 - 8 * i));
    // One buffer, taken on first need, serves all members.
    if (!identify) {
      POOL_HDR* buffer = p_GetResource(e, r, kQueueData);
      if (!buffer) continue;  // no buffer for IDENTIFY: the model text stays empty
      identify = payload(buffer);
    }
    // On failure the model stays zero; copying anyway could show the previous member's text from
    // the shared buffer.
    if (blAccessDisk(e, kAtaIdentify, b.channel, b.device, 1, kTaskFlagsRead, 512, 0, identify, r))
      std::memcpy(entry + 8, identify + kIdentifyModel, kModelBytes);
  }
  reply(r, page.data(), page.size(), allocation);
}

bool isPseudoDevice(Engine& e, const REQ* r) {
  return r->arrayIndex == 0 && r->lun == 0 && !bAnyArrayDefined(e) && e.entry.EnPseudoAry;
}

// While the pseudo device answers, the disks show as free: their blocks
// count as not valid. A member of an array that is defined (if not ready)
// keeps its block, so that no configuration write replaces it.
void showDisksFree(Engine& e) {
  for (unsigned code = 0; code < e.tables.blDiskFlag.size(); ++code) {
    if (!(e.tables.blDiskFlag[code] & kDiskPresent)) continue;
    UCHAR disk = bFindAssociatedBlock(e, 0, UCHAR(code / 2), UCHAR(code % 2));
    UCHAR array = disk < kNoDisk ? bFindAssociatedArray(e, disk) : kNoArray;
    // A block found in no array falls through and is invalidated too.
    if (array < kNoArray && (e.tables.aryDef[array].flags & kAryDefined)) continue;
    invalidateDiskBlock(e, UCHAR(code));
  }
}

}  // namespace

void Inquiry(Engine& e, REQ* r) {
  ULONG allocation = r->cdb[4];
  if (r->cdb[1] & 1) {
    // A short allocation is refused here, not truncated as for standard data.
    if (r->cdb[2] != kMemberPage || allocation < kMemberPageBytes) {
      InvalidSubOpcode(e, r);
      return;
    }
    memberPage(e, r, allocation);
    GoodStatus(e, r);
    return;
  }
  std::array<UCHAR, kInquiryBytes> page = bStandardInquiryPage;
  const ARY_DEF* d = arrayOf(e, r);
  page[kProductOffset] = UCHAR('0' + (d ? d->width : 0));
  if (isPseudoDevice(e, r)) {
    showDisksFree(e);
    std::memcpy(page.data() + kProductOffset + 1, kPseudoProductName, 15);
  } else if (d) {
    for (const ModeProductName& p : kModeProductNames) {
      // An unlisted mode keeps the default text behind the digit.
      if (p.mode == d->mode) std::memcpy(page.data() + kProductOffset + 1, p.name, 15);
    }
  }
  std::size_t n = std::min<std::size_t>(replyRoom(r, std::min<ULONG>(allocation, kInquiryBytes)), kInquiryBytes);
  // The length follows what is sent: n = 36 gives 32, the full 48 gives 0x2C. At 4 or less, byte 4
  // is not sent and the subtraction could wrap.
  if (n > 4) page[4] = UCHAR(n - 4);
  reply(r, page.data(), n, ULONG(n));
  GoodStatus(e, r);
}

}  // namespace kalvport
