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
//
// A normal read reads each member's pieces that follow each other on the disk in one task (at most
// 256 sectors and one task's 32 PRD entries). A degraded read rebuilds the member
// GetRecoveryStream names (one not in service, one the failure handling forced after a read it
// failed, or one rebuilt only below the pass's member rows) only in the rows where it holds
// sectors of the pass; each other member reads its part of the pass and the sectors the rebuild
// needs, not a gap between the two, where a sector that no longer reads would fail a read the data
// allows. A member forced while another one has gone out (it went after the failure was decided
// on) ends the pass with the medium error, as neither can be rebuilt from the other. A missing
// member that holds none of the pass's sectors (the parity member, or a block the pass does not
// reach) leaves a normal read.
//
// A write goes by reconstruct-write for arrays of fewer than five members, for rotating parity
// during a conversion, and with a missing or forced member (whose old data GetXorData and
// blXORReadprd rebuild from the others first); otherwise CheckingIfRMW chooses. A
// read-modify-write enters each written block's old and new data as two slots, the unwritten head
// and tail of its block over the same old piece in both (they cancel), for both parity layouts
// alike. The data and parity writes follow the XOR step (blXORprd).
//
// The work (XOR slots, the rows' lengths, the reconstruction's read maps, every PRD list) is in
// the request's work record; the read, parity and auxiliary buffers are the request's resources
// from pools 6, 7 and 8, the XOR request record comes from queue 15 of the request's own adapter;
// with any of them taken, the request ends busy and is served again later. The pass cut
// (range_locks.h) keeps a parity pass to at most eight rows, and one that reads old data or
// rebuilds a member to one row it covers in part: the buffers and the lists then hold what any
// pass needs, and a list that would outgrow its room stops the driver. A pass that ends busy or is
// restarted runs again from its own start (RewindPass). raiddriver/testing/parity_oracle.py reads
// member images independently (every row's XOR, the array's data, a member rebuilt from the
// others); tests/parity_end_to_end_test.cpp runs it after random writes, missing and pulled
// members, unreadable sectors and a write over a paused rebuild's watermark.
//
// Where this differs from the engine's first design, which walked the XOR row by row: the XOR runs
// once over one length, the sum of the rows' pieces, with every slot's list holding its rows'
// pieces one after the other in the same order; no row carries a shortened-length flag of its own
// (request flag bits 3-5 are unused) and no PRD entry carries its row's index in its reserved byte
// 6, nor is that byte rewritten for the XOR. The lists are built in the work record's ParityWork
// rather than in a read map of n 270-byte descriptors, and both parity layouts enter the
// cancelling head and tail pairs. A degraded read puts all its reads, the pieces outside the pass
// and inside it, in one dispatch step rather than two. The XOR is computed by the processor
// (xor_service.h); the chip's XOR engine path (controller/xor_engine.cpp) is built but nothing
// queues work to it. The XOR record is taken from the request's own adapter's queue 15, not always
// from the first adapter's.
#pragma once

#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/base/stream_map.h"

namespace kalvport {

// "RAID4" is parity on the last member (mode 2), "RAID5" rotating parity (mode 4).
// READ(10) and WRITE(10) of the request's pass: the program from the
// request's first step, which is returned; null when the pass cannot be
// served now (no buffer, task or record free): the caller ends the request
// busy and it is retried.
SEQ_STEP* StripeRAID4ReadReq(Engine& e, REQ* request, const ARY_DEF* array, STREAM_MAP* map);
SEQ_STEP* StripeRAID4WriteReq(Engine& e, REQ* request, const ARY_DEF* array, STREAM_MAP* map);
SEQ_STEP* StripeRAID5ReadReq(Engine& e, REQ* request, const ARY_DEF* array, STREAM_MAP* map);
SEQ_STEP* StripeRAID5WriteReq(Engine& e, REQ* request, const ARY_DEF* array, STREAM_MAP* map);

// VERIFY(10) and SEEK(10): one descriptor a member in member order, each
// data member its sectors of the pass and the parity member one whole block
// a row it touches; the missing member is recorded in the work record so
// that the task generation skips it.
BOOLEAN StripeRaid4ReqNonData(Engine& e, REQ* request, const ARY_DEF* array, STREAM_MAP* map);
BOOLEAN StripeRaid5ReqNonData(Engine& e, REQ* request, const ARY_DEF* array, STREAM_MAP* map);

// "Stream" is the system's word for a member.
// The member the pass must rebuild rather than read (or leave unwritten),
// 0xFF for none: the first member not in service, the member the failure
// handling forced for reading, or a member whose disk is rebuilt only below
// the end of the pass's member rows. A WRITE straddling the watermark of a
// paused rebuild gets none (the lock lowers the watermark first, so it is
// always wholly above it by now).
UCHAR GetRecoveryStream(Engine& e, const ARY_DEF* array, const WORK_RECORD* work, const REQ* request);

// Whether a write goes by read-modify-write (RMW) rather than reconstruct-write.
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
