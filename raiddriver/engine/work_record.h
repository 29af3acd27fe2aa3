// A request's work record (pool 5): the range it locks and the parity
// layouts' fields that the task generators read. The layouts that need more
// (the parity maps and buffers) keep it in the room behind.
#pragma once

#include <cstddef>

#include "raiddriver/engine/pool_element.h"

namespace kalvport {

inline constexpr std::size_t kWorkRecordPayload = 8192;
inline constexpr UCHAR kNoMember = 0xFF;

// Parity request flags.
inline constexpr UCHAR kParityReadsInFirstStep = 0x01;
inline constexpr UCHAR kParityDegradedRead = 0x02;
inline constexpr UCHAR kParityDegradedWrite = 0x04;

struct WORK_RECORD {
  POOL_HDR hdr;
  ULONG lockStart;
  ULONG lockEnd;
  USHORT lockLength;
  UCHAR parityFlags;
  UCHAR missingMember;       // kNoMember: none
  UCHAR forcedMember[2];     // for reads (also the member a reconstructed read is written back to), for writes
  UCHAR definitionSelector;  // 1: the request maps through the conversion target
  PUCHAR compareList[2];     // the two extents a parity check compares
  UCHAR room[kWorkRecordPayload - 32];
};
static_assert(sizeof(WORK_RECORD) == sizeof(POOL_HDR) + kWorkRecordPayload);

}  // namespace kalvport
