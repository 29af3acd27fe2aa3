#include "raiddriver/engine/layouts/parity_layouts.h"

#include <algorithm>

#include "raiddriver/engine/base/addresses.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/requests/disk_tasks.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/layouts/parity_maps.h"
#include "raiddriver/engine/layouts/parity_reconstruction.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/range_locks.h"
#include "raiddriver/engine/base/sense.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/requests/xor_service.h"

namespace kalvport {

namespace {

bool rotating(const ARY_DEF* d) { return d->mode == kModeRotatingParity; }

UCHAR flagsFor(const REQ* r, UCHAR base) {
  return UCHAR(base | ((r->flags & kReqTaskFlag) ? kTaskFlagFromRequest : 0));
}

BlockRange hullOf(const BlockRange& a, const BlockRange& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return {std::min(a.from, b.from), std::max(a.to, b.to)};
}

// One member's sectors `range` of a row: the pass's part of them in the
// caller's buffer, the rest before and behind it in a piece of another
// buffer each.
struct RowSpan {
  BlockRange range;
  BlockRange part;  // within range, or empty
  ULONG passOffset = 0;
  Where where = Where::Read;
  ULONG headAt = 0, tailAt = 0;

  BlockRange head() const { return part.empty() ? range : BlockRange{range.from, part.from}; }
  BlockRange tail() const { return part.empty() ? BlockRange{} : BlockRange{part.to, range.to}; }
  // The pieces of x (within range), in order, with the in-block offset each starts at.
  template <typename Take>
  void pieces(const BlockRange& x, Take take) const {
    auto clip = [&](const BlockRange& a, Where where, ULONG at) {
      ULONG from = std::max(a.from, x.from), to = std::min(a.to, x.to);
      if (from < to) take(Piece{where, at + (from - a.from), to - from}, from);
    };
    clip(head(), where, headAt);
    if (!part.empty()) clip(part, Where::Caller, passOffset);
    clip(tail(), where, tailAt);
  }
};

// A member's sectors whose old data is rebuilt from the others into the
// read buffer before the XOR reads them.
struct Rebuild {
  UCHAR member;
  ULONG lba;
  ULONG sectors;
  ULONG at;
};

// The mapping of one READ or WRITE pass.
class Mapper {
 public:
  Mapper(Engine& e, REQ* r, const ARY_DEF* d)
      : e_(e), r_(r), d_(d), w_(r->workRecord), work_(newWorkState<ParityWork>(r)), n_(d->width), b_(d->blockSize) {
    if (!parityPass(geometryOf(e, *d), rotating(d), r->passLba, r->passSectors, &pass_))
      driverFault("a parity pass the pass cut should have shortened");
    work_->rowCount = pass_.rows;
    work_->blockSize = USHORT(b_);
    offset_ = (r->passLba % ((n_ - 1u) * b_)) % b_;
    work_->inBlockOffset = USHORT(offset_);
    missing_ = GetRecoveryStream(e, d, w_, r);
    w_->missingMember = missing_;
  }

  SEQ_STEP* read() {
    if (twoMembersLost(w_->forcedMember[0])) return lost();
    bool degraded = false;
    if (missing_ != kNoMember) {
      for (unsigned k = 0; k < pass_.rows; ++k) degraded = degraded || !pass_.row[k].part[missing_].empty();
    }
    // A missing member that holds none of the pass's sectors (the parity
    // member, or a block the pass does not reach) leaves a normal read.
    if (degraded) {
      w_->parityFlags |= kParityDegradedRead;
      planDegradedRead();
    } else {
      planRead();
    }
    return build();
  }

  SEQ_STEP* write() {
    forcedWrite_ = w_->forcedMember[1];
    if (twoMembersLost(forcedWrite_)) return lost();
    bool rebuilds = missing_ != kNoMember || forcedWrite_ != kNoMember;
    if (rebuilds) {
      w_->parityFlags |= kParityDegradedWrite;
      w_->writeFlags |= kWriteDegraded;
    }
    if (r_->passSectors <= b_ - offset_) w_->writeFlags |= kWriteOneBlock;
    if (!rebuilds && readModifyWrite()) {
      w_->writeFlags |= kWriteReadModifyWrite;
      planReadModifyWrite();
    } else {
      planReconstructWrite();
    }
    return build();
  }

