/*
 * Rebuilds one member's sectors from the other members' and, for a forced member, writes them back
 * to its disk. GetXorData lays the program out ahead of time: a step of reads into the auxiliary
 * buffer, a step that calls blXORReadprd, and the write-back where needed; it returns the step
 * after them, or null when a buffer or task is lacking. The two meet through the work's read maps,
 * and the parity flags tell which maps still wait for their XOR. At most two maps can be pending,
 * and they are served in the order they were built.
 */
#include "raiddriver/engine/layouts/parity_reconstruction.h"

#include <cstring>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/layouts/parity_layouts.h"
#include "raiddriver/engine/layouts/parity_work.h"
#include "raiddriver/engine/layouts/prd_builders.h"
#include "raiddriver/engine/requests/sequence.h"

namespace kalvport {

namespace {

// The member whose sectors are rebuilt: the missing one, else the one
// forced for writing.
UCHAR rebuiltMember(const WORK_RECORD* w) {
  // A missing member goes before a forced one; with neither, the result is kNoMember, which
  // matches no slot.
  return w->missingMember != kNoMember ? w->missingMember : w->forcedMember[1];
}

const ARY_DEF& definitionOf(Engine& e, const WORK_RECORD* w, const REQ* r) {
  if (r->arrayIndex >= e.tables.aryDef.size()) driverFault("a reconstruction of no array");
  return w->definitionSelector ? e.tables.aryDef1[r->arrayIndex] : e.tables.aryDef[r->arrayIndex];
}

DISK_TASK* taskOn(Engine& e, SEQ_STEP* s, const ARY_DEF& d, UCHAR member, UCHAR command, UCHAR flags,
                  const AUX_DESC& desc) {
  UCHAR disk = d.members[member].disk;
  if (disk >= kNoDisk) driverFault("a reconstruction read of a member without its disk");
  const BLK_DISK& b = e.tables.blkDisk[disk];
  DISK_TASK* t = p_tkGenerateDiskAccess(e, s, b.channel, b.device, command, flags, desc.lba, desc.sectors,
                                        const_cast<PUCHAR>(desc.prd));
  if (t) RegisterResource(&t->hdr, requestOf(s), kQueueTasks);
  return t;
}

}  // namespace

void PushXorST(AUX_DESC* d, const UCHAR* prd) {
  for (unsigned i = 0; i < kAuxDescriptorEntries; ++i) {
    std::memcpy(d->prd + i * kPrdEntryBytes, prd + i * kPrdEntryBytes, kPrdEntryBytes);
    // The end mark sits in byte 7 of an entry and is copied with it, so the descriptor's list ends
    // where the source does.
    if (prd[i * kPrdEntryBytes + 7] & kPrdLast) return;
  }
  driverFault("a rebuilt piece whose PRD list outgrows its descriptor");
}

SEQ_STEP* GetXorData(Engine& e, WORK_RECORD* w, REQ* r, SEQ_STEP* s, ULONG lba, USHORT sectors, PUCHAR prd) {
  ParityWork& pw = *parityWorkOf(r);
  const ARY_DEF& d = definitionOf(e, w, r);
  const unsigned n = pw.xorSlotCount;
  if (n != d.width || n < 3) driverFault("a reconstruction with another XOR slot count than its array's");
  // The first use takes the first map and the buffer; a second one takes
  // the second map and goes on in the buffer behind the first.
  if (!(w->parityFlags & kParityAuxFirst)) {
    w->parityFlags |= kParityAuxFirst;
    pw.firstUse = 1;
  } else {
    w->parityFlags |= kParityAuxSecond;
  }
  unsigned map;
  // kParityAuxFirst stays set until blXORReadprd runs, so on a second call it cannot tell the uses
  // apart; firstUse, cleared here, sends that call to map 1.
  if ((w->parityFlags & kParityAuxFirst) && pw.firstUse) {
    pw.firstUse = 0;
    pw.auxSectors[0] = sectors;
    map = 0;
    POOL_HDR* h = p_GetResource(e, r, kQueueAuxBuffers);
    if (!h) return nullptr;
    pw.auxBuffer = payload(h);
    pw.auxPhysical = wV2P(e, pw.auxBuffer);
    pw.auxPosition = 0;
  } else {
    pw.auxSectors[1] = sectors;
    map = 1;
  }
  // Starts one step later, as InitSequence below would otherwise set up the request's first step
  // anew.
  if ((w->parityFlags & kParityReadsInFirstStep) && s == r->steps) ++s;
  InitSequence(r, s, kStepDispatch);
  const UCHAR target = rebuiltMember(w);
  ULONG at = pw.auxPosition;
  // Survivors' sectors lie back to back in member order. With four members, 16 sectors and target
  // 2, members 0, 1 and 3 go to buffer sectors 0, 16 and 32, and a second use starts at 48.
  for (UCHAR i = 0; i < n; ++i) {
    AUX_DESC& desc = pw.auxMap[map][i];
    desc.lba = lba;
    desc.sectors = sectors;
    if (i == target) {
      PushXorST(&desc, prd);
      continue;
    }
    if ((std::uint64_t(at) + sectors) * kSector > kAuxBufferBytes) driverFault("a reconstruction beyond its buffer");
    PrdWriter list(desc.prd, kAuxDescriptorEntries, kPrdOwnList);
    list.add(pw.auxPhysical + at * kSector, sectors * kSector);
    list.finish();
    if (!taskOn(e, s, d, i, kAtaRead, kTaskFlagsRead, desc)) return nullptr;
    at += sectors;
  }
  pw.auxPosition = at;
  InitSequence(r, s + 1, kStepCallAndStop);
  s[1].routine = &blXORReadprd;
  if (w->forcedMember[1] == kNoMember || target != w->forcedMember[1]) return s + 2;
  // The forced member gets its rebuilt sectors back.
  InitSequence(r, s + 2, kStepDispatch);
  UCHAR flags = UCHAR(kTaskFlagsWrite | ((r->flags & kReqTaskFlag) ? kTaskFlagFromRequest : 0));
  // Writes from the same list the XOR step fills, so this step must stay behind it.
  if (!taskOn(e, s + 2, d, target, kAtaWrite, flags, pw.auxMap[map][target])) return nullptr;
  r->parityMark = 0;
  return s + 3;
}

BOOLEAN blXORReadprd(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  WORK_RECORD* w = r->workRecord;
  ParityWork& pw = *parityWorkOf(r);
  // Taken before any flag changes, so a request that ends busy here leaves its map still marked as
  // pending.
  XOR_REQUEST* record = TakeXorRecord(e, s);
  if (!record) return TRUE;
  const UCHAR target = rebuiltMember(w);
  unsigned map;
  if (w->parityFlags & kParityAuxFirst) {
    w->parityFlags &= UCHAR(~kParityAuxFirst);
    map = 0;
  } else if (w->parityFlags & kParityAuxSecond) {
    w->parityFlags &= UCHAR(~kParityAuxSecond);
    map = 1;
  } else {
    driverFault("a reconstruction step without its read map");
  }
  const unsigned n = pw.xorSlotCount;
  if (target >= n) driverFault("a reconstruction step without the member it rebuilds");
  // Survivors close up over the target, whose list goes last: with four members and target 1,
  // slots 0 to 2 hold members 0, 2 and 3, and slot 3 holds member 1.
  unsigned slot = 0;
  for (UCHAR i = 0; i < n; ++i) {
    if (i != target) record->prdList[slot++] = pw.auxMap[map][i].prd;
  }
  record->prdList[n - 1] = pw.auxMap[map][target].prd;
  // The XOR covers the map's sectors, whatever the lists hold beyond them.
  record->length = ULONG(pw.auxSectors[map]) * kSector;
  // Once the last map is served, no member is forced any more.
  if (!(w->parityFlags & (kParityAuxFirst | kParityAuxSecond))) w->forcedMember[1] = kNoMember;
  // The flags and the forced member must be settled by now, since later steps can run before this
  // call returns.
  RunXorStep(e, s, record);
  return TRUE;
}

}  // namespace kalvport
