// The parity layouts' work on a request, in the room of its work record:
// the XOR slots and their length, where the read, parity and auxiliary
// buffers are used up to, the reconstruction's two auxiliary read maps,
// and the PRD lists of the request's disk tasks and XOR slots, all built
// once when the pass is mapped and kept until the request gives its
// resources back.
#pragma once

#include <cstddef>

#include "raiddriver/engine/base/prd.h"
#include "raiddriver/engine/base/work_state.h"

namespace kalvport {

// A descriptor of an auxiliary read map: one member's piece of a sector
// range that is rebuilt from the other members.
inline constexpr unsigned kAuxDescriptorEntries = 15;
struct AUX_DESC {
  ULONG lba;
  USHORT sectors;
  UCHAR prd[kAuxDescriptorEntries * kPrdEntryBytes];
};

inline constexpr unsigned kParityArenaEntries = 700;

struct ParityWork {
  // The fields are cleared; the read maps and the lists' room are written
  // before they are read, and left as they are.
  ParityWork() {}

  UCHAR xorSlotCount = 0;    // the XOR's lists: sources first, the destination last
  UCHAR rowCount = 0;
  USHORT blockSize = 0;
  UCHAR rmwSourceCount = 0;  // a read-modify-write's source slots before its parity
  USHORT inBlockOffset = 0;  // the pass's offset in its first block
  ULONG xorBytes = 0;        // the XOR's length: every slot's list holds it
  PUCHAR slot[8]{};

  // The buffers the pass took (null: none) and the sectors of each in use.
  PUCHAR readBuffer = nullptr, parityBuffer = nullptr, auxBuffer = nullptr;
  ULONG readPhysical = 0, parityPhysical = 0, auxPhysical = 0;
  ULONG readUsed = 0, parityUsed = 0;

  // The reconstruction of a missing source: a first-use mark, each map's
  // sector count, and where the auxiliary buffer goes on.
  UCHAR firstUse = 0;
  USHORT auxSectors[2]{};
  ULONG auxPosition = 0;  // sectors of the auxiliary buffer in use
  AUX_DESC auxMap[2][8];

  // The PRD lists, one after another.
  unsigned arenaUsed = 0;  // entries
  UCHAR arena[kParityArenaEntries * kPrdEntryBytes];

  // Where the next list starts, the entries left behind it, and the
  // entries a finished list took. A list that outgrows the room stops the
  // driver: the pass cut keeps every pass well within it.
  PUCHAR next() { return arena + std::size_t(arenaUsed) * kPrdEntryBytes; }
  unsigned room() const { return kParityArenaEntries - arenaUsed; }
  void commit(unsigned entries) {
    if (entries > room()) driverFault("a parity pass whose PRD lists outgrow their room");
    arenaUsed += entries;
  }
};
static_assert(sizeof(ParityWork) + alignof(ParityWork) <= sizeof(WORK_RECORD::room),
              "the parity work fits a work record's room");

inline ParityWork* parityWorkOf(REQ* r) { return workState<ParityWork>(r); }

}  // namespace kalvport
