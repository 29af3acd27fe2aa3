// The layout table: one entry per mapping mode, each registering its
// address arithmetic and its task generation, as a RAID level registers
// itself once. Modes 0 (stripe), 1 (mirror), 0x101 (mirrored stripe: a
// mirror of more than one data member, stored as mode 1), 8 (span), and the
// parity layouts, 2 (parity on the last member) and 4 (rotating parity),
// whose mappings (parity_layouts.h) build a pass's whole step program over
// the rows of their arithmetic (parity_arithmetic.h).
//
// The address arithmetic is pure: where array sectors lie on the members,
// and back, from the array's geometry alone. Building PRD lists over the
// caller's buffer and making disk tasks is the task generation's.
//
// StripeReq and SpanReq (stripe_layouts.h) build each member descriptor's PRD list (room for 64
// entries, checked) over the arithmetic's ranges; mirrors use the same map for both halves (member
// k's copy is member width + k). raiddriver/tests/layout_table_test.cpp checks the arithmetic
// against testing/layout_oracle over every mode, width and block size, the parity layouts' rows of
// a pass included.
#pragma once

#include <array>

#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/base/stream_map.h"

namespace kalvport {

inline constexpr USHORT kModeMirroredStripe = 0x101;

// What the arithmetic knows of an array.
struct LayoutGeometry {
  UCHAR width = 1;    // data members: a mirror's first half; a span's members
  ULONG block = 1;    // sectors
  UCHAR members = 1;  // a span's members
  std::array<ULONG, 8> memberSectors{};  // a span's members' usable sectors
};
LayoutGeometry geometryOf(Engine& e, const ARY_DEF& array);

// The member ranges of a pass, in walk order: extent k lies on member
// (firstMember + k) mod width (a mirror's data member; its copy is member
// width + that).
struct MemberExtent {
  ULONG lba = 0;
  ULONG sectors = 0;
};
struct PassExtents {
  UCHAR firstMember = 0;
  UCHAR count = 0;
  std::array<MemberExtent, 8> extent{};
};

enum class MediaCommand { Read, Write, Verify, Seek };

// What a layout's task generation made of a request.
enum class LayoutResult {
  Tasks,     // the map and the dispatch step's tasks are built
  Ended,     // the layout built the request's whole program, or ended it (busy, or its status set)
  Unmapped,  // the layout cannot map the pass
};

struct Layout {
  USHORT mode;
  const char* name;
  // ---- Address arithmetic ----
  // Sectors [lba, lba + count) on the members; false when the members
  // cannot hold them. Null for the parity layouts, whose members hold a
  // pass row by row (parity_arithmetic.h), not in one range each.
  bool (*extents)(const LayoutGeometry& geometry, ULONG lba, ULONG count, PassExtents* out);
  // The array sector of member sector `lba` (a mirror's copies too; a parity
  // sector maps to the start of its row's column).
  ULONG (*reverse)(const LayoutGeometry& geometry, unsigned member, ULONG lba);
  // ---- Task generation ----
  // The request's layout map (PRD lists for READ and WRITE) and the disk
  // tasks of the command in `step`, a dispatch step.
  LayoutResult (*tasks)(Engine& e, REQ* request, const ARY_DEF* array, STREAM_MAP* map, MediaCommand command,
                        SEQ_STEP* step);
};

// The entry of a mode, null for a mode the table has no entry for.
const Layout* layoutForMode(USHORT mode);
// The entry that maps the array: mode 1 with more than one data member is
// the mirrored stripe. Null for a mode the engine does not map.
const Layout* layoutOf(const ARY_DEF& array);

}  // namespace kalvport