 private:
  // A member forced after it failed a read, and another one out as well (it
  // went after the failure was decided on): each could only be rebuilt from
  // the other, so what the pass needs of them is lost.
  bool twoMembersLost(UCHAR forced) const {
    if (forced == kNoMember) return false;
    UCHAR out = GetRecoveryStream(e_, d_, nullptr, r_);
    return out != kNoMember && out != forced;
  }
  // The pass ends with the medium error; the array serves the rest.
  SEQ_STEP* lost() {
    LoadStatus(r_, kSenseMediumError, r_->passLba);
    r_->parityMark = 0;
    return nullptr;
  }

  bool readModifyWrite() const {
    if (n_ < 5) return false;
    // While the initial clear runs, the rows it has not reached have no
    // parity of their data yet: a read-modify-write would carry that over
    // into the new parity, and what the host wrote there could not be
    // rebuilt once a member is lost. The write makes its rows' parity from
    // their data instead.
    if (d_->clearState == kClearing) return false;
    if (rotating(d_) && ((r_->flags & kReqConversion) || (d_->flags & kAryConverting))) return false;
    const ParityRowPlan& row = pass_.row[0];
    UCHAR column = UCHAR((r_->passLba % ((n_ - 1u) * b_)) / b_);
    return CheckingIfRMW(d_, offset_, r_->passSectors, b_ - offset_, memberOfColumn(column, row.parity), row.parity);
  }

  // ---- Buffers ----

  bool takeBuffer(unsigned kind, PUCHAR& buffer, ULONG& physical) {
    if (buffer) return true;
    POOL_HDR* h = p_GetResource(e_, r_, kind);
    if (!h) {
      busy_ = true;
      return false;
    }
    buffer = payload(h);
    physical = wV2P(e_, buffer);
    return true;
  }
  ULONG readAt(ULONG sectors) {
    if (!takeBuffer(kQueueReadBuffers, work_->readBuffer, work_->readPhysical)) return 0;
    ULONG at = work_->readUsed;
    work_->readUsed += sectors;
    if (std::uint64_t(work_->readUsed) * kSector > kReadBufferBytes) driverFault("a parity pass larger than its read buffer");
    return at;
  }
  ULONG parityAt(ULONG sectors) {
    if (!takeBuffer(kQueueParityBuffers, work_->parityBuffer, work_->parityPhysical)) return 0;
    ULONG at = work_->parityUsed;
    work_->parityUsed += sectors;
    if (std::uint64_t(work_->parityUsed) * kSector > kParityBufferBytes)
      driverFault("a parity pass larger than its parity buffer");
    return at;
  }
  void allocate(RowSpan& s) {
    auto at = [&](ULONG sectors) { return s.where == Where::Parity ? parityAt(sectors) : readAt(sectors); };
    if (s.head().sectors()) s.headAt = at(s.head().sectors());
    if (s.tail().sectors()) s.tailAt = at(s.tail().sectors());
  }

  // ---- Reads ----

  void planRead() {
    for (unsigned k = 0; k < pass_.rows; ++k) {
      const ParityRowPlan& row = pass_.row[k];
      for (UCHAR m = 0; m < n_; ++m) {
        const BlockRange& part = row.part[m];
        if (!part.empty()) reads_.add(m, row.base + part.from, {Where::Caller, row.passOffset[m], part.sectors()});
      }
    }
  }

