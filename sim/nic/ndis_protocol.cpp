/*
 * Keeps one table that ties each query's short name to its code and full reply size, and searches
 * it from either side. The configuration reader goes from name to code, and the device from code
 * to size.
 */
#include "sim/nic/ndis_protocol.h"

#include <array>
#include <utility>

#include "platform/win/text.h"

namespace sim::nic {

namespace {
struct Query {
  std::string_view name;
  std::uint32_t code;
  std::size_t replyBytes;
};
constexpr std::array<Query, 5> kQueries{{
    {"start", kOidStartTest, kStartReplyBytes},
    {"link", kOidLinkStatus, kLinkStatusReplyBytes},
    {"speed", kOidLinkSpeed, kLinkSpeedReplyBytes},
    {"status", kOidTestStatus, kTestStatusReplyBytes},
    {"result", kOidTestResult, kTestResultReplyBytes},
}};
}  // namespace

std::optional<std::uint32_t> queryCodeByName(std::string_view name) {
  for (const Query& q : kQueries) {
    if (platform::win::equalsNoCase(q.name, name)) return q.code;
  }
  return std::nullopt;
}

std::string_view queryName(std::uint32_t code) {
  for (const Query& q : kQueries) {
    if (q.code == code) return q.name;
  }
  return {};
}

std::size_t replyBytesOf(std::uint32_t code) {
  for (const Query& q : kQueries) {
    if (q.code == code) return q.replyBytes;
  }
  // Zero means an unknown code, which NicDevice::answerLocked answers with ERROR_NOT_SUPPORTED, so
  // a table row needs a nonzero size.
  return 0;
}

}  // namespace sim::nic
