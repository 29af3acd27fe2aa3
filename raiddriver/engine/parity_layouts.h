// The parity layouts: parity on the last member (mode 2) and rotating
// parity (mode 4). A READ or WRITE pass is mapped row by row (the rows of
// parity_arithmetic.h) into the request's whole step program:
//
//   normal read      the data members' reads into the caller's buffer;
//   degraded read    the reads the rebuilt member's rows need (the
//                    survivors' sectors inside the pass into the caller's
//                    buffer, those outside it into the read buffer, the
//                    parity into the parity buffer), the XOR into the
//                    rebuilt member's place in the caller's buffer, and for
//                    a member forced after a read it failed, the write of
//                    the rebuilt sectors back to it;
//   write            the reads the new parity needs, the rebuilding of a
//                    missing member's old data (GetXorData), the XOR, and
//                    the writes of data and parity, by read-modify-write or
//                    reconstruct-write as CheckingIfRMW chooses.
//
// A row's XOR covers the sectors the row needs and no more: the rebuilt
// member's sectors of the pass (a degraded read), or every offset the pass
// writes in the row (a write), in every member alike.
#pragma once

#include "raiddriver/engine/engine.h"
#include "raiddriver/engine/stream_map.h"

namespace kalvport {

// READ(10) and WRITE(10) of the request's pass: the program from the
// request's first step, which is returned; null when the pass cannot be
// served now (no buffer, task or record free): the caller ends the request
// busy and it is retried.
SEQ_STEP* StripeRAID4ReadReq(Engine& e, REQ* request, ARY_DEF* array, STREAM_MAP* map);
SEQ_STEP* StripeRAID4WriteReq(Engine& e, REQ* request, ARY_DEF* array, STREAM_MAP* map);
SEQ_STEP* StripeRAID5ReadReq(Engine& e, REQ* request, ARY_DEF* array, STREAM_MAP* map);
SEQ_STEP* StripeRAID5WriteReq(Engine& e, REQ* request, ARY_DEF* array, STREAM_MAP* map);

// VERIFY(10) and SEEK(10): one descriptor a member in member order, each
// data member its sectors of the pass and the parity member one whole block
// a row it touches; the missing member is recorded in the work record so
// that the task generation skips it.
BOOLEAN StripeRaid4ReqNonData(Engine& e, REQ* request, ARY_DEF* array, STREAM_MAP* map);
BOOLEAN StripeRaid5ReqNonData(Engine& e, REQ* request, ARY_DEF* array, STREAM_MAP* map);

// The member the pass must rebuild rather than read (or leave unwritten),
// 0xFF for none: the first member not in service, the member the failure
// handling forced for reading, or a member whose disk is rebuilt only below
// the end of the pass's member rows. A WRITE straddling the watermark of a
// paused rebuild gets none (the lock lowers the watermark first, so it is
// always wholly above it by now).
UCHAR GetRecoveryStream(Engine& e, const ARY_DEF* array, const WORK_RECORD* work, const REQ* request);

// TRUE for read-modify-write: f the member of the pass's first column, p
// the row's parity member, o the pass's offset in its block and `remainder`
// the sectors of that block from o on.
BOOLEAN CheckingIfRMW(const ARY_DEF* array, ULONG offset, ULONG count, ULONG remainder, UCHAR firstMember,
                      UCHAR parityMember);

// The XOR step (a call-and-stop routine): takes an XOR request record,
// fills it with the work's slots and length (HardwareRMWXor for a
// read-modify-write, HardwareNormalXor otherwise), has the processor compute
// it, and the sequence goes on at the next step through XORReturn. With no
// record free the request ends busy before anything was written. TRUE.
BOOLEAN blXORprd(Engine& e, SEQ_STEP* step);
struct ParityWork;
void HardwareNormalXor(const ParityWork& work, XOR_REQUEST* record);
void HardwareRMWXor(const ParityWork& work, XOR_REQUEST* record);

// Ends the request busy at its program's end step; `step` and the steps
// before it have run.
void EndParityBusy(Engine& e, SEQ_STEP* step);
// An XOR step's record from queue 15 of the request's adapter, its lists
// cleared; null when none is free, and the request then ends busy.
XOR_REQUEST* TakeXorRecord(Engine& e, SEQ_STEP* step);
// Links the step and its filled record, has the processor compute the XOR
// (the sequence goes on from inside) and gives the record back.
void RunXorStep(Engine& e, SEQ_STEP* step, XOR_REQUEST* record);

}  // namespace kalvport
