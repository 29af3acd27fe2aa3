/*
 * Turns the bits that other subjects set in an adapter's blChoresToDo into work. Requests and
 * controller calls both reach scan through e.routines(), and it takes disk changes, the
 * configuration write, the evaluation after a read and the rebuild search in that order, parking a
 * request that must wait. writeConfigurationNow starts a write without a scan, and
 * configurationWriteEnded scans again when a repeat was asked for.
 */
#include "raiddriver/engine/chores/chore_scan.h"

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/base/codes.h"
#include "raiddriver/engine/chores/conversion.h"
#include "raiddriver/engine/configuration/config_write.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/chores/maintenance.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/requests/sequence.h"
#include "raiddriver/engine/chores/write_marks.h"
#include "raiddriver/engine/chores/chores_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

namespace kalvport {

namespace {

// A chore bit outside the engine-wide allowed mask reads as not pending but stays set, so it can
// be acted on once the mask admits it.
UCHAR pending(Engine& e, UCHAR a) { return UCHAR(e.adapters[a].chores.blChoresToDo & e.chores.blMyMomSaidI_AmOldEnoughFor); }

// The configuration write of the adapter, started now. A write that cannot
// be built (no request free) is asked for again.
void startConfigurationWrite(Engine& e, UCHAR a) {
  SEQ_STEP* last = p_sqInsertWriteConfigSeq(e, a, nullptr);
  if (!last) {
    editAdapterChores(e, a).blChoresToDo |= kChoreWrite;
    return;
  }
  StartSequence(e, requestOf(last)->steps);
}

void park(Engine& e, REQ* r, UCHAR a) {
  if (r) PutToQ_Bottom(e, &r->hdr, kQueueParked, a);
}

UCHAR scan(Engine& e, REQ* r, UCHAR a) {
  if (a >= kAdapters) return r ? 0 : 1;
  // A write command adds configuration writes to the allowed chores of every adapter, since the
  // mask is shared; until then a waiting write may be held back.
  if (r && isWriteCommand(r->cdb[0])) editChores(e).blMyMomSaidI_AmOldEnoughFor |= kChoreWrite;
  if (pending(e, a) & kChoreDiskChanges) {
    editAdapterChores(e, a).blChoresToDo &= UCHAR(~kChoreDiskChanges);
    for (UCHAR disk = 0; disk < kNoDisk; ++disk) {
      UCHAR state = e.tables.blkDisk[disk].state;
      if (state & kStateLost) InsertSegment(e, kNoArray, 8, disk, kSegmentLost);
      if (state & kStateReturned) InsertSegment(e, kNoArray, 8, disk, kSegmentInService);
    }
  }
  if ((pending(e, a) & kChoreWrite) && !(e.adapters[a].chores.blChoresToDo & kChoreWriting)) {
    // Cleared before the start, because a start that finds no request free sets the bit again;
    // clearing it afterwards would lose that retry.
    editAdapterChores(e, a).blChoresToDo &= UCHAR(~kChoreWrite);
    startConfigurationWrite(e, a);
    // While a new disk still waits for its block, the request is held and the later steps are left
    // to another scan.
    if (e.adapters[a].chores.blChoresToDo & kChoreNewDisk) {
      park(e, r, a);
      return 1;
    }
  }
  if (pending(e, a) & (kChoreEvaluate | kChoreWriting)) {
    if (!e.adapters[a].configuration.blConfigDoneFlag) {
      if (r) {
        park(e, r, a);
        return 1;
      }
    } else {
      if (pending(e, a) & kChoreEvaluate) {
        SetARY_Status(e, 0);
        restartResumedConversions(e, a);
        resumeInterruptedClears(e, a);
        takeUpUncleanStops(e, a);
        resumeInterruptedChecks(e, a);
        startPendingResyncs(e, a);
      }
      // The running mark is dropped before the repeated write starts; dropping it afterwards could
      // wipe the mark of the new write.
      editAdapterChores(e, a).blChoresToDo &= UCHAR(~(kChoreEvaluate | kChoreWriting));
      if (e.adapters[a].chores.g_UpdateResverd) {
        editAdapterChores(e, a).g_UpdateResverd = 0;
        startConfigurationWrite(e, a);
      }
    }
  }
  // A search that returns zero keeps its bit, so a later scan tries again.
  if ((pending(e, a) & kChoreRebuildSearch) && Need_Rebuild(e))
    editAdapterChores(e, a).blChoresToDo &= UCHAR(~kChoreRebuildSearch);
  return r ? 0 : 1;
}

}  // namespace

UCHAR blGetSomebodyElseToDoIt(Engine& e, REQ* r) {
  return e.routines().blGetSomebodyElseToDoIt(e, r, adapterOfEntry(e, r));
}

UCHAR blGetSomebodyElseToDoIt(Engine& e, UCHAR adapter) {
  return e.routines().blGetSomebodyElseToDoIt(e, nullptr, adapter);
}

UCHAR EngineRoutines::blGetSomebodyElseToDoIt(Engine& e, REQ* r, UCHAR a) { return scan(e, r, a); }

void SetARY_Status(Engine& e, UCHAR selector) { e.routines().SetARY_Status(e, selector); }

void EngineRoutines::SetARY_Status(Engine& e, UCHAR selector) {
  evaluateArrays(e, selector);
}

void configurationWriteEnded(Engine& e, UCHAR a) {
  if (a >= kAdapters) return;
  const AdapterChores& s = e.adapters[a].chores;
  if (!s.g_UpdateResverd && !(s.blChoresToDo & kChoreWrite)) return;
  // The scan ends this write's chore bits and repeats it; a write asked for
  // straight through the chore bit goes at the scan's next look.
  blGetSomebodyElseToDoIt(e, a);
  // The first scan tests for a write before it drops kChoreWriting, so a waiting kChoreWrite was
  // passed over; with the mark gone, this second scan can start it.
  if (!(s.blChoresToDo & kChoreWriting)) blGetSomebodyElseToDoIt(e, a);
}

void writeConfigurationNow(Engine& e, UCHAR a) {
  if (a >= kAdapters) return;
  raiseConfigurationWrite(e, a);
  UCHAR& chores = editAdapterChores(e, a).blChoresToDo;
  // The bits are tested without the allowed mask, so this write goes out even where scan would
  // hold it back.
  if ((chores & kChoreWrite) && !(chores & kChoreWriting)) {
    chores &= UCHAR(~kChoreWrite);
    startConfigurationWrite(e, a);
  }
}

void askConfigurationWrite(Engine& e, UCHAR adapter) { editAdapterChores(e, adapter).blChoresToDo |= kChoreWrite; }
void askConfigurationWriteAgain(Engine& e, UCHAR adapter) { editAdapterChores(e, adapter).g_UpdateResverd = 1; }
void askRebuildSearch(Engine& e, UCHAR adapter) { editAdapterChores(e, adapter).blChoresToDo |= kChoreRebuildSearch; }
void noteDiskChanges(Engine& e, UCHAR adapter) { editAdapterChores(e, adapter).blChoresToDo |= kChoreDiskChanges; }
void noteNewDisk(Engine& e, UCHAR adapter) { editAdapterChores(e, adapter).blChoresToDo |= kChoreNewDisk; }
void newDisksWritten(Engine& e, UCHAR adapter) { editAdapterChores(e, adapter).blChoresToDo &= UCHAR(~kChoreNewDisk); }
void configurationReadStarts(Engine& e, UCHAR adapter) {
  // Where the mask admits them, these bits make scan park requests until blConfigDoneFlag is set
  // and then evaluate the arrays; kChoreWriting also keeps scan from starting a write during the
  // read.
  editAdapterChores(e, adapter).blChoresToDo |= kChoreEvaluate | kChoreWriting;
}
void configurationWriteStarts(Engine& e, UCHAR adapter) { editAdapterChores(e, adapter).blChoresToDo |= kChoreWriting; }
void noConfigurationRequestRuns(Engine& e, UCHAR adapter) { editAdapterChores(e, adapter).blChoresToDo &= UCHAR(~kChoreWriting); }
void forgetAdapterChores(Engine& e, UCHAR adapter) {
  editAdapterChores(e, adapter).blChoresToDo = 0;
  editAdapterChores(e, adapter).p_evFirstEvent = nullptr;
}

}  // namespace kalvport