  // Every row in which the missing member holds sectors of the pass is
  // rebuilt over those sectors from all the others, data and parity.
  void planDegradedRead() {
    const UCHAR x = missing_;
    for (unsigned k = 0; k < pass_.rows; ++k) {
      const ParityRowPlan& row = pass_.row[k];
      const BlockRange want = row.part[x];
      unsigned slot = 0;
      for (UCHAR m = 0; m < n_; ++m) {
        if (m == x) continue;
        RowSpan s;
        s.part = row.part[m];
        s.passOffset = row.passOffset[m];
        s.range = want.empty() ? s.part : hullOf(s.part, want);
        if (s.range.empty()) continue;
        s.where = m == row.parity ? Where::Parity : Where::Read;
        allocate(s);
        // What the pass reads and what the rebuild needs, and not the gap
        // between the two: a sector there that no longer reads would fail a
        // read the data allows.
        auto read = [&](const BlockRange& x) {
          s.pieces(x, [&](const Piece& p, ULONG from) { reads_.add(m, row.base + from, p); });
        };
        if (!want.empty() && !s.part.empty() && (want.to < s.part.from || s.part.to < want.from)) {
          const bool wantFirst = want.from < s.part.from;
          read(wantFirst ? want : s.part);
          read(wantFirst ? s.part : want);
        } else {
          read(s.range);
        }
        if (!want.empty()) s.pieces(want, [&](const Piece& p, ULONG) { slots_.add(slot, p); });
        ++slot;
      }
      if (want.empty()) continue;
      Piece rebuilt{Where::Caller, row.passOffset[x], want.sectors()};
      slots_.add(n_ - 1u, rebuilt);
      work_->xorBytes += want.sectors() * kSector;
      // A member forced after a read it failed gets the rebuilt sectors back.
      if (x == w_->forcedMember[0]) writeBack_.add(x, row.base + want.from, rebuilt);
    }
    work_->xorSlotCount = n_;
  }

  // ---- Writes ----

  // Every row's new parity over the offsets the pass writes in it: the new
  // data where it is written, the old data elsewhere, read or (for a
  // missing or forced member) rebuilt from the others.
  void planReconstructWrite() {
    for (unsigned k = 0; k < pass_.rows; ++k) {
      const ParityRowPlan& row = pass_.row[k];
      const BlockRange hull = row.hull;
      bool withParity = row.parity != missing_;
      unsigned slot = 0;
      for (UCHAR c = 0; c + 1u < n_; ++c) {
        UCHAR m = memberOfColumn(c, row.parity);
        const BlockRange& part = row.part[m];
        if (m != missing_ && !part.empty())
          writes_.add(m, row.base + part.from, {Where::Caller, row.passOffset[m], part.sectors()});
        if (!withParity) continue;
        RowSpan s{hull, part, row.passOffset[m], Where::Read, 0, 0};
        allocate(s);
        bool rebuilt = m == missing_ || m == forcedWrite_;
        oldData(m, rebuilt, row.base, s.head(), s.headAt);
        oldData(m, rebuilt, row.base, s.tail(), s.tailAt);
        s.pieces(hull, [&](const Piece& p, ULONG) { slots_.add(slot, p); });
        ++slot;
      }
      if (!withParity) continue;
      Piece parity = pushParityPRD(hull.sectors());
      slots_.add(n_ - 1u, parity);
      writes_.add(row.parity, row.base + hull.from, parity);
      work_->xorBytes += hull.sectors() * kSector;
    }
    work_->xorSlotCount = n_;
  }

  // A member's old data in the read buffer: read, or rebuilt from the others.
  void oldData(UCHAR m, bool rebuilt, ULONG base, const BlockRange& old, ULONG at) {
    if (old.empty()) return;
    if (rebuilt) addRebuild(m, base + old.from, old.sectors(), at);
    else reads_.add(m, base + old.from, {Where::Read, at, old.sectors()});
  }

  // The new parity's piece of the parity buffer.
  Piece pushParityPRD(ULONG sectors) { return {Where::Parity, parityAt(sectors), sectors}; }

  void addRebuild(UCHAR member, ULONG lba, ULONG sectors, ULONG at) {
    if (rebuilds_ == 2) driverFault("a parity pass that rebuilds more than two pieces");
    rebuild_[rebuilds_++] = {member, lba, sectors, at};
  }

