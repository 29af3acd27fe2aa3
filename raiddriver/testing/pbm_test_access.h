// Tests' reach into the write-back buffer manager beyond what its
// inspection() shows: the single internals the white-box tests call on
// their own, and a few named setters for states the manager's behaviour
// reaches only through long runs (a slot held busy, strategy flushes in
// flight, thresholds and credits moved).
#pragma once

#include "raiddriver/cache/buffer_manager.h"

namespace kalvport {

class BufferManagerTestAccess {
 public:
  explicit BufferManagerTestAccess(BufferManager& m) : m_(m) {}

  // ---- Internals, called on their own ----
  USHORT getReplacedSlotId(USHORT flags) { return m_.getReplacedSlotId(flags); }
  USHORT hashSearch(ULONG first, ULONG last, UCHAR mode, USHORT* hint, ULONG device) {
    return m_.hashSearch(first, last, mode, hint, device);
  }
  void releaseUsedSlot(USHORT s) { m_.releaseUsedSlot(s); }
  ULONG takeBlock() { return m_.takeBlock(); }
  void giveBlock(ULONG b) { m_.giveBlock(b); }
  bool getBlkResource(USHORT s, ULONG first, ULONG last, bool fresh) { return m_.getBlkResource(s, first, last, fresh); }
  void growDataRange(USHORT s, ULONG first, ULONG last) { m_.growDataRange(s, first, last); }

  // ---- Setters ----
  // A free slot put in the device's index as a busy placeholder over
  // first..last (no blocks, no data).
  USHORT placeholderInIndex(ULONG device, ULONG first, ULONG last) {
    USHORT s = m_.getFreeSlot();
    PBM_SLOT& y = m_.pbm_slotArray[s];
    y.device = device;
    y.flags |= kSlotPlaceholder;
    y.coverFirst = first;
    y.coverLast = last;
    y.busyCount = 1;
    m_.hashInsert(s, kPbmNoSlot);
    return s;
  }
  // Buffer tasks in flight on a slot.
  void setBusyCount(USHORT s, USHORT count) { m_.pbm_slotArray[s].busyCount = count; }
  // Flushes of the flush strategy in flight.
  void setFlushTaskCount(ULONG n) { m_.flushTaskCount = n; }
  // Slots in use above which the flush strategy writes back.
  void setSlotHiThreshold(ULONG n) { m_.slotHiThreshold = n; }
  // The picky flush: its period and the tries counted.
  void setPickyFlushTries(ULONG testMod, ULONG tryCount) {
    m_.TestMod = testMod;
    m_.TryCount = tryCount;
  }
  // Credits left for operating-system requests.
  void setCreditsLeft(ULONG n) { m_.pbm_revBufTaskCntOs = n; }

 private:
  BufferManager& m_;
};

}  // namespace kalvport
