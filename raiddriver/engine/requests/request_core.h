// The engine's request core: the request slots, the conversion of a request
// block into a request, its scatter/gather list, the engine's one entry
// (SubmitRAID) with its admission rules and its queue of parked requests,
// the continuation of multi-pass requests, the completion to the operating
// system, the driver's own requests, and the start of an adapter's engine.
//
// Each adapter has 16 request slots, in its device extension. A request's scatter/gather list has
// entries of at most 64 KB, in the request extension, or in the slot's long list in the device
// extension when the buffer has more than 32 pieces; a buffer in more than 255 pieces is refused.
// The parked queue is queue 14; the drain serves a request and then the parked ones while no other
// drain runs. The dispatch by operation code goes through the engine's handler tables
// (SCSI_Request, ArrayRequest for the E0 sub-codes, ControllerRequest for E1); the driver's own
// requests come from pool 10.
//
// Where this differs from the engine's first design: a buffer of more than 32 pieces gets the
// slot's long list rather than no list, and any slot's buffer is described whole (READ(6) and
// WRITE(6) too), never by its first contiguous run alone; the conversion window parks only while
// the conversion chore runs, and holds a parked request at the head of the queue too (the drain
// stops there); a drain also ends at a request that ended busy and parked itself, not only at one
// waiting for a lock; and a request block that moved to a new slot completes from there, its old
// slot freed without a completion.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The resource is a request slot (REQ) of the adapter's device extension.
// Takes a free request slot for the request; FALSE when none is free.
BOOLEAN blFindResource(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, USHORT* slot);
// Converts and submits; returns the request's SRB status.
UCHAR RaidSendCommand(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, USHORT slot);
// The request block (SRB) as the engine's request (REQ) in its slot.
void ConvertRaidREQ(Engine& e, HW_DEVICE_EXTENSION* ext, PSCSI_REQUEST_BLOCK srb, REQ* request);
// The scatter/gather list of a READ(10) or WRITE(10): entries of at most
// 64 KB, in the request extension, or in the slot's long list when the
// buffer needs more than 32; count 0 when even that does not hold them.
void PrepareSG(Engine& e, HW_DEVICE_EXTENSION* ext, REQ* request, PSCSI_REQUEST_BLOCK srb);

// The engine entry for every request.
void SubmitRAID(Engine& e, REQ* request);
// "OK to process": the array exists, is ready and has the LUN.
// Admission of a standard command; a refused request gets one complete step.
BOOLEAN blOK_ToProcess(Engine& e, REQ* request);
// Gives a request its step area, map area, work record and, when it has
// none, a scatter/gather list of its whole buffer; FALSE (nothing kept)
// when the pools are empty or the buffer cannot be described.
BOOLEAN InitRequest(Engine& e, REQ* request);
// Back to the state before the handler ran, for a retry.
void RestoreRequest(REQ* request);
// Steps past a finished pass of pass sectors.
void AdvanceRequest(REQ* request);
// A request whose pass is to run again (it was restarted, or ended busy
// after its pass was cut) gets the command of that pass back: the cut
// leaves the rest in the CDB, and the pass would be skipped.
void RewindPass(REQ* request);
// The sectors from the start of the request's list that `entries` entries
// hold (a pass must not need more PRD entries than a task can carry).
ULONG SectorsInSgEntries(const REQ* request, unsigned entries);

// Completion to the operating system of a request in a slot.
void RAID_Return(Engine& e, REQ* request);

// The driver's own requests (pool 10). With flag 0 the request gets its
// areas and a data buffer; null when the pools are empty.
REQ* p_rqGenerateREQ(Engine& e, UCHAR flag, UCHAR adapter);
void ConvertOS_REQ_ToInternalREQ(Engine& e, REQ* request);
void ReleaseInternalREQ(Engine& e, REQ* request);
// How an internal request that a reset or an unserved restart ends goes
// back: a chore's own request stays its event's (its resources go back and
// the event's next turn runs the pass again; a conversion counts a failed
// stage), a quiet flush ends as such, and any other goes back to its pool
// with its resources, a configuration request marking the adapter's
// configuration I/O done.
void EndInternalRequest(Engine& e, REQ* request);

// Ends every parked request of the adapter after a reset.
void ClearReq(Engine& e, UCHAR adapter);
// "Check for stuck requests": the second tick's nudge of the parked queue.
// Lets one parked request through.
void CheckForStuckedREQ1(Engine& e, UCHAR adapter);
// Starts the engine of an adapter over its two pools. Always FALSE.
BOOLEAN bInitRAID(Engine& e, UCHAR mode, ULONG physicalPool, PUCHAR virtualPool, ULONG physicalSize,
                  ULONG virtualSize, UCHAR adapter);
// TRUE when some array is ready.
BOOLEAN bAnyArrayDefined(Engine& e);
// The adapter of the channel of the array's first member; for a request
// that names no defined array, the request's own adapter.
UCHAR AdapterofReq(Engine& e, REQ* request);

// The adapter an entry belongs to: an array's, or for a request that names
// no array, the request's own.
UCHAR adapterOfEntry(const Engine& e, const REQ* request);

// Slots in use on the adapter, and whether one is free there.
ULONG& slotsInUse(Engine& e, UCHAR adapter);
bool slotFree(Engine& e, UCHAR adapter);

// What other subjects ask of the request core's adapter record (its own,
// adapter_state.h).
// A chore starts or goes on: parked requests wait the rebuild rate's count of its passes.
void paceRequestsBehindChore(Engine& e, UCHAR adapter);
// No drain counts as running: the next request submitted is taken up at once.
void endDrain(Engine& e, UCHAR adapter);
// An array deleted: the system's INQUIRY counts as not answered.
void forgetInquiry(Engine& e, UCHAR adapter);

}  // namespace kalvport
