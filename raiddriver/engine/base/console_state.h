// What the driver keeps for the management program (the console), beside
// each adapter's console event ring (AdapterConsole::gLogEvent): the layouts
// it announced, the status entries it last read, the enclosure records it
// reads, the alarm latches of the enclosure check, and what it registered to
// be told of new events by.
#pragma once

#include <array>
#include <cstddef>

#include "platform/scsiport/kernel.h"
#include "platform/scsiport/miniport.h"

namespace kalvport {

// ENCLOSURE_INFO, one per channel number (24 bytes, little-endian).
namespace enclosureinfo {
inline constexpr std::size_t kBytes = 24;
inline constexpr std::size_t kChannelByte = 0;  // the enclosure record's byte 0
inline constexpr std::size_t kKind = 1;         // 0x13, 0x14, 0x12 or 0xFF
inline constexpr std::size_t kFlags = 2;        // the enclosure record's byte 4
inline constexpr std::size_t temperature(unsigned i) { return 4 + 2 * i; }  // half degrees
inline constexpr std::size_t fan(unsigned i) { return 10 + 2 * i; }         // rpm, low 16 bits
inline constexpr std::size_t kMillivolts5V = 18, kMillivolts12V = 20;        // low 16 bits
inline constexpr std::size_t kStatusByte1 = 22, kStatusByte0 = 23;
static_assert(fan(2) + 2 + 2 == kMillivolts5V && kStatusByte0 + 1 == kBytes);
}  // namespace enclosureinfo

// The per-position enclosure table of the older layouts, for the 16
// positions p = channel x 2 + device.
namespace oldenclosure {
inline constexpr std::size_t kPositions = 16;
inline constexpr std::size_t channelByte(unsigned p) { return p; }  // 0xFF: no enclosure
inline constexpr std::size_t constant(unsigned p) { return 16 + p; }  // 18
inline constexpr std::size_t flags(unsigned p) { return 32 + p; }
inline constexpr std::size_t temperature(unsigned p) { return 48 + 4 * p; }
inline constexpr std::size_t fan(unsigned p) { return 112 + 4 * p; }
inline constexpr std::size_t millivolts5V(unsigned p) { return 176 + 4 * p; }
inline constexpr std::size_t millivolts12V(unsigned p) { return 240 + 4 * p; }
inline constexpr std::size_t statusByte1(unsigned p) { return 304 + p; }
inline constexpr std::size_t kBytes = 320;
static_assert(millivolts12V(15) + 4 == statusByte1(0) && statusByte1(15) + 1 == kBytes);
}  // namespace oldenclosure

// The enclosure check's latch bits (checkenclosure, one byte per channel).
inline constexpr UCHAR kLatchTemperature = 0x01;
inline constexpr UCHAR kLatchFans = 0x02;
inline constexpr UCHAR kLatch5V = 0x04;
inline constexpr UCHAR kLatch12V = 0x08;
inline constexpr UCHAR kFansSeenRunning = 0x10;

struct ConsoleState {
  // A channel's enclosure record names none until the driver has looked.
  ConsoleState() {
    for (std::size_t c = 0; c < 8; ++c) {
      enclosureInfo[c * enclosureinfo::kBytes + enclosureinfo::kChannelByte] = 0xFF;
      enclosureInfo[c * enclosureinfo::kBytes + enclosureinfo::kKind] = 0xFF;
    }
  }
  ULONG NewRaidApiExist = 0;  // 1: the program announced the newer layouts
  UCHAR EnableCheckSmartStatus = 1;
  // The status entries of code 10 (state, percent, 0, 0): a percent that
  // the state names none for stays what it was.
  std::array<std::array<UCHAR, 4>, 8> aryStatus{};
  std::array<UCHAR, 8 * enclosureinfo::kBytes> enclosureInfo{};
  std::array<UCHAR, oldenclosure::kBytes> gEnclosure{};
  std::array<UCHAR, 8> checkenclosure{};
  // What the program registered to be told of new events by (the
  // management interface's; the timer signals them).
  PKDPC g_Dpc = nullptr;          // a deferred call, queued with g_EventID
  PKEVENT fast_event = nullptr;   // or an event, set
  ULONG g_EventID = 0xFFFFFFFF;   // the value the deferred call is given
};

}  // namespace kalvport
