// Where an array sector lies on the members, written from the layouts'
// definitions and nothing of the driver's own mapping code: the tests'
// independent reference for the stripe, mirror, span and parity layouts.
#pragma once

#include <cstdint>
#include <vector>

#include "raiddriver/engine/base/array_tables.h"

namespace kalvport::testing {

struct LayoutShape {
  unsigned mode = 0;       // 0 stripe, 1 mirror, 2 parity on the last member, 4 rotating parity, 8 span
  unsigned width = 1;      // data-carrying members (a mirror's copies are members width ...)
  std::uint32_t block = 128;
  std::vector<std::uint32_t> spanSizes;  // a span's members, in order
};

// The members of the shape: a mirror's copies too, a span's listed members.
unsigned memberCount(const LayoutShape& shape);
// An array definition of the shape, defined, accessible and ready, its
// members good on disk entries 0, 1, ...
ARY_DEF definitionOf(const LayoutShape& shape);

struct MemberSector {
  unsigned member;
  std::uint32_t sector;
};

// The member (the data member of a mirror) and member sector of array sector x.
MemberSector locate(const LayoutShape& shape, std::uint32_t x);
// The parity member of the stripe row that array sector x lies in.
unsigned parityMember(const LayoutShape& shape, std::uint32_t x);

}  // namespace kalvport::testing