  // One row: each written block's old data and new data become two
  // consecutive source slots, the old parity the last source and the
  // destination. Where the XOR's offsets reach past what a block writes,
  // both slots of the block take the same old data, which cancels.
  void planReadModifyWrite() {
    const ParityRowPlan& row = pass_.row[0];
    const BlockRange hull = row.hull;
    unsigned slot = 0;
    for (UCHAR c = 0; c + 1u < n_; ++c) {
      UCHAR m = memberOfColumn(c, row.parity);
      const BlockRange& part = row.part[m];
      if (part.empty()) continue;
      if (slot + 2 > 6) driverFault("a read-modify-write of more blocks than its record holds");
      Piece old{Where::Read, readAt(hull.sectors()), hull.sectors()};
      reads_.add(m, row.base + hull.from, old);
      slots_.add(slot++, old);
      PutDoubleXORPrd(RowSpan{hull, part, row.passOffset[m], Where::Read, old.at, old.at + (part.to - hull.from)}, slot++);
      writes_.add(m, row.base + part.from, {Where::Caller, row.passOffset[m], part.sectors()});
    }
    Piece parity = PushParityPRD_RMW(hull.sectors());
    ReadParity(row, hull, parity);
    slots_.add(slot, parity);
    writes_.add(row.parity, row.base + hull.from, parity);
    work_->rmwSourceCount = UCHAR(slot);
    work_->xorSlotCount = UCHAR(slot + 1);
    work_->xorBytes = hull.sectors() * kSector;
  }

  // The new data's slot of a read-modify-write: the caller's sectors where
  // the block is written, the old data's own piece before and behind them.
  void PutDoubleXORPrd(const RowSpan& s, unsigned slot) {
    s.pieces(s.range, [&](const Piece& p, ULONG) { slots_.add(slot, p); });
  }
  // The old parity, read into the piece the new parity is computed in.
  Piece PushParityPRD_RMW(ULONG sectors) { return {Where::Parity, parityAt(sectors), sectors}; }
  void ReadParity(const ParityRowPlan& row, const BlockRange& hull, const Piece& parity) {
    reads_.add(row.parity, row.base + hull.from, parity);
  }

  // ---- The program ----

  SEQ_STEP* build() {
    if (busy_) return nullptr;
    SEQ_STEP* s = r_->steps;
    SEQ_STEP* end = programEnd(r_, s);
    auto room = [&](SEQ_STEP* at, unsigned steps) {
      if (at + steps > end) driverFault("a parity program longer than its step area");
    };
    if (work_->xorBytes) putPRD_to_XORprd(r_, *work_, slots_, work_->xorSlotCount);
    if (!reads_.empty()) {
      room(s, 1);
      InitSequence(r_, s, kStepDispatch);
      if (!GenParityTasks(e_, s, d_, reads_, kAtaRead, flagsFor(r_, kTaskFlagsRead))) return nullptr;
      w_->parityFlags |= kParityReadsInFirstStep;
      ++s;
    }
    for (unsigned i = 0; i < rebuilds_; ++i) {
      const Rebuild& x = rebuild_[i];
      room(s, 3);
      PUCHAR into = listOf(r_, *work_, {Where::Read, x.at, x.sectors});
      s = GetXorData(e_, w_, r_, s, x.lba, USHORT(x.sectors), into);
      if (!s) return nullptr;
    }
    if (work_->xorBytes) {
      room(s, 1);
      InitSequence(r_, s, kStepCallAndStop);
      s->routine = &blXORprd;
      ++s;
    }
    for (Transfers* x : {&writes_, &writeBack_}) {
      if (x->empty()) continue;
      room(s, 1);
      InitSequence(r_, s, kStepDispatch);
      if (!GenParityTasks(e_, s, d_, *x, kAtaWrite, flagsFor(r_, kTaskFlagsWrite))) return nullptr;
      ++s;
    }
    room(s, 1);
    InitSequence(r_, s, kStepComplete);
    // The forced members served their one mapping.
    r_->parityMark = 0;
    return r_->steps;
  }

