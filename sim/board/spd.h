// The memory modules' SPD EEPROMs on the SMBus (0xA0, 0xA2, 0xA4, 0xA6): a
// 256-byte image each in the DDR layout, read byte by byte. An empty slot
// has no device, so every read of it fails.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/board/smbus_slave.h"

namespace sim::board {

inline constexpr std::uint8_t kSpdAddresses[4] = {0xA0, 0xA2, 0xA4, 0xA6};
using SpdImage = std::array<std::uint8_t, 256>;

// Every module has one geometry: one rank of 4 banks of 2^13 rows by 2^10
// columns, 64 bits wide, which makes 256 MB; its part number names that size.
inline constexpr unsigned kSpdRowBits = 13, kSpdColumnBits = 10, kSpdBanks = 4, kSpdRanks = 1, kSpdWidthBits = 64;
inline constexpr unsigned kSpdModuleMegabytes =
    (1u << (kSpdRowBits + kSpdColumnBits)) * kSpdBanks * kSpdRanks * (kSpdWidthBits / 8) >> 20;

struct SpdSpec {
  std::uint8_t casLatencies = 0x1C;            // byte 18: bit 2 CL2, 3 CL2.5, 4 CL3, ...
  std::uint8_t cycleTimes[3] = {0x50, 0x60, 0x75};  // bytes 9, 23, 25: ns in the high nibble, tenths low
  std::uint8_t tRP = 0x3C;                    // byte 27, quarter ns
  std::uint8_t tRCD = 0x3C;                   // byte 29
  std::uint8_t tRAS = 40;                     // byte 30, ns
  std::string partNumber = "QV-DDR400-" + std::to_string(kSpdModuleMegabytes);
};

// A module of a speed class (266, 333 or 400) and its CAS latencies
// ("400 2,2.5,3"): the text form of machine.ini's spd.<slot> keys.
std::optional<SpdSpec> parseSpd(std::string_view text);
SpdImage buildSpd(const SpdSpec& desc);

class SpdEeprom final : public SmbusSlave {
 public:
  explicit SpdEeprom(const SpdImage& image) : image_(image) {}
  std::optional<std::uint8_t> readByte(std::uint8_t offset) override { return image_[offset]; }
  const SpdImage& image() const { return image_; }

 private:
  SpdImage image_;
};

}  // namespace sim::board
