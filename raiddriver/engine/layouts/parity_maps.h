// The pieces a parity pass moves, and their PRD lists: where each piece of
// a member's sectors lies (the caller's buffer, or the request's read,
// parity or auxiliary buffer), the disk transfers of a step made into disk
// tasks, and the XOR slots made into the lists of the XOR request record.
// Every list is built in the request's parity work (parity_work.h).
#pragma once

#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/layouts/parity_arithmetic.h"
#include "raiddriver/engine/layouts/parity_work.h"
#include "raiddriver/engine/layouts/prd_builders.h"

namespace kalvport {

enum class Where : UCHAR { Caller, Read, Parity, Aux };

// Sectors of one buffer: for the caller's buffer `at` counts the pass's
// sectors before the piece, for the others the buffer's sectors before it.
struct Piece {
  Where where;
  ULONG at;
  ULONG sectors;
};

// A piece read from or written to a member at a member sector.
struct Transfer {
  UCHAR member;
  ULONG lba;
  Piece piece;
};

// What one step moves: at most three pieces of each member in each row.
inline constexpr unsigned kMaxTransfers = kMaxParityRows * 8 * 3;
struct Transfers {
  unsigned count = 0;
  Transfer t[kMaxTransfers];
  void add(UCHAR member, ULONG lba, const Piece& piece);
  bool empty() const { return count == 0; }
};

// The XOR's slots, each the pieces it covers in row order: at most three a
// row (a member's sectors before the pass, in it, and behind it).
inline constexpr unsigned kMaxSlotPieces = kMaxParityRows * 3;
struct XorSlots {
  unsigned pieces[8]{};
  Piece slot[8][kMaxSlotPieces];
  void add(unsigned slot, const Piece& piece);
};

// Appends a piece's PRD entries: the caller's buffer through the request's
// scatter/gather list (p_PushPRD2), a piece of the read buffer
// (p_PushReadPRD), of the parity buffer (p_PushParityPRD) or of the
// auxiliary buffer.
void p_PushPRD2(REQ* request, PrdWriter& list, ULONG passSector, ULONG sectors);
void p_PushReadPRD(const ParityWork& work, PrdWriter& list, ULONG at, ULONG sectors);
void p_PushParityPRD(const ParityWork& work, PrdWriter& list, ULONG at, ULONG sectors);
void pushPiece(REQ* request, const ParityWork& work, PrdWriter& list, const Piece& piece);
// The PRD entries a piece takes.
unsigned pieceEntries(REQ* request, const Piece& piece);
// A list of one piece in the work's room.
PUCHAR listOf(REQ* request, ParityWork& work, const Piece& piece);

// The step's disk tasks: each member's transfers in member-sector order,
// contiguous ones joined while a task carries them (256 sectors, one PRD
// list of a task's room). FALSE when the task pool ran out: the step is then
// the request's busy end.
BOOLEAN GenParityTasks(Engine& e, SEQ_STEP* step, const ARY_DEF* array, Transfers& transfers, UCHAR command,
                       UCHAR flags);
// The slots' PRD lists into the work's XOR slots (putPRD_to_XORprd).
void putPRD_to_XORprd(REQ* request, ParityWork& work, const XorSlots& slots, unsigned count);

}  // namespace kalvport
