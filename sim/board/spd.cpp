#include "sim/board/spd.h"

#include <cstring>
#include <stdexcept>

#include "platform/win/text.h"

namespace sim::board {

namespace {

// The cycle time of each speed class (ns.tenths as the SPD bytes hold them),
// fastest first, and one slower step for the lower latencies.
constexpr std::uint8_t kCycleTimes[] = {0x50, 0x60, 0x75, 0xA0, 0xA0};

int classIndex(std::string_view speed) {
  if (speed == "400") return 0;
  if (speed == "333") return 1;
  if (speed == "266") return 2;
  throw std::invalid_argument("'" + std::string(speed) + "' is no module speed (266, 333 or 400)");
}

int latencyBit(std::string_view cl) {
  static const char* names[] = {"1", "1.5", "2", "2.5", "3", "3.5"};
  for (int i = 0; i < 6; ++i)
    if (cl == names[i]) return i;
  throw std::invalid_argument("'" + std::string(cl) + "' is no CAS latency (1 to 3.5)");
}

}  // namespace

std::optional<SpdSpec> parseSpd(std::string_view text) {
  text = platform::win::trimBlanks(text);
  if (text.empty() || text == "none") return std::nullopt;
  std::size_t blank = text.find(' ');
  if (blank == std::string_view::npos) throw std::invalid_argument("a module is '<speed> <latencies>'");
  int cls = classIndex(text.substr(0, blank));
  std::string_view list = platform::win::trimBlanks(text.substr(blank + 1));
  SpdSpec desc;
  desc.casLatencies = 0;
  int count = 0;
  while (!list.empty()) {
    std::size_t comma = list.find(',');
    std::string_view cl = platform::win::trimBlanks(list.substr(0, comma));
    desc.casLatencies |= static_cast<std::uint8_t>(1 << latencyBit(cl));
    ++count;
    list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
  }
  for (int i = 0; i < 3; ++i) desc.cycleTimes[i] = i < count ? kCycleTimes[cls + i] : 0;
  desc.partNumber = "QV-DDR" + std::string(text.substr(0, blank)) + "-" + std::to_string(kSpdModuleMegabytes);
  return desc;
}

SpdImage buildSpd(const SpdSpec& s) {
  // Byte 31 has one bit per rank density: bit 6 is 256 MB.
  static_assert(kSpdModuleMegabytes / kSpdRanks == 256, "the rank density byte names 256 MB");
  constexpr std::uint8_t kRankDensity = 0x40;
  SpdImage b{};
  const std::uint8_t head[] = {
      0x80, 0x08, 0x07, kSpdRowBits, kSpdColumnBits, kSpdRanks, kSpdWidthBits, 0x00,  // 128 of 256 bytes, DDR, geometry
      0x04, s.cycleTimes[0], 0x65, 0x00, 0x82, 0x08, 0x00, 0x01,  // SSTL 2.5, tCK, tAC, non-ECC, refresh, x8
      0x0E, kSpdBanks, s.casLatencies, 0x01, 0x02, 0x20, 0xC0, s.cycleTimes[1],  // bursts, banks, CL, CS, WE, attrs
      0x65, s.cycleTimes[2], 0x70, s.tRP, 0x28, s.tRCD, s.tRAS, kRankDensity,  // tAC, tCK, tAC, tRP, tRRD, tRCD, tRAS
      0x60, 0x60, 0x40, 0x40};  // address and data setup and hold
  std::memcpy(b.data(), head, sizeof head);
  b[41] = 55;    // tRC
  b[42] = 70;    // tRFC
  b[43] = 0x30;  // tCK max
  b[44] = 0x28;  // tDQSQ
  b[45] = 0x50;  // tQHS
  b[62] = 0x10;  // SPD revision 1.0
  std::uint8_t sum = 0;
  for (int i = 0; i < 63; ++i) sum = static_cast<std::uint8_t>(sum + b[i]);
  b[63] = sum;
  // Bytes 64-71, the maker's code, stay zero: no maker is named.
  b[72] = 0x01;
  for (std::size_t i = 0; i < 18; ++i) b[73 + i] = i < s.partNumber.size() ? s.partNumber[i] : ' ';
  b[91] = 0x00;
  b[92] = 0x01;
  b[93] = 0x04;  // year 2004, week 12
  b[94] = 0x12;
  b[95] = 0x12;
  b[96] = 0x34;
  b[97] = 0x56;
  b[98] = 0x78;
  for (int i = 128; i < 256; ++i) b[i] = 0xFF;
  return b;
}

}  // namespace sim::board
