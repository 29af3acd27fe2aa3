// What the adapter's network driver speaks: the statistics query control code
// and the query codes it answers, with the layouts of their replies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sim::nic {

inline constexpr std::uint32_t kIoctlQueryGlobalStats = 0x00170002;

// The driver's query codes: the cable-test commands are private ones, the
// link speed is the standard general query.
inline constexpr std::uint32_t kOidStartTest = 0xFF820201;   // 4 bytes, not used; starts a test
inline constexpr std::uint32_t kOidLinkStatus = 0xFF010127;  // 3 bytes: [0] == 4 means up
inline constexpr std::uint32_t kOidLinkSpeed = 0x00010107;   // uint32, units of 100 bit/s
inline constexpr std::uint32_t kOidTestStatus = 0xFF020202;  // uint32, status bits in the low byte
inline constexpr std::uint32_t kOidTestResult = 0xFF020200;  // the 22-byte cable test result

inline constexpr std::uint8_t kLinkStatusUp = 4;
inline constexpr std::uint8_t kLinkStatusDown = 0;

inline constexpr std::uint32_t kStatusRunning = 0x10;
inline constexpr std::uint32_t kStatusDone = 0x02;
inline constexpr std::uint32_t kStatusDspData = 0x08;

inline constexpr std::size_t kStartReplyBytes = 4;
inline constexpr std::size_t kLinkStatusReplyBytes = 3;
inline constexpr std::size_t kLinkSpeedReplyBytes = 4;
inline constexpr std::size_t kTestStatusReplyBytes = 4;
inline constexpr std::size_t kTestResultReplyBytes = 22;

// The result record: [0] unused, [1] length class, [2..17] four uint32
// distances in millimetres, [18..21] four pair states; little-endian.
inline constexpr std::size_t kResultLengthClassAt = 1;
inline constexpr std::size_t kResultDistanceAt = 2;
inline constexpr std::size_t kResultStateAt = 18;
static_assert(kResultDistanceAt + 4 * 4 == kResultStateAt);
static_assert(kResultStateAt + 4 == kTestResultReplyBytes);

// Pair states as the transceiver reports them.
enum class PairState : std::uint8_t { Normal = 0, Short = 1, Open = 2, Failed = 3, Mismatch = 4 };

// The five query codes by the short names the machine description uses
// ("start", "link", "speed", "status", "result").
std::optional<std::uint32_t> queryCodeByName(std::string_view name);
std::string_view queryName(std::uint32_t code);
std::size_t replyBytesOf(std::uint32_t code);

}  // namespace sim::nic
