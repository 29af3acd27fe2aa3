#include "raiddriver/engine/chores/write_marks.h"

#include <algorithm>
#include <cstring>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/chore_control.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/chores/conversion_store.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/chores/write_mark_state_edit.h"

namespace kalvport {

namespace {

unsigned slotCount(const Engine& e) { return std::min<unsigned>(e.entry.MAX_CONCURRENT_THREAD, kMaxThreads); }

// A host write to the array holds a request slot: it came and has not
// completed (it may wait parked or for a lock, or have its tasks out).
bool writeInFlight(Engine& e, UCHAR array) {
  for (HW_DEVICE_EXTENSION* ext : {e.entry.FirstDeviceExtension, e.entry.SecondDeviceExtension}) {
    if (!ext) continue;
    for (unsigned i = 0; i < slotCount(e); ++i) {
      const REQ& r = ext->Req[i];
      if (r.ownerSrb && r.arrayIndex == array && isWriteCommand(r.cdb[0])) return true;
    }
  }
  return false;
}

bool ourSerial(const ARY_DEF& d, const UCHAR* serial) { return std::memcmp(d.serial, serial, sizeof d.serial) == 0; }

void clearMark(Engine& e, UCHAR array) {
  if (writeWriteMark(e, array, WriteMark{})) editWriteMarks(e).writeMarked[array] = 0;
  editWriteMarks(e).quietSeconds[array] = 0;
}

// The members' caches flushed through the engine's SYNCHRONIZE CACHE (the
// shutdown's), by a request of its own; none free: the next look tries again.
void flushQuietArray(Engine& e, UCHAR array) {
  REQ* r = p_rqGenerateREQ(e, 0, UCHAR(array / 4));
  if (!r) return;
  r->flags |= kReqQuietFlush;
  r->arrayIndex = array;
  r->cdb[0] = kOpSynchronizeCache;
  r->srbStatus = SRB_STATUS_SUCCESS;
  r->scsiStatus = 0;
  editWriteMarks(e).quietFlush[array] = 1;
  SubmitRAID(e, r);
}

unsigned firstOf(UCHAR adapter) { return adapter * 4u; }
unsigned endOf(const Engine& e, UCHAR adapter) {
  return std::min<unsigned>(adapter * 4u + 4, unsigned(e.tables.aryDef.size()));
}

}  // namespace

bool redundantArray(const ARY_DEF& d) {
  return (d.flags & kAryDefined) && (d.mode == kModeMirror || isParityMode(d.mode)) && dataMembersOf(d.mode, d.width);
}

WriteMarkAnswer noteArrayWrite(Engine& e, UCHAR array) {
  if (array >= e.tables.aryDef.size()) return WriteMarkAnswer::Go;
  const ARY_DEF& d = e.tables.aryDef[array];
  bool converting = (d.flags & kAryConverting) && redundantArray(e.tables.aryDef1[array]);
  if (!redundantArray(d) && !converting) return WriteMarkAnswer::Go;
  editWriteMarks(e).writeSeen[array] = 1;
  editWriteMarks(e).quietSeconds[array] = 0;
  if (e.writeMarks.writeMarked[array]) return WriteMarkAnswer::Go;
  // The store takes the mark at once (it is not a disk): written before the
  // pass's disk writes are made, it is there whenever any of them is. With
  // no buffer to carry it the pass waits, as for a disk task; a store that
  // refuses it fails the write, since a write gone out unmarked would not
  // be made whole after an unclean stop (a mark kept in memory only is lost
  // with it).
  if (!conversionRecordCarrier(e, UCHAR(array / 4))) return WriteMarkAnswer::Wait;
  WriteMark mark;
  mark.set = true;
  std::memcpy(mark.serial, d.serial, sizeof mark.serial);
  if (!writeWriteMark(e, array, mark)) return WriteMarkAnswer::Refused;
  editWriteMarks(e).writeMarked[array] = 1;
  return WriteMarkAnswer::Go;
}

void quietWrites(Engine& e, UCHAR adapter) {
  for (unsigned i = firstOf(adapter); i < endOf(e, adapter); ++i) {
    UCHAR array = UCHAR(i);
    if (!e.writeMarks.writeMarked[i]) continue;
    if (e.writeMarks.writeSeen[i] || writeInFlight(e, array)) {
      editWriteMarks(e).writeSeen[i] = 0;
      editWriteMarks(e).quietSeconds[i] = 0;
      continue;
    }
    UCHAR& quiet = editWriteMarks(e).quietSeconds[i];
    if (quiet < kQuietSeconds) quiet = UCHAR(quiet + 2);
    if (e.writeMarks.quietSeconds[i] >= kQuietSeconds && !e.writeMarks.quietFlush[i]) flushQuietArray(e, array);
  }
  startPendingResyncs(e, adapter);
}

void quietFlushEnded(Engine& e, REQ* r) {
  UCHAR array = r->arrayIndex;
  bool flushed = r->srbStatus == SRB_STATUS_SUCCESS && r->scsiStatus == 0;
  ReleaseInternalREQ(e, r);
  if (array >= e.tables.aryDef.size()) return;
  editWriteMarks(e).quietFlush[array] = 0;
  // A write since the flush began may still be in a cache: the mark stays
  // until the next quiet spell's flush. A flush that failed leaves it too.
  if (!flushed || !e.writeMarks.writeMarked[array] || e.writeMarks.writeSeen[array] ||
      e.writeMarks.quietSeconds[array] < kQuietSeconds || writeInFlight(e, array))
    return;
  clearMark(e, array);
}

void writesEndInOrder(Engine& e, UCHAR adapter, UCHAR only) {
  if (adapter >= kAdapters) return;
  for (unsigned i = firstOf(adapter); i < endOf(e, adapter); ++i) {
    UCHAR array = UCHAR(i);
    if (only != kNoArray && only != array) continue;
    if (e.writeMarks.writeMarked[i] && !writeInFlight(e, array)) clearMark(e, array);
  }
}

void takeUpUncleanStops(Engine& e, UCHAR adapter) {
  for (unsigned i = firstOf(adapter); i < endOf(e, adapter); ++i) {
    UCHAR array = UCHAR(i);
    const ARY_DEF& d = e.tables.aryDef[i];
    WriteMark mark = readWriteMark(e, array);
    if (mark.set) {
      // A stripe or span has nothing to make whole, and a mark of an array
      // that is no longer in this slot says nothing of the one that is.
      if (!redundantArray(d) || !ourSerial(d, mark.serial)) {
        writeWriteMark(e, array, WriteMark{});
      } else {
        // Writes may have been torn anywhere, below a resynchronisation's
        // check point too: it starts over from the beginning.
        CheckPoint point;
        point.running = true;
        point.resync = true;
        std::memcpy(point.serial, d.serial, sizeof point.serial);
        // The check point holds the resynchronisation from now on: the mark
        // is this run's again, set by its first write.
        if (writeCheckPoint(e, array, point)) writeWriteMark(e, array, WriteMark{});
      }
    }
    if (!redundantArray(d)) continue;
    CheckPoint point = readCheckPoint(e, array);
    if (!point.running || !point.resync || !ourSerial(d, point.serial)) continue;
    editWriteMarks(e).resyncPending[i] = 1;
    editWriteMarks(e).resyncPosition[i] = point.position;
  }
}

void startPendingResyncs(Engine& e, UCHAR adapter) {
  if (adapter >= kAdapters) return;
  for (unsigned i = firstOf(adapter); i < endOf(e, adapter); ++i) {
    if (!e.writeMarks.resyncPending[i] || e.chores.p_evMaintenanceEvent[i] || e.chores.g_Is_Stop[i]) continue;
    // A degraded array waits for its rebuild, a converting one for its
    // conversion; StartCheckIntegrity refuses both, and a busy controller.
    StartCheckIntegrity(e, UCHAR(i));
  }
}

bool readFromFirstCopy(Engine& e, const ARY_DEF& d, UCHAR pair, ULONG lba, ULONG sectors) {
  UCHAR array = d.index;
  if (array >= e.tables.aryDef.size() || &e.tables.aryDef[array] != &d || !e.writeMarks.resyncPending[array]) return false;
  if (!d.width || pair >= d.width) return false;
  // The check walks the pairs one after another, each over a member's share.
  std::uint64_t perMember = d.capacity / d.width;
  return std::uint64_t(pair) * perMember + lba + sectors > e.writeMarks.resyncPosition[array];
}

}  // namespace kalvport
