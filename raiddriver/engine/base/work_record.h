// A request's work record (pool 5): the range it locks and the parity
// layouts' fields that the task generators and the failure handling read.
// The parity layouts keep the rest of their work (the XOR slots, the PRD
// lists, the reconstruction's read maps) in the room behind.
#pragma once

#include <cstddef>

#include "raiddriver/engine/base/pool_element.h"

namespace kalvport {

inline constexpr std::size_t kWorkRecordPayload = 8192;
inline constexpr UCHAR kNoMember = 0xFF;

// Parity request flags.
inline constexpr UCHAR kParityReadsInFirstStep = 0x01;
inline constexpr UCHAR kParityDegradedRead = 0x02;
inline constexpr UCHAR kParityDegradedWrite = 0x04;
inline constexpr UCHAR kParityAuxFirst = 0x40;   // the first auxiliary read map is in use
inline constexpr UCHAR kParityAuxSecond = 0x80;  // the second one is

// Parity write flags.
inline constexpr UCHAR kWriteReadModifyWrite = 0x01;
inline constexpr UCHAR kWriteOneBlock = 0x02;  // the write lies in one block
inline constexpr UCHAR kWriteDegraded = 0x04;  // a member's old data is rebuilt, not read

struct WORK_RECORD {
  POOL_HDR hdr;
  ULONG lockStart;
  ULONG lockEnd;
  USHORT lockLength;
  UCHAR parityFlags;
  UCHAR missingMember;       // kNoMember: none
  UCHAR forcedMember[2];     // for reads (also the member a reconstructed read is written back to), for writes
  UCHAR definitionSelector;  // 1: the request maps through the conversion target
  UCHAR writeFlags;          // a parity write's kWrite* flags
  PUCHAR compareList[2];     // the two extents a parity check compares
  UCHAR room[kWorkRecordPayload - 32];
};
static_assert(sizeof(WORK_RECORD) == sizeof(POOL_HDR) + kWorkRecordPayload);

}  // namespace kalvport