  Engine& e_;
  REQ* r_;
  const ARY_DEF* d_;
  WORK_RECORD* w_;
  ParityWork* work_;
  const UCHAR n_;
  const ULONG b_;
  ParityPass pass_;
  ULONG offset_ = 0;  // the pass's offset in its first block
  UCHAR missing_ = kNoMember;
  UCHAR forcedWrite_ = kNoMember;
  Transfers reads_, writes_, writeBack_;
  XorSlots slots_;
  Rebuild rebuild_[2]{};
  unsigned rebuilds_ = 0;
  bool busy_ = false;
};

SEQ_STEP* mapRead(Engine& e, REQ* r, const ARY_DEF* d) {
  if (!r->workRecord) driverFault("a parity pass without its work record");
  return Mapper(e, r, d).read();
}

SEQ_STEP* mapWrite(Engine& e, REQ* r, const ARY_DEF* d) {
  if (!r->workRecord) driverFault("a parity pass without its work record");
  return Mapper(e, r, d).write();
}

// The member ranges of a non-data pass: each member's from its first to
// its last sector the pass touches (its data, or the parity block of a row).
BOOLEAN nonData(Engine& e, REQ* r, const ARY_DEF* d, STREAM_MAP* map) {
  const UCHAR n = d->width;
  const ULONG b = d->blockSize, data = (n - 1u) * b;
  if (n < 3 || n > 8 || !b) return FALSE;
  LayoutGeometry g = geometryOf(e, *d);
  ULONG first[8], last[8];
  bool any[8]{};
  const ULONG lba = r->passLba, end = lba + r->passSectors;
  for (ULONG row = lba / data; row * data < end; ++row) {
    UCHAR p = parityMemberOfRow(g, rotating(d), row);
    for (UCHAR m = 0; m < n; ++m) {
      ULONG from = 0, to = b;
      if (m != p) {
        UCHAR column = m < p ? m : UCHAR(m - 1);
        ULONG start = row * data + column * b;
        ULONG lo = std::max(start, lba), hi = std::min(start + b, end);
        if (lo >= hi) continue;
        from = lo - start;
        to = hi - start;
      }
      if (!any[m]) first[m] = row * b + from;
      else if (last[m] != row * b + from) driverFault("a non-data parity range with a gap");
      last[m] = row * b + to;
      any[m] = true;
    }
  }
  map->count = n;
  map->firstMember = 0;
  for (UCHAR m = 0; m < n; ++m) {
    map->desc[m] = &map->area[m];
    map->area[m].lba = any[m] ? first[m] : 0;
    map->area[m].sectors = USHORT(any[m] ? last[m] - first[m] : 0);
  }
  if (r->workRecord) r->workRecord->missingMember = GetRecoveryStream(e, d, r->workRecord, r);
  return TRUE;
}

}  // namespace

SEQ_STEP* StripeRAID4ReadReq(Engine& e, REQ* r, const ARY_DEF* d, STREAM_MAP*) { return mapRead(e, r, d); }
SEQ_STEP* StripeRAID5ReadReq(Engine& e, REQ* r, const ARY_DEF* d, STREAM_MAP*) { return mapRead(e, r, d); }
SEQ_STEP* StripeRAID4WriteReq(Engine& e, REQ* r, const ARY_DEF* d, STREAM_MAP*) { return mapWrite(e, r, d); }
SEQ_STEP* StripeRAID5WriteReq(Engine& e, REQ* r, const ARY_DEF* d, STREAM_MAP*) { return mapWrite(e, r, d); }
BOOLEAN StripeRaid4ReqNonData(Engine& e, REQ* r, const ARY_DEF* d, STREAM_MAP* map) { return nonData(e, r, d, map); }
BOOLEAN StripeRaid5ReqNonData(Engine& e, REQ* r, const ARY_DEF* d, STREAM_MAP* map) { return nonData(e, r, d, map); }

UCHAR GetRecoveryStream(Engine& e, const ARY_DEF* d, const WORK_RECORD* w, const REQ* r) {
  LockRange range = lockRangeOf(*d, r->passLba, r->passSectors);
  ENGINE_EVENT* ev = liveMaintenanceEvent(e, r->arrayIndex);
  bool pausedWrite = ev && (ev->flags & kEventKept) && isWriteCommand(r->cdb[0]);
  for (UCHAR j = 0; j < d->width && j < 8; ++j) {
    const ARY_MEMBER& m = d->members[j];
    if (!(m.state & kStateInService) || m.disk >= kNoDisk) return j;
    if (w && j == w->forcedMember[0]) return j;
    ULONG watermark = e.tables.blkDisk[m.disk].watermark;
    if (watermark < range.end) {
      if (range.start < watermark && pausedWrite) return kNoMember;
      return j;
    }
  }
  return kNoMember;
}

BOOLEAN CheckingIfRMW(const ARY_DEF* d, ULONG o, ULONG count, ULONG remainder, UCHAR f, UCHAR p) {
  const ULONG n = d->width, b = d->blockSize, data = (n - 1) * b, stripe = n * b;
  if (count <= remainder) return TRUE;
  const ULONG reach = f * b + o + count;
  if (f < p && reach > data) return FALSE;
  if (f > p && reach > stripe) return FALSE;
  if (o + count > ((n - 1) / 2) * b) return FALSE;
  return (f < p && reach <= data) || (f > p && reach <= stripe) ? TRUE : FALSE;
}

void HardwareNormalXor(const ParityWork& w, XOR_REQUEST* record) {
  for (unsigned k = 0; k < 8; ++k) record->prdList[k] = k < w.xorSlotCount ? w.slot[k] : nullptr;
  record->length = w.xorBytes;
}

void HardwareRMWXor(const ParityWork& w, XOR_REQUEST* record) {
  const unsigned k = w.rmwSourceCount;
  if (k + 2 > 8) driverFault("a read-modify-write of more sources than its record holds");
  for (unsigned i = 0; i < 8; ++i) record->prdList[i] = nullptr;
  for (unsigned i = 0; i < k; ++i) record->prdList[i] = w.slot[i];
  record->prdList[k] = w.slot[k];      // the old parity, a source
  record->prdList[k + 1] = w.slot[k];  // and where the new parity goes
  record->length = w.xorBytes;
}

void EndParityBusy(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  r->srbStatus = SRB_STATUS_SUCCESS;
  r->scsiStatus = kScsiBusy;
  // Its end: the complete step, or the call a chore's stage ends with.
  SEQ_STEP* end = nextStepOfType(r, s, 1u << kStepComplete | 1u << kStepCallAndStop2);
  if (!end) driverFault("a parity program without its end");
  StartSequence(e, end);
}

XOR_REQUEST* TakeXorRecord(Engine& e, SEQ_STEP* s) {
  POOL_HDR* h = p_GetFromQ_Top(e, kQueueXor, requestAdapter(requestOf(s)));
  if (!h) {
    EndParityBusy(e, s);
    return nullptr;
  }
  XOR_REQUEST* record = recordOf<XOR_REQUEST>(h);
  for (PUCHAR& list : record->prdList) list = nullptr;
  record->length = 0;
  return record;
}

void RunXorStep(Engine& e, SEQ_STEP* s, XOR_REQUEST* record) {
  UCHAR a = requestAdapter(requestOf(s));
  s->flags &= UCHAR(~(kStepCompare | kStepEqual | kStepDifferent));
  record->step = s;
  s->record = record;
  // The XOR is done before the submit returns, and the sequence has gone
  // on from inside it: the record is free again.
  SubmitXORCompute(e, record);
  PutToQ_Top(e, &record->hdr, kQueueXor, a);
}

BOOLEAN blXORprd(Engine& e, SEQ_STEP* s) {
  REQ* r = requestOf(s);
  XOR_REQUEST* record = TakeXorRecord(e, s);
  if (!record) return TRUE;
  if (r->workRecord->writeFlags & kWriteReadModifyWrite) HardwareRMWXor(*parityWorkOf(r), record);
  else HardwareNormalXor(*parityWorkOf(r), record);
  RunXorStep(e, s, record);
  return TRUE;
}

}  // namespace kalvport
