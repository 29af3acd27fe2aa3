#include "raiddriver/engine/configuration/config_read.h"

#include <algorithm>
#include <cstring>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/configuration/config_block.h"
#include "raiddriver/engine/requests/disk_access.h"
#include "raiddriver/engine/base/disk_geometry.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/configuration/lun_def.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/base/work_state.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "raiddriver/engine/configuration/configuration_edit.h"
#include "raiddriver/engine/chores/chore_scan.h"

namespace kalvport {

namespace {

constexpr USHORT kGuardTicks = 540;

// Where the read stands: the next device code to look at, the disk being
// read, and the guard event.
struct ReadState {
  UCHAR adapter;
  UCHAR next;
  DISK_ACCESS_CONTROL control;
  ENGINE_EVENT* guard;
};

ReadState* stateOf(SEQ_STEP* s) { return workState<ReadState>(requestOf(s)); }

USHORT generationOf(const UCHAR* lun) { return readLe16(lun); }
UCHAR* memberOf(UCHAR* lun, unsigned m) { return lun + kLunMembers + m * kLunMemberBytes; }

// Copies a stored definition into a LUN entry: its member states keep bits
// 1, 2 and 5 only (bit 0 is set again as each member's disk registers).
void RegisterLUN(UCHAR* entry, const UCHAR* lun) {
  std::memmove(entry, lun, kLunDefBytes);
  for (unsigned m = 0; m < 8; ++m) memberOf(entry, m)[0] &= 0x26;
  entry[kLunFlags] |= kLunRegistered;
}

// The adapter's LUN entry with the same array serial, searched up to the
// first unregistered entry; null when none.
UCHAR* p_lunIsLUN_Registered(Engine& e, UCHAR a, const UCHAR* lun) {
  for (unsigned i = a * 4u; i < a * 4u + 4; ++i) {
    UCHAR* entry = lunEntry(e, a, i);
    if (!(entry[kLunFlags] & kLunRegistered)) return nullptr;
    if (std::memcmp(entry + kLunSerial, lun + kLunSerial, 8) == 0) return entry;
  }
  return nullptr;
}

// Two copies of one array with different generations: a newer one replaces
// the entry (the disks registered with the older one leave the array);
// TRUE when it did. Generations are compared as plain numbers.
BOOLEAN p_lunConsolidateLUN(Engine& e, UCHAR* entry, const UCHAR* lun) {
  if (generationOf(lun) <= generationOf(entry)) return FALSE;
  // Every place, those a conversion added past the members too.
  for (unsigned m = 0; m < 8; ++m) {
    const UCHAR* member = memberOf(entry, m);
    if ((member[0] & kStateFound) && member[1] < kNoDisk) editTables(e).blkDisk[member[1]].state &= UCHAR(~kStateMember);
  }
  RegisterLUN(entry, lun);
  return TRUE;
}

// A disk that a conversion added to the array: its block carries the
// converting array's definition with the disk's place past its members (the
// target's members are kept in the controller's store, not on the disks).
bool addedByConversion(const UCHAR* lun, const UCHAR* disk, ULONG reserved) {
  UCHAR position = disk[kDiskPosition];
  return (lun[kLunFlags] & kAryConverting) && (disk[kDiskState] & kStateMember) && position >= lun[kLunMemberCount] &&
         position < 8 && reserved && readLe32(disk + kDiskUsable) <= reserved;
}

// The disk into the next free disk entry from its stored entry: present and
// in service at the channel and device it was found on; a member only with
// a LUN entry, and only while that entry lists it as in service (a disk a
// conversion added, at its place past the members, as the disk says).
void RegisterBlock(Engine& e, const UCHAR* stored, UCHAR* entry, UCHAR channel, UCHAR device) {
  if (e.tables.bBlk >= kNoDisk) return;  // no disk entry left
  BLK_DISK b = diskEntryOf(stored);
  b.state = UCHAR((b.state & 0x2C) | kStateFound | kStateInService);
  b.channel = channel;
  b.device = device;
  // A watermark tells how far a rebuild has come; on a disk whose contents
  // are valid it is none, whatever the block says (a low one would keep
  // writes off a good member).
  if (!(b.state & kStateInvalid)) b.watermark = kNoWatermark;
  // Never more usable sectors than the disk's own geometry leaves.
  b.usable = std::min(b.usable, wReservedSectorLBA(e, channel, device));
  if (entry && (b.state & kStateMember) && b.position < 8) {
    UCHAR* member = memberOf(entry, b.position);
    if (b.position >= entry[kLunMemberCount]) member[0] = UCHAR(b.state & 0x26);
    member[0] |= kStateFound;
    member[1] = e.tables.bBlk;
    if (member[0] != b.state && !(member[0] & kStateInService)) b.state &= UCHAR(~(kStateMember | kStateInvalid));
    // A mirror's half whose disk is under rebuild is a member under rebuild,
    // whatever the definition says: the mirror does not count on the
    // disk's sectors past its watermark.
    if ((b.state & kStateMember) && (b.state & kStateInvalid) && entry[kLunMode] == kModeMirror)
      member[0] |= kStateInvalid;
  }
  if (!entry) b.state &= UCHAR(~kStateMember);
  // Only a disk under rebuild has a watermark: one stored beside a valid
  // state would keep a mirror's writes from the disk while the array counts
  // it as a good half.
  if (!(b.state & kStateInvalid)) b.watermark = kNoWatermark;
  editTables(e).blkDisk[editTables(e).bBlk++] = b;
}

BOOLEAN nextDisk(Engine& e, SEQ_STEP* s) {
  ReadState* st = stateOf(s);
  REQ* r = requestOf(s);
  for (UCHAR code = st->next; code < 16; ++code) {
    UCHAR channel = UCHAR(code / 2), device = UCHAR(code % 2);
    if (channel / 4 != st->adapter || !(e.tables.blDiskFlag[code] & kDiskPresent)) continue;
    std::memset(r->data, 0, kRsvdSectorBytes);
    if (!wReservedSectorLBA(e, channel, device)) {
      // No safe place for a block on this disk: a free disk without one.
      registerDiskFromBlock(e, st->adapter, channel, device, r->data, false);
      continue;
    }
    st->control = {channel, device, USHORT(kRsvdSectors), 0};
    st->next = UCHAR(code + 1);
    return TRUE;
  }
  st->next = 16;
  return FALSE;
}

BOOLEAN endRead(Engine& e, SEQ_STEP* s) {
  ReadState* st = stateOf(s);
  blInitLUN_Data(e, s);
  editConfiguration(e, st->adapter).p_lunDef = nullptr;  // the table goes back with the request
  if (st->guard) {
    blRemoveEvent(e, st->guard);
    blEventReturn(e, st->guard);
    st->guard = nullptr;
  }
  editConfiguration(e, st->adapter).blConfigDoneFlag = 1;
  return TRUE;
}

}  // namespace

bool lunDefSound(const UCHAR* lun) {
  unsigned count = lun[kLunMemberCount], width = lun[kLunWidth], log2 = lun[kLunLog2Block];
  if (count < 1 || count > 8 || log2 < 2 || log2 > 7 || readLe32(lun + kLunCapacity) == 0) return false;
  switch (lun[kLunMode]) {
    case kModeStripe:
    case kModeSpan:
      return width == count;
    case kModeMirror:
      return count % 2 == 0 && width == count / 2;
    case kModeParity:
    case kModeRotatingParity:
      return count >= 3 && width == count;
    default:
      return false;
  }
}

bool memberFits(const UCHAR* lun, const UCHAR* disk, ULONG reserved) {
  if (disk[kDiskPosition] >= lun[kLunMemberCount] || reserved == 0) return false;
  if (readLe32(disk + kDiskUsable) > reserved) return false;
  UCHAR mode = lun[kLunMode];
  if (mode == kModeSpan) return true;
  std::uint64_t capacity = readLe32(lun + kLunCapacity), block = 1u << lun[kLunLog2Block], width = lun[kLunWidth];
  std::uint64_t perRow = isParityMode(mode) ? (width - 1) * block : width * block;
  std::uint64_t share = width == 1 && !isParityMode(mode) ? capacity : ceilDiv(capacity, perRow) * block;
  return share <= reserved;
}

void registerDiskFromBlock(Engine& e, UCHAR a, UCHAR channel, UCHAR device, PUCHAR block, bool readOk) {
  UCHAR& bLUN = editConfiguration(e, a).bLUN;
  if (bLUN < a * 4 || bLUN > a * 4 + 4) bLUN = UCHAR(a * 4);
  UCHAR code = UCHAR(channel * 2 + device);
  if (checkBlock(block, readOk) != BlockFault::None) {
    // Absent or not ours: a free disk with a new identity; its old block
    // stays on the disk until a write replaces it.
    editTables(e).blDiskFlag[code] |= kDiskBlockInvalid;
    InitRsvdSector(e, block, channel, device);
    RegisterBlock(e, block + kBlockRecord + kRecordDisk, nullptr, channel, device);
    return;
  }
  editTables(e).blDiskFlag[code] &= UCHAR(~kDiskBlockInvalid);
  PUCHAR record = block + kBlockRecord;
  if (!(record[0] & kRecordValid)) return;
  PUCHAR disk = record + kRecordDisk;
  PUCHAR lun = record + kRecordLun;
  // The disk is known by the identity its block carries: the configuration
  // write checks that identity before it updates the block, so an entry
  // with another serial (a damaged record) would never be written again.
  std::memcpy(disk + kDiskSerial, block + kBlockSerial, kSerialBytes);
  // A definition the engine cannot map, or that does not fit this disk,
  // makes the disk a free one.
  ULONG reserved = wReservedSectorLBA(e, channel, device);
  auto fits = [&](const UCHAR* def) { return memberFits(def, disk, reserved) || addedByConversion(def, disk, reserved); };
  bool usable = lunDefSound(lun) && fits(lun);
  UCHAR state = disk[kDiskState];
  if (state & 0x08) {
    RegisterBlock(e, disk, usable ? lun : nullptr, channel, device);
    return;
  }
  if (!(state & kStateMember) || !(lun[kLunFlags] & kLunRegistered) || !usable) {
    RegisterBlock(e, disk, nullptr, channel, device);
    return;
  }
  // The array's index into this adapter's four.
  UCHAR index = lun[kLunArrayIndex];
  if (index < a * 4) index = UCHAR(index + a * 4);
  if (index > a * 4 + 3) index = UCHAR(a * 4 + index % 4);
  lun[kLunArrayIndex] = index;
  if (UCHAR* entry = p_lunIsLUN_Registered(e, a, lun)) {
    bool current = generationOf(entry) == generationOf(lun) || p_lunConsolidateLUN(e, entry, lun);
    // The disk joins the definition registered: that one must fit it too.
    current = current && fits(entry);
    RegisterBlock(e, disk, current ? entry : nullptr, channel, device);
    return;
  }
  if (bLUN < a * 4 + 4) {
    UCHAR* entry = lunEntry(e, a, bLUN++);
    RegisterLUN(entry, lun);
    RegisterBlock(e, disk, entry, channel, device);
  }
  // A fifth definition on the adapter: the disk is not registered.
}

BOOLEAN blRegisterDisk(Engine& e, SEQ_STEP* s) {
  ReadState* st = stateOf(s);
  bool readOk = !((s - 1)->flags & kStepFailed);
  registerDiskFromBlock(e, st->adapter, st->control.channel, st->control.device, requestOf(s)->data, readOk);
  return FALSE;
}

void InitConfigData(Engine& e, UCHAR a) { e.routines().InitConfigData(e, a); }

void EngineRoutines::InitConfigData(Engine& e, UCHAR a) {
  if (a >= kAdapters) return;
  REQ* r = p_rqGenerateREQ(e, 0, a);
  // The LUN table is a second data buffer of the request; its first holds
  // the blocks read.
  if (!r || !p_GetResource(e, r, kQueueData)) {
    if (r) ReleaseInternalREQ(e, r);
    return;  // no memory for the read: no array comes up
  }
  r->cdb[1] = kArraySaveConfig;  // a configuration request
  editConfiguration(e, a).blConfigDoneFlag = 0;
  configurationReadStarts(e, a);
  InitConfigStruct(e, r, a);
  ReadState* st = newWorkState<ReadState>(r);
  st->adapter = a;
  st->guard = p_evGenerateEvent(e, kNoArray, 0, kNoDisk, kEventGuard, kGuardTicks, a);
  SubmitEvent(e, st->guard);

  SEQ_STEP* s = r->steps;
  InitSequence(r, &s[0], kStepCallWithStep);
  s[0].routine = &nextDisk;
  s[0].link = &s[4];
  p_sqInsertAccessDiskSeq(e, r, &st->control, &s[0], kAtaRead, USHORT(kRsvdSectors), kTaskFlagsRead);
  s[1].argument = 0;  // the sector offset, should the read be aimed anew
  InitSequence(r, &s[3], kStepCallWithStep);
  s[3].routine = &blRegisterDisk;
  s[3].link = &s[0];
  InitSequence(r, &s[4], kStepCallWithStep);
  s[4].routine = &endRead;
  InitSequence(r, &s[5], kStepReleaseInternal);
  // Without a task for the reads, no disk can be read.
  if (!s[1].task) st->next = 16;
  StartSequence(e, s);
}

}  // namespace kalvport
