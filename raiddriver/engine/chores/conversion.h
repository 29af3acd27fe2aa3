// The conversion or expansion chore (event type 5): an array moves from its
// layout (the source, its aryDef entry) to the target in aryDef1, window by
// window from the first sector up, in place on the same disks and the added
// ones. A window is read through the source's layout into the controller's
// transfer buffer, kept in the controller's non-volatile store, and written
// through the target's layout; the target's watermark then moves past it.
// Sectors below the watermark are the target's, those above the source's.
// An expansion's new sectors (past the source's capacity) are written too
// where the target keeps parity, so that its every row is consistent; then
// the target takes the array's place (ChangeArrayMode).
//
// The event's working bytes: 0-3 the window of the pass under way, 4 the
// failed stages in a row, 5 a write stage still to do (the window is in the
// transfer buffer). Its flag bits 6 and 7 are the failure handling's marks
// of a write stage and a read stage that failed.
//
// Each pass takes a window from the target's watermark up (one row of the target's data at most,
// cut at the source's capacity, at the target's row and so that each member's task carries at most
// 256 sectors) and locks it on the source's layout (blConflictSource; a span always conflicts, and
// is refused when a conversion is asked for) and on the target's (blConflictTarget). A parity
// target's new sectors past the old capacity are written as zeros with their parity (tail passes);
// at the end the request core's end of conversion stores a finished record. A pass waits while the
// configuration write that records the array converting has not yet run, and a stage that finds no
// disk task, buffer or internal data buffer free for the store's record (pools shared with the
// adapter's other requests) is tried again at the event's next turn. A failed stage is tried again
// (three times in a row at most, then the chore stops); a member lost, a stop or a pause ends the
// chore with the two layouts as they stand. The store's reads and writes (ReadNonVolatileData,
// WriteNonVolatileData) go through ControllerAccess::CAM_NonVolatile to the chip's store
// (FakeController keeps one in memory).
//
// At start CheckIfNeedConversion resumes an array found converting from its record (the window
// held is written first, the added members found by channel and device), gives it its new
// definition when the record says the conversion finished (its members found the same way, each
// disk a member at its place, written at a generation above what the disks carry), and keeps it
// offline when there is no record; the chore scan starts a resumed chore after the arrays'
// evaluation. A disk the conversion added carries the converting array's definition with its place
// past the members: the start read registers it as the array's, so that it is never offered as
// free while the array holds its sectors, also while the array stays offline. A host command
// across the watermark ends its pass there, so each pass lies wholly in one layout; the window of
// a running pass parks the host's reads and writes in it. A target that stripes gets a share of
// whole blocks. tests/conversion_end_to_end_test.cpp runs expansions and conversions with the host
// at work, restarts in the middle (a torn row too), a missing record and a span, against the
// parity and layout oracles; tests/conversion_test.cpp the passes on both backends, the windows
// and the records.
//
// Where this differs from the engine's first design: the target lived in memory only, so a stop in
// the middle lost the array; here the window and the conversion's record are kept in the
// controller's non-volatile store, and a start resumes or finishes the conversion from them. A
// window ends at the target's row and is cut so that each member's task carries at most 256 sectors
// and a parity source's read stays within its pass's rows; a pass waits for the configuration write
// that records the array converting; an expansion's new sectors are written as zeros with their
// parity, not with whatever the transfer buffer held, from the old capacity on, where the first
// design's first tail pass skipped ahead to the next full row; and a span, which the first design
// took and never moved, is refused when the conversion is asked for.
#pragma once

#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/requests/range_locks.h"

namespace kalvport {

// "Convert or expand a RAID array": the conversion chore's pass.
// The pass routine of the event. TRUE while the chore goes on.
BOOLEAN blConvExpRaid(Engine& e, ENGINE_EVENT* event);
// The write stage of the pass under way: the window in the transfer buffer
// through the target's layout, then the new watermark and the next pass.
// FALSE when its program could not be built (the pass is tried again later).
BOOLEAN blConv_Exp_WriteToTarget(Engine& e, ENGINE_EVENT* event);
// The change-over at the end: the target becomes the array's definition.
void ChangeArrayMode(Engine& e, UCHAR array);
// The pass's locks: the window on the source's layout (slot 3; a span
// always conflicts) and on the target's (slot 4, tested against every lock
// but the conversion's own). TRUE on a conflict, or when no lock record is
// free; nothing is then held of that lock.
BOOLEAN blConflictSource(Engine& e, REQ* request, ULONG start, ULONG count);
BOOLEAN blConflictTarget(Engine& e, REQ* request, ULONG start, ULONG count);

// The sectors of the window at `position`: one row of the target's data,
// cut where the source's capacity, the target's row or the target's
// capacity ends it, and so that each member's task carries at most 256
// sectors and a parity source's read at most its passes' rows.
ULONG conversionWindow(const ARY_DEF& source, const ARY_DEF& target, ULONG position);

// A conversion request that the failure handling submitted again (CDB E0
// 0F): its pass is run again from its read stage.
void ConversionPassAgain(Engine& e, REQ* request);

// The start read's decision for a converting array: with a sound record in
// the store the target comes back (and the window the store holds into the
// transfer buffer) and the chore is marked for resumption; a finished
// record gives the array its new definition; without a record the array
// stays offline. TRUE when the array's conversion resumes.
BOOLEAN resumeConversion(Engine& e, UCHAR array);
// The record of a finished conversion: the array's new definition, kept
// until a start finds its disks saying so.
void storeFinishedConversion(Engine& e, UCHAR array);
// The record of a conversion that starts: its target at watermark 0, kept
// before the disks are told the array converts, so that a restart before
// the first pass resumes this conversion (and takes no older record for
// it). FALSE when the store refused it.
BOOLEAN storeConversionStart(Engine& e, UCHAR array);
// After a start read: each array whose conversion was marked for resumption
// gets its chore again.
void restartResumedConversions(Engine& e, UCHAR adapter);

}  // namespace kalvport
