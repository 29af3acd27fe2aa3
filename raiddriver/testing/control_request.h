// Control requests of the management program, for tests: the SRB_IO_CONTROL
// header written byte by byte from its layout (HeaderLength, the signature,
// Timeout, ControlCode, ReturnCode, Length), the data after it.
#pragma once

#include <cstring>
#include <memory>
#include <optional>

#include "platform/scsiport/request_block.h"
#include "raiddriver/byte_order.h"

namespace kalvport::testing {

inline constexpr std::size_t kControlHeader = 28;
// What a test leaves in ReturnCode: a reply that did not write it still has it.
inline constexpr ULONG kReturnCodeAsSent = 0x5EEDF00D;

// A control request of `code` with `dataBytes` of data (zeros) and the
// Length field `length` (the data's size unless given).
inline std::unique_ptr<platform::scsiport::RequestBlock> controlRequest(ULONG code, std::size_t dataBytes,
                                                                        std::optional<ULONG> length = {}) {
  auto r = platform::scsiport::RequestBlock::function(SRB_FUNCTION_IO_CONTROL, ULONG(kControlHeader + dataBytes));
  UCHAR* h = r->data.data();
  writeLe32(h + 0, ULONG(kControlHeader));
  std::memcpy(h + 4, "KALVARIX", 8);
  writeLe32(h + 12, 10);
  writeLe32(h + 16, code);
  writeLe32(h + 20, kReturnCodeAsSent);
  writeLe32(h + 24, length.value_or(ULONG(dataBytes)));
  return r;
}

inline ULONG returnCode(const platform::scsiport::RequestBlock& r) { return readLe32(r.data.data() + 20); }
inline UCHAR* controlData(platform::scsiport::RequestBlock& r) { return r.data.data() + kControlHeader; }
inline ULONG controlData32(platform::scsiport::RequestBlock& r, std::size_t at) {
  return readLe32(controlData(r) + at);
}

}  // namespace kalvport::testing
