/*
 * Polls a controller's drive enclosures, judges temperature, fans and voltages against limits, and
 * reports through console records, LEDs and two tables in the console state. CheckEnclosureStatus
 * does the polling and refreshes enclosureInfo through CheckEnclosureIfDiskIdle.
 * CheckEnclosureforold fills the older per-device table, which GetEnclosureStatusbychannel reads
 * without asking the hardware, so its answers are as old as the last fill. A latch byte per
 * channel links the polls: it keeps a lasting fault from being logged each time and remembers that
 * fans were seen running.
 */
#include "raiddriver/engine/management/enclosure_check.h"

#include <array>
#include <cstring>

#include "raiddriver/byte_order.h"
#include "raiddriver/engine/management/array_leds.h"
#include "raiddriver/engine/management/array_operations.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/management/console_ring.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/management/console_edit.h"
#include "raiddriver/engine/management/console_state_edit.h"

namespace kalvport {

namespace {

using Status = std::array<UCHAR, boxstatus::kBytes>;

// The channel's status, when it has an enclosure that reports one.
bool readStatus(Engine& e, UCHAR channel, Status& status) {
  // Zeroed first, so a caller that goes on after a failed read finds zeros and not stack contents.
  status.fill(0);
  return channelHasEnclosure(e, channel) && e.cam().CAM_Get_Enclosure_Status(channel, status.data()) == 1;
}

UCHAR kindCode(const BOX_CONFIG* box) {
  if (!box || box->Channel == kNoEnclosure) return 0xFF;
  switch (box->Kind) {
    case BOX_KIND_SINGLE: return 0x13;
    case BOX_KIND_FOUR_MONITOR: return 0x14;
    case BOX_KIND_DRIVE_BOX: return 0x12;
    default: return 0xFF;
  }
}

// Sign-extended to 32 bits: a reading of -2 becomes 0xFFFFFFFE.
ULONG temperature1(const Status& s) { return ULONG(LONG(boxstatus::temperatureOf(s.data(), 0))); }
ULONG reading(const Status& s, ULONG at) { return readLe32(s.data() + at); }
// The lowest bit is dropped, so half a degree does not count: 101 is compared as 100.
bool hot(SHORT halfDegrees) { return (halfDegrees & ~1) >= kHotHalfDegrees; }
bool within(ULONG v, ULONG low, ULONG high) { return v >= low && v <= high; }

}  // namespace

void CheckEnclosureStatus(Engine& e, UCHAR adapter) {
  if (adapter >= kAdapters) return;
  ControllerAccess& cam = e.cam();
  for (UCHAR ch = UCHAR(adapter * 4); ch < adapter * 4 + 4; ++ch) {
    Status st;
    // A channel that reports no status keeps its latches and LED as they were.
    if (!readStatus(e, ch, st)) continue;
    CheckEnclosureIfDiskIdle(e, ch);
    SetEnclosureEvent(e, adapter);
    editAdapterConsole(e, adapter).EventHappen = 1;
    // With no drive in the box the status read is still announced, but its readings are not judged
    // and the latches stay.
    if (st[boxstatus::kNoDrive] == 1) continue;
    // Temperatures 2 and 3 and fans 2 and 3 count on a four-bay enclosure
    // with a monitor chip only.
    const bool four = cam.BOXConfig(ch)->Kind == BOX_KIND_FOUR_MONITOR;
    const unsigned sensors = four ? 3 : 1;
    UCHAR& latch = editConsole(e).checkenclosure[ch];
    // `good` counts the passed tests out of four: temperature, fans, 5 V and 12 V. The other two
    // count sensors, so one failed test can add up to three.
    unsigned good = 0, hotSensors = 0, slowFans = 0;

    for (unsigned i = 0; i < sensors; ++i) hotSensors += hot(boxstatus::temperatureOf(st.data(), i)) ? 1 : 0;
    if (hotSensors == 0) {
      latch &= UCHAR(~kLatchTemperature);
      ++good;
    } else {
      SetEnclosureError(e, ch, kEvOverTemperature.code, temperature1(st));
    }

    unsigned slow = 0;
    for (unsigned i = 0; i < sensors; ++i) slow += boxstatus::fanOf(st.data(), i) < kSlowFanRpm ? 1 : 0;
    if (slow == 0) {
      // One store clears the fault latch and notes that the fans have run, which arms the slow-fan
      // report for later polls.
      latch = UCHAR((latch & ~kLatchFans) | kFansSeenRunning);
      ++good;
    } else if (latch & kFansSeenRunning) {
      // Fans that were never seen running are not taken as failing.
      slowFans = slow;
      SetEnclosureError(e, ch, kEvFanTooSlow.code, boxstatus::fanOf(st.data(), 0));
    }

    ULONG v5 = reading(st, boxstatus::kMillivolts5V);
    if (within(v5, k5VLow, k5VHigh)) {
      latch &= UCHAR(~kLatch5V);
      ++good;
    } else {
      SetEnclosureError(e, ch, kEv5VoltOutOfRange.code, v5);
    }
    ULONG v12 = reading(st, boxstatus::kMillivolts12V);
    if (within(v12, k12VLow, k12VHigh)) {
      latch &= UCHAR(~kLatch12V);
      ++good;
    } else {
      SetEnclosureError(e, ch, kEv12VoltOutOfRange.code, v12);
    }

    if (four) {
      // The enclosure's global LED says it all for the controller.
      UCHAR colour = (hotSensors + slowFans >= 2 || good <= 2) ? 2 : good == 4 ? 3 : 4;
      const UCHAR request[3] = {colour, 2, 4};
      cam.CAM_CtrlLED(ch, request);
      // Ends the whole pass: the controller's later channels are not read this time.
      return;
    }
    UCHAR disk = bFindAssociatedBlock(e, 0, ch, 0);
    UCHAR array = disk < kNoDisk ? bFindAssociatedArray(e, disk) : kNoArray;
    // A disk of no array has the status of none (-1), which counts as idle.
    if (GetArrayStatus(e, array) & kArrayIdle) {
      // The fault LED is shown only while the array is idle; with an array at work a bad reading
      // leaves the LED alone.
      if (good < 4) cam.CAM_CtrlLED(ch, kLedStatus4.data());
      else setArrayLed(e, array);
    } else if (good == 4) {
      setArrayLed(e, array);
    }
  }
}

// The channel, kind and flags are filled in even when no status can be read; the readings then
// stay 0.
void CheckEnclosureIfDiskIdle(Engine& e, UCHAR channel) {
  if (channel >= 8) return;
  namespace ei = enclosureinfo;
  PUCHAR info = editConsole(e).enclosureInfo.data() + std::size_t(channel) * ei::kBytes;
  std::memset(info, 0, ei::kBytes);
  const BOX_CONFIG* box = e.cam().BOXConfig(channel);
  info[ei::kChannelByte] = box ? box->Channel : kNoEnclosure;
  info[ei::kKind] = kindCode(box);
  info[ei::kFlags] = box ? box->Flags : 0;
  Status st;
  if (!readStatus(e, channel, st)) return;
  // All three sensors are copied whatever the enclosure's kind; CheckEnclosureStatus decides which
  // of them count.
  for (unsigned i = 0; i < 3; ++i) {
    writeLe16(info + ei::temperature(i), USHORT(boxstatus::temperatureOf(st.data(), i)));
    writeLe16(info + ei::fan(i), USHORT(boxstatus::fanOf(st.data(), i)));
  }
  writeLe16(info + ei::kMillivolts5V, USHORT(reading(st, boxstatus::kMillivolts5V)));
  writeLe16(info + ei::kMillivolts12V, USHORT(reading(st, boxstatus::kMillivolts12V)));
  info[ei::kStatusByte1] = st[boxstatus::kNoDrive];
  info[ei::kStatusByte0] = st[boxstatus::kReprobe];
}

void CheckEnclosureforold(Engine& e, UCHAR channel, UCHAR device) {
  if (channel >= 8 || device > 1) return;
  namespace oe = oldenclosure;
  // Two entries per channel: channel 3, device 1 is entry 7, and the last is 15.
  const unsigned p = channel * 2u + device;
  PUCHAR t = editConsole(e).gEnclosure.data();
  if (!channelHasEnclosure(e, channel)) {
    // Only the channel byte is changed. The entry's readings may be left from an earlier fill, so
    // the byte must be tested before they are used.
    t[oe::channelByte(p)] = kNoEnclosure;
    return;
  }
  const BOX_CONFIG* box = e.cam().BOXConfig(channel);
  Status st;
  readStatus(e, channel, st);
  t[oe::channelByte(p)] = box->Channel;
  t[oe::constant(p)] = 18;
  t[oe::flags(p)] = box->Flags;
  writeLe32(t + oe::temperature(p), temperature1(st));
  writeLe32(t + oe::fan(p), boxstatus::fanOf(st.data(), 0));
  writeLe32(t + oe::millivolts5V(p), reading(st, boxstatus::kMillivolts5V));
  writeLe32(t + oe::millivolts12V(p), reading(st, boxstatus::kMillivolts12V));
  t[oe::statusByte1(p)] = st[boxstatus::kNoDrive];
}

// A channel or device out of range gives 0, while an entry without an enclosure gives 0xFFFFFFFF
// for items 0 to 4.
ULONG GetEnclosureStatusbychannel(Engine& e, UCHAR item, UCHAR channel, UCHAR device) {
  if (channel > 7 || device > 1) return 0;
  namespace oe = oldenclosure;
  const unsigned p = channel * 2u + device;
  const UCHAR* t = e.console.gEnclosure.data();
  const bool none = t[oe::channelByte(p)] == kNoEnclosure;
  switch (item) {
    case 0: return none ? 0xFFFFFFFF : t[oe::constant(p)];
    case 1:
      // A fan speed is given only once the fans were seen running, which CheckEnclosureStatus
      // notes in the latch byte.
      return none || !(e.console.checkenclosure[channel] & kFansSeenRunning) ? 0xFFFFFFFF : readLe32(t + oe::fan(p));
    case 2: return none ? 0xFFFFFFFF : readLe32(t + oe::temperature(p));
    case 3: return none ? 0xFFFFFFFF : readLe32(t + oe::millivolts5V(p));
    case 4: return none ? 0xFFFFFFFF : readLe32(t + oe::millivolts12V(p));
    // The two flag bits add up: flags of 0x06 give 12 + 64 = 76.
    case 5: return ULONG((t[oe::flags(p)] & 0x04) ? 12 : 0) + ((t[oe::flags(p)] & 0x02) ? 64 : 0);
    default: return channel;
  }
}

}  // namespace kalvport
