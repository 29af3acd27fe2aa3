// What the background chores share: the controller's transfer buffer cut
// into slices (one per member, and a spare), the chore's own internal
// request with its sense buffer, a scatter/gather entry over a buffer, and
// the XOR jobs a chore hands the XOR path: the rebuild's (every slice but
// the target's into the target's) and the check's (the data slices into
// the spare, which is then compared with the parity slice).
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// A slice holds the longest stream of any chore pass.
inline constexpr ULONG kChoreSliceSectors = 64;
inline constexpr ULONG kChoreSliceBytes = kChoreSliceSectors * 512;
inline constexpr UCHAR kChoreSpareSlice = 8;
inline constexpr std::size_t kChoreSenseBytes = 14;

// "Get scatter/gather": one entry over a slice of the transfer buffer.
// Fills one scatter/gather entry with the physical address and sectors x 512.
void GetSG(PUCHAR entry, ULONG physical, ULONG sectors);

// The controller's transfer buffer (the one record of queue 13, used by the
// controller's one chore); null when the adapter has none.
PUCHAR choreBuffer(Engine& e, UCHAR adapter);
// Slice k (0-7 by member, kChoreSpareSlice the spare) of the transfer buffer.
PUCHAR choreSlice(Engine& e, UCHAR adapter, UCHAR k);

// The event's chore request, made on its first pass (an internal request of
// the event's controller, its 14-byte sense buffer behind the slices of the
// transfer buffer, cleared), and set up for one pass: command bytes E0 and
// `subCode`, the array, fresh step and map areas (the map area behind all of
// an internal request's steps) and work record. Null when the pools cannot
// give it now (the chore tries again at its next turn).
REQ* choreRequestForPass(Engine& e, ENGINE_EVENT* event, UCHAR subCode);
// Whether the previous pass ended with an unrecoverable read (sense code
// 0x10 in the chore request's sense buffer); the hint is cleared.
bool takeReadErrorHint(REQ* request);
// Gives the chore request back; the event forgets it.
void releaseChoreRequest(Engine& e, ENGINE_EVENT* event);
// The pass cannot run now (a range held, no task or record free): the
// request's resources go back and the event waits its period.
BOOLEAN retryPassLater(Engine& e, ENGINE_EVENT* event);

// An XOR job of a chore pass, in the chore request's work record: the
// one-entry PRD lists of the member slices, and the spare's.
struct CHORE_XOR {
  PUCHAR slice[8];
  PUCHAR spare;
  UCHAR members;  // slices in use: the array's members
  UCHAR target;   // blBufxor: the slice that gets the XOR of the others
  UCHAR parity;   // blBufxorCheck: the slice left out, compared with the spare
  ULONG bytes;
};
CHORE_XOR* choreXorOf(REQ* request);

// "Buffer XOR": the XOR over the transfer buffer's slices, a rebuild's and a check's.
// Call-and-stop steps over the request's CHORE_XOR; they continue the
// program through XORReturn. Without an XOR record free the pass waits.
BOOLEAN blBufxor(Engine& e, SEQ_STEP* step);
// Also names the spare and the parity slice as the two extents the parity
// compare (HardWareCompareForRaid5) of the next step compares.
BOOLEAN blBufxorCheck(Engine& e, SEQ_STEP* step);

}  // namespace kalvport
