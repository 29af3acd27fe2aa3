/*
 * Turns the pieces a parity pass moves into PRD lists, disk tasks and XOR slots. Pieces are first
 * gathered in Transfers or XorSlots; GenParityTasks and putPRD_to_XORprd then translate them
 * through pushPiece, which picks the buffer by the piece's Where. The lists share one area of the
 * request's ParityWork: next() gives the place, room() bounds it and commit() claims the entries,
 * so a list must be finished and committed before another is begun. A broken bound stops the
 * driver, while a task that cannot be had only returns FALSE.
 */
#include "raiddriver/engine/layouts/parity_maps.h"

#include <algorithm>

#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/base/stream_map.h"

namespace kalvport {

namespace {

constexpr ULONG kMaxTaskSectors = 256;

unsigned entriesOfRun(ULONG bytes) { return unsigned((bytes + kPrdPiece - 1) / kPrdPiece); }

// The request's scatter/gather list from the pass's sector `passSector` on.
SgCursor callerAt(REQ* r, ULONG passSector) {
  if (!r->sgList || !r->sgCount) driverFault("a parity pass without its scatter/gather list");
  PUCHAR end = r->sgList + r->sgCount * kSgEntryBytes;
  SgCursor c{r->sgList, 0, end};
  // Passes whole entries, then stops inside the one that outlasts the skip. With 512-byte sectors
  // and entries of 4096 and 8192 bytes, sector 10 skips 5120 bytes: the first entry goes and the
  // cursor stands 1024 bytes into the second. A skip ending exactly at an entry's end leaves the
  // next entry at offset 0.
  for (ULONG skip = passSector * kSector; skip;) {
    if (c.entry >= end) driverFault("a parity piece beyond the request's buffer");
    ULONG length = readSg(c.entry).Length;
    if (length > skip) {
      c.offset = skip;
      break;
    }
    skip -= length;
    c.entry += kSgEntryBytes;
  }
  return c;
}

void pushRun(PrdWriter& list, PUCHAR buffer, ULONG physical, ULONG at, ULONG sectors, ULONG capacity) {
  if (!buffer) driverFault("a parity piece in a buffer the pass did not take");
  // Widened to 64 bits first, so a large `at` cannot wrap round and pass; the 32-bit product below
  // then stays within capacity.
  if ((std::uint64_t(at) + sectors) * kSector > capacity) driverFault("a parity piece beyond its buffer");
  list.add(physical + at * kSector, sectors * kSector);
}

}  // namespace

void Transfers::add(UCHAR member, ULONG lba, const Piece& piece) {
  // Empty pieces are dropped, so a caller need not test whether a row has sectors before or behind
  // the pass.
  if (!piece.sectors) return;
  if (count == kMaxTransfers) driverFault("a parity step of more transfers than its room");
  t[count++] = {member, lba, piece};
}

void XorSlots::add(unsigned s, const Piece& piece) {
  if (!piece.sectors) return;
  if (s >= 8 || pieces[s] == kMaxSlotPieces) driverFault("an XOR slot of more pieces than its room");
  slot[s][pieces[s]++] = piece;
}

void p_PushPRD2(REQ* r, PrdWriter& list, ULONG passSector, ULONG sectors) {
  SgCursor c = callerAt(r, passSector);
  c.walk(sectors * kSector, [&](ULONG physical, ULONG n) { list.add(physical, n); });
}

void p_PushReadPRD(const ParityWork& w, PrdWriter& list, ULONG at, ULONG sectors) {
  pushRun(list, w.readBuffer, w.readPhysical, at, sectors, ULONG(kReadBufferBytes));
}

void p_PushParityPRD(const ParityWork& w, PrdWriter& list, ULONG at, ULONG sectors) {
  pushRun(list, w.parityBuffer, w.parityPhysical, at, sectors, ULONG(kParityBufferBytes));
}

void pushPiece(REQ* r, const ParityWork& w, PrdWriter& list, const Piece& p) {
  switch (p.where) {
    case Where::Caller: return p_PushPRD2(r, list, p.at, p.sectors);
    case Where::Read: return p_PushReadPRD(w, list, p.at, p.sectors);
    case Where::Parity: return p_PushParityPRD(w, list, p.at, p.sectors);
    case Where::Aux: return pushRun(list, w.auxBuffer, w.auxPhysical, p.at, p.sectors, ULONG(kAuxBufferBytes));
  }
}

unsigned pieceEntries(REQ* r, const Piece& p) {
  if (p.where != Where::Caller) return entriesOfRun(p.sectors * kSector);
  unsigned n = 0;
  SgCursor c = callerAt(r, p.at);
  c.walk(p.sectors * kSector, [&](ULONG, ULONG bytes) { n += entriesOfRun(bytes); });
  return n;
}

PUCHAR listOf(REQ* r, ParityWork& w, const Piece& p) {
  PUCHAR at = w.next();
  PrdWriter list(at, w.room(), 0);
  pushPiece(r, w, list, p);
  list.finish();
  w.commit(list.entries());
  return at;
}

BOOLEAN GenParityTasks(Engine& e, SEQ_STEP* s, const ARY_DEF* d, Transfers& x, UCHAR command, UCHAR flags) {
  REQ* r = requestOf(s);
  ParityWork& w = *parityWorkOf(r);
  // Puts pieces that can share a task side by side, whatever order they were added in. Pieces of 8
  // sectors at 100, 108 and 120 on one member become a task of 16 sectors at 100 and one of 8 at
  // 120.
  std::sort(x.t, x.t + x.count,
            [](const Transfer& a, const Transfer& b) { return a.member != b.member ? a.member < b.member : a.lba < b.lba; });
  for (unsigned i = 0; i < x.count;) {
    const Transfer& first = x.t[i];
    UCHAR disk = d->members[first.member].disk;
    if (disk >= kNoDisk) driverFault("a parity transfer to a member without its disk");
    const BLK_DISK& b = e.tables.blkDisk[disk];
    PUCHAR prd = w.next();
    PrdWriter list(prd, std::min<unsigned>(unsigned(kTaskPrdEntries), w.room()), 0);
    ULONG sectors = 0;
    unsigned j = i;
    // A member's pieces that follow each other on the disk go in one task
    // while it carries them.
    while (j < x.count && x.t[j].member == first.member && x.t[j].lba == first.lba + sectors &&
           sectors + x.t[j].piece.sectors <= kMaxTaskSectors &&
           (j == i || list.entries() + pieceEntries(r, x.t[j].piece) <= kTaskPrdEntries)) {
      pushPiece(r, w, list, x.t[j].piece);
      sectors += x.t[j].piece.sectors;
      ++j;
    }
    // The first piece skips the entry count test, so only its size can leave the group empty: more
    // than 256 sectors are not split here. Going on would leave i where it is for ever.
    if (j == i) driverFault("a parity transfer larger than a disk task");
    list.finish();
    w.commit(list.entries());
    DISK_TASK* t = p_tkGenerateDiskAccess(e, s, b.channel, b.device, command, flags, first.lba, USHORT(sectors), prd);
    if (!t) return FALSE;
    RegisterResource(&t->hdr, r, kQueueTasks);
    i = j;
  }
  return s->type == kStepDispatch ? TRUE : FALSE;
}

void putPRD_to_XORprd(REQ* r, ParityWork& w, const XorSlots& slots, unsigned count) {
  // All eight are cleared so that no list of an earlier use stays in a slot from count on.
  for (unsigned k = 0; k < 8; ++k) w.slot[k] = nullptr;
  for (unsigned k = 0; k < count; ++k) {
    if (!slots.pieces[k]) driverFault("an XOR slot without its pieces");
    PUCHAR at = w.next();
    PrdWriter list(at, std::min<unsigned>(kMaxPrdEntries, w.room()), 0);
    for (unsigned i = 0; i < slots.pieces[k]; ++i) pushPiece(r, w, list, slots.slot[k][i]);
    list.finish();
    w.commit(list.entries());
    w.slot[k] = at;
  }
}

}  // namespace kalvport
