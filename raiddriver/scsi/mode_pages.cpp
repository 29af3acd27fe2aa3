// MODE SENSE and MODE SELECT over the vendor pages 0x20 (geometry, read
// only), 0x21 (the user page in the disks' reserved areas) and 0x22 (the
// engine's two switches), and the SMART command through page 0x23.
#include <algorithm>
#include <cstring>

#include "raiddriver/engine/requests/cdb.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/configuration/config_block.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/configuration/reserved_area.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/scsi/handlers.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/scsi/scsi_emulation_edit.h"

namespace kalvport {

namespace {

constexpr UCHAR kAllPages = 0x3F;
constexpr UCHAR kSmartPage = 0x23;
constexpr ULONG kUserPageBytes = 246;

enum PageControl : UCHAR { kCurrent = 0, kChangeable = 1, kDefault = 2, kSaved = 3 };

// A write routine's answer.
constexpr UCHAR kPageRefused = 0, kPageTaken = 1, kPageReadOnly = 2;

// A read routine answers false when the page could not be had (its buffer
// then holds nothing of it).
bool readGeometry(Engine& e, REQ* r, PUCHAR p, UCHAR pc) {
  p[0] = 0x20;
  p[1] = 6;
  if (pc == kChangeable) return true;
  if (r->arrayIndex < e.tables.aryDef.size()) {
    const ARY_DEF& d = e.tables.aryDef[r->arrayIndex];
    p[2] = UCHAR(d.lastCylinder >> 8);
    p[3] = UCHAR(d.lastCylinder);
    p[4] = d.lastHead;
    p[5] = d.sectorsPerTrack;
  }
  p[6] = UCHAR(std::count_if(e.tables.aryDef.begin(), e.tables.aryDef.end(),
                             [](const ARY_DEF& d) { return d.flags & kAryDefined; }));
  return true;
}

bool hasValidBlock(Engine& e, UCHAR disk) {
  const BLK_DISK& b = e.tables.blkDisk[disk];
  return (b.state & kStateInService) && !(e.tables.blDiskFlag[deviceCode(b.channel, b.device)] & kDiskBlockInvalid);
}

// The page from the first disk with a valid block that reads it; a page no
// such disk could give (no disk task free, every read failed) is not had,
// as the select refuses a page it could not store.
bool readUserPage(Engine& e, REQ*, PUCHAR p, UCHAR pc) {
  p[0] = 0xA1;
  p[1] = UCHAR(kUserPageBytes);
  if (pc == kChangeable) {
    std::memset(p + 2, 0xFF, kUserPageBytes);
  } else if (pc == kCurrent || pc == kSaved) {
    bool tried = false;
    for (UCHAR disk = 0; disk < kNoDisk; ++disk) {
      if (!hasValidBlock(e, disk)) continue;
      if (blReadReservedSector(e, disk, p + 2, kUserPageSector, kUserPageBytes)) return true;
      tried = true;
    }
    return !tried;
  }
  return true;
}

bool readSwitches(Engine& e, REQ*, PUCHAR p, UCHAR pc) {
  p[0] = 0x22;
  p[1] = 6;
  if (pc == kCurrent || pc == kSaved) {
    p[2] = e.chores.blMyMomSaidI_AmOldEnoughFor;
    p[3] = e.chores.blBackgroundMaintenance;
  } else if (pc == kChangeable) {
    p[2] = 1;
  }
  return true;
}

UCHAR writeGeometry(Engine&, REQ*, const UCHAR*) { return kPageReadOnly; }

UCHAR writeUserPage(Engine& e, REQ*, const UCHAR* p) {
  bool all = true;
  for (UCHAR disk = 0; disk < kNoDisk; ++disk) {
    if (hasValidBlock(e, disk) && !blWriteReservedSector(e, disk, p + 2, kUserPageSector, kUserPageBytes)) all = false;
  }
  return all ? kPageTaken : kPageRefused;
}

UCHAR writeSwitches(Engine& e, REQ*, const UCHAR* p) {
  setChoreSwitches(e, p[2], p[3]);
  return kPageTaken;
}

struct PageHandle {
  UCHAR code;
  UCHAR length;
  bool (*read)(Engine&, REQ*, PUCHAR, UCHAR);
  UCHAR (*write)(Engine&, REQ*, const UCHAR*);
};

constexpr PageHandle mpPageHandle[] = {
    {0x20, 8, &readGeometry, &writeGeometry},
    {0x21, 248, &readUserPage, &writeUserPage},
    {0x22, 8, &readSwitches, &writeSwitches},
};

const PageHandle* findPage(UCHAR code) {
  for (const PageHandle& p : mpPageHandle) {
    if (p.code == code) return &p;
  }
  return nullptr;
}

void finish(Engine&, REQ* r, unsigned entry, SEQ_STEP* at = nullptr) {
  if (entry != kSenseSuccess) LoadStatus(r, entry);
  InitSequence(r, at ? at : r->steps, kStepComplete);
}

// The matching pages behind the header, as far as they fit; their total
// length. `had` is false when a page that fits could not be read.
ULONG hGetModePage(Engine& e, REQ* r, ULONG allocation, ULONG header, bool& had) {
  ULONG room = replyRoom(r, allocation);
  if (room) std::memset(r->data, 0, room);
  UCHAR code = r->cdb[2] & 0x3F, pc = UCHAR(r->cdb[2] >> 6);
  ULONG total = 0, at = header;
  had = true;
  for (const PageHandle& p : mpPageHandle) {
    if (code != kAllPages && code != p.code) continue;
    total += p.length;
    if (at + p.length <= room) {
      if (!p.read(e, r, r->data + at, pc)) had = false;
      at += p.length;
    }
  }
  return total;
}

// The pages of a parameter list: each known, of its own length, and taken.
unsigned PutModePage(Engine& e, REQ* r, ULONG parameterLength, ULONG header) {
  ULONG length = std::min(parameterLength, r->data ? r->transferLength : 0);  // never past the buffer
  if (length < header) return kSenseInvalidParameter;
  ULONG at = header;
  while (at < length) {
    ULONG left = length - at;
    if (left < 3) return kSenseInvalidParameter;
    const PageHandle* p = findPage(r->data[at] & 0x3F);
    ULONG pageLength = r->data[at + 1];
    if (!p || pageLength + 2 > left || pageLength != ULONG(p->length - 2)) return kSenseInvalidParameter;
    UCHAR answer = p->write(e, r, r->data + at);
    if (answer == kPageRefused) return kSenseInvalidParameter;
    if (answer == kPageReadOnly) return kSenseInternalFailure;
    at += pageLength + 2;
  }
  return kSenseSuccess;
}

}  // namespace

bool validSmartTarget(Engine& e, UCHAR channel, UCHAR device) {
  return channel < 8 && channel / 4u < std::min<ULONG>(e.entry.gAdapterCount, kAdapters) && device <= 1;
}

void ModeSense6(Engine& e, REQ* r) {
  ULONG allocation = r->cdb[4];
  if (allocation < 4) return finish(e, r, kSenseInvalidField);
  bool had = true;
  ULONG total = hGetModePage(e, r, allocation, 4, had);
  if (total == 0 || total > 252) return finish(e, r, kSenseInvalidField);
  if (!had) return finish(e, r, kSenseInvalidParameter);
  if (replyRoom(r, allocation)) r->data[0] = UCHAR(total + 3);
  finish(e, r, kSenseSuccess);
}

void ModeSense10(Engine& e, REQ* r) {
  ULONG allocation = ULONG(r->cdb[7]) << 8 | r->cdb[8];
  if (allocation < 8) return finish(e, r, kSenseInvalidField);
  if ((r->cdb[2] & 0x3F) == kSmartPage) {
    // The channel and device come in the data buffer.
    if (replyRoom(r, 2) < 2 || !validSmartTarget(e, r->data[0], r->data[1])) {
      editScsi(e).g_IsSMARTCommand = 0;
      return finish(e, r, kSenseInvalidParameter);
    }
    editScsi(e).g_IsSMARTCommand = 1;
    editScsi(e).g_SMARTCh = r->data[0];
    editScsi(e).g_SMARTId = r->data[1];
  } else {
    editScsi(e).g_IsSMARTCommand = 0;
  }
  bool had = true;
  ULONG total = hGetModePage(e, r, allocation, 8, had) + 6;
  if (!had) return finish(e, r, kSenseInvalidParameter);
  if (replyRoom(r, allocation) >= 2) {
    r->data[0] = UCHAR(total >> 8);
    r->data[1] = UCHAR(total);
  }
  finish(e, r, kSenseSuccess);
}

void ModeSelect6(Engine& e, REQ* r) {
  ULONG length = r->cdb[4];
  if (length < 4) return finish(e, r, kSenseInvalidField);
  if (replyRoom(r, 4) < 4 || r->data[3] != 0) return finish(e, r, kSenseInvalidParameter);
  finish(e, r, PutModePage(e, r, length, 4));
}

void ModeSelect10(Engine& e, REQ* r) {
  ULONG length = ULONG(r->cdb[7]) << 8 | r->cdb[8];
  if (length < 8) return finish(e, r, kSenseInvalidField);
  SEQ_STEP* end = r->steps;
  if (e.scsi.g_IsSMARTCommand) {
    r->flags |= kReqSmart;
    UCHAR feature = replyRoom(r, 1) ? r->data[0] : 0;
    bool smartFeature = feature == kSmartEnable || feature == kSmartDisable || feature == kSmartReturnStatus;
    if (smartFeature && validSmartTarget(e, e.scsi.g_SMARTCh, e.scsi.g_SMARTId)) {
      InitSequence(r, r->steps, kStepDispatch);
      PrepareSmartTask1(e, r->steps, e.scsi.g_SMARTCh, e.scsi.g_SMARTId, feature);
      if (r->steps->type != kStepDispatch) return;  // the task pool ran out: the request ends busy
      end = r->steps + 1;
    }
  }
  if (replyRoom(r, 8) < 8 || r->data[6] != 0 || r->data[7] != 0) return finish(e, r, kSenseInvalidParameter, end);
  finish(e, r, PutModePage(e, r, length, 8), end);
}

}  // namespace kalvport
