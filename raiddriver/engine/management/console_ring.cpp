/*
 * Moves engine log records into a 20-record ring per controller, which the management program
 * drains, and switches LEDs and chore flags on the way. InformAryDiskStatusChange pulls records
 * from ReadEventLog, stores each with putConsoleRecord and hands it to act. The interface's own
 * notices reach the same ring through putDirect but bypass act, so they change no LED or chore
 * flag. A full ring and an empty one both have equal read and write indexes; CurLogEvent tells
 * them apart, so code that moves an index must keep that count in step.
 */
#include "raiddriver/engine/management/console_ring.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "raiddriver/byte_order.h"
#include "raiddriver/engine/management/array_leds.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/management/console_edit.h"
#include "raiddriver/engine/management/console_state_edit.h"

namespace kalvport {

namespace {

PUCHAR ring(Engine& e, UCHAR adapter) { return editAdapterConsole(e, adapter).gLogEvent.data(); }
// The remainder keeps a stored index inside the ring whatever the buffer holds: 25 is taken as 5.
ULONG ringIndex(Engine& e, UCHAR adapter, std::size_t at) { return readLe32(ring(e, adapter) + at) % kRingRecords; }
PUCHAR ringRecord(Engine& e, UCHAR adapter, ULONG index) {
  return ring(e, adapter) + kRingFirstRecord + std::size_t(index) * kLogEventBytes;
}

// A record of the interface's own: time 0, severity 0.
void putDirect(Engine& e, UCHAR adapter, ULONG code, ULONG kind, ULONG first = 0, ULONG third = 0) {
  std::array<UCHAR, kLogEventBytes> event{};
  writeLe32(event.data() + kEventCodeOffset, code);
  writeLe32(event.data() + kEventKindOffset, kind);
  writeLe32(event.data() + kEventParameterOffset, first);
  writeLe32(event.data() + kEventParameterOffset + 8, third);
  putConsoleRecord(e, adapter, event.data());
}

UCHAR latchOf(ULONG code) {
  switch (code) {
    case 0x300: return kLatchTemperature;
    case 0x301: return kLatchFans;
    case 0x303: return kLatch5V;
    case 0x302: return kLatch12V;
    default: return 0;
  }
}

// What the driver does for an engine event it moved into the ring.
void act(Engine& e, UCHAR adapter, const UCHAR* event) {
  AdapterConsole& a = editAdapterConsole(e, adapter);
  ULONG code = readLe32(event + kEventCodeOffset);
  ULONG index = readLe32(event + kEventParameterOffset);
  // Clamped, not truncated: a parameter of 0x105 becomes 0xFF, where a plain cast would give 5 and
  // name another disk.
  auto disk = UCHAR(std::min<ULONG>(index, 0xFF));
  auto array = UCHAR(std::min<ULONG>(index, 0xFF));
  // Records the array as the one followed, then updates its LED. With onlyAnArray set, an index of
  // 8 or more leaves the LEDs alone.
  auto follow = [&](bool onlyAnArray) {
    a.RebulidFlag = array;
    if (!onlyAnArray || index < 8) setArrayLed(e, array);
  };
  switch (code) {
    case 0x100:
      diskLed(e, disk, {kLedStatus2, kLedActivity0});
      break;
    case 0x101: {
      UCHAR record[sizeof(BOX_CONFIG)];
      for (UCHAR ch = UCHAR(adapter * 4); ch < adapter * 4 + 4; ++ch) e.cam().CAM_EnumEnclosure(ch, record);
      diskLed(e, disk, {kLedStatus3, kLedActivity1});
      break;
    }
    case 0x103:
      diskLed(e, disk, {kLedStatus4});
      break;
    case 0x201:
    case 0x202:
    case 0x222:
      follow(false);
      break;
    case 0x204:
      a.Device_Rebuild = 0;
      a.Device_Sync = 0;
      break;
    case 0x210:
    case 0x211:
    case 0x214:
      follow(false);
      a.Device_Rebuild = 1;
      break;
    case 0x212:
    case 0x216:
      // The LED update is what this call is for; the flag it sets is overwritten with 0xFF in the
      // next step, so the order matters.
      follow(true);
      a.RebulidFlag = 0xFF;
      a.Device_Rebuild = 0;
      break;
    case 0x215:
      follow(false);
      a.RebulidFlag = 0xFF;
      a.Device_Rebuild = 0;
      break;
    case 0x213:
      // Device_Rebuild keeps its value here, unlike in the other rebuild cases.
      follow(true);
      break;
    case 0x220:
    case 0x223:
      follow(false);
      a.Device_Sync = 1;
      break;
    case 0x221:
      follow(true);
      a.RebulidFlag = 0xFF;
      a.Device_Sync = 0;
      break;
    case 0x224:
    case 0x225:
      follow(false);
      a.RebulidFlag = 0xFF;
      a.Device_Sync = 0;
      break;
    default:
      break;
  }
}

}  // namespace

// Copies kLogEventBytes from `event`, so the caller must pass a whole record. An adapter out of
// range is ignored, which the callers that do not check it themselves rely on.
void putConsoleRecord(Engine& e, UCHAR adapter, const UCHAR* event) {
  if (adapter >= kAdapters) return;
  AdapterConsole& a = editAdapterConsole(e, adapter);
  ULONG w = ringIndex(e, adapter, kRingWriteIndex);
  std::memcpy(ringRecord(e, adapter, w), event, kLogEventBytes);
  writeLe32(ring(e, adapter) + kRingWriteIndex, (w + 1) % kRingRecords);
  if (a.CurLogEvent >= kRingRecords) {
    // The oldest unread record was just overwritten: the next to read is
    // the one after it.
    a.CurLogEvent = kRingRecords;
    // With 20 unread and w = 5, the read index was 5 too. Both now become 6, and slot 5, the
    // newest record, is read last.
    writeLe32(ring(e, adapter) + kRingReadIndex, (w + 1) % kRingRecords);
  } else {
    ++a.CurLogEvent;
  }
}

// EventHappen is set even when the log turns out to hold nothing new.
void InformAryDiskStatusChange(Engine& e, UCHAR adapter) {
  if (adapter >= kAdapters) return;
  editAdapterConsole(e, adapter).EventHappen = 1;
  std::array<UCHAR, kLogEventBytes> event{};
  // One record at a time: each read clears its new mark.
  while (ReadEventLog(e, event.data(), 1, adapter) == 1) {
    putConsoleRecord(e, adapter, event.data());
    act(e, adapter, event.data());
  }
}

void StopSync(Engine& e, UCHAR array) {
  if (array >= kNoArray) return;
  putDirect(e, UCHAR(array / 4), kEvCheckRefused.code, kEvCheckRefused.kind, array);
}

// The latch bit is set before the record is written, so repeated polls of a lasting fault give one
// record. A code without a latch is dropped. The channel goes into the first parameter and the
// reading into the third.
void SetEnclosureError(Engine& e, UCHAR channel, ULONG code, ULONG value) {
  UCHAR latch = latchOf(code);
  if (channel >= 8 || !latch) return;
  UCHAR& latches = editConsole(e).checkenclosure[channel];
  if (latches & latch) return;
  latches |= latch;
  putDirect(e, UCHAR(channel / 4), code, kEvOverTemperature.kind, channel, value);  // kind 3 for all four
}

void SetPercentEvent(Engine& e, UCHAR adapter) {
  putDirect(e, adapter, kEvProgress.code, kEvProgress.kind);
}

void SetEnclosureEvent(Engine& e, UCHAR adapter) { putDirect(e, adapter, kEvEnclosureRead.code, kEvEnclosureRead.kind); }

ULONG ConsoleEventCount(Engine& e) {
  ULONG total = 0;
  for (const AdapterState& a : e.adapters) total += a.console.CurLogEvent;
  // Capped to match what one ReadConsoleEvents call can deliver: 15 and 12 unread count as 20.
  return std::min(total, kRingRecords);
}

// The destination needs room for 20 records, 880 bytes, unless the caller knows that fewer are
// unread.
ULONG ReadConsoleEvents(Engine& e, PUCHAR destination) {
  ULONG total = 0, copied = 0;
  for (UCHAR adapter = 0; adapter < kAdapters; ++adapter) {
    AdapterConsole& a = editAdapterConsole(e, adapter);
    if (!a.CurLogEvent) continue;
    // `total` is a running limit over both rings. With 15 and 12 unread it is 15, then 20, so five
    // records of the second ring are copied and seven stay unread.
    total = std::min(total + a.CurLogEvent, kRingRecords);
    while (copied < total && a.CurLogEvent) {
      ULONG r = ringIndex(e, adapter, kRingReadIndex);
      std::memcpy(destination + std::size_t(copied) * kLogEventBytes, ringRecord(e, adapter, r), kLogEventBytes);
      writeLe32(ring(e, adapter) + kRingReadIndex, (r + 1) % kRingRecords);
      --a.CurLogEvent;
      ++copied;
    }
    // Stays set while records are left over, so the rest are still announced.
    a.EventHappen = a.CurLogEvent != 0;
  }
  return copied;
}

void clearConsoleRing(Engine& e, UCHAR adapter) {
  // Zeroing the buffer also resets both indexes, which lie in its first 8 bytes; the unread count
  // must go to 0 with them.
  editAdapterConsole(e, adapter).gLogEvent.fill(0);
  editAdapterConsole(e, adapter).CurLogEvent = 0;
}
void followArrayChore(Engine& e, UCHAR adapter, UCHAR array) { editAdapterConsole(e, adapter).RebulidFlag = array; }
void wakeConsoleAtNextPass(Engine& e, UCHAR adapter) { editAdapterConsole(e, adapter).EventHappen = 1; }
void consoleWoken(Engine& e, UCHAR adapter) { editAdapterConsole(e, adapter).EventHappen = 0; }
void informConsoleOfLoggedErrors(Engine& e, UCHAR adapter) {
  if (!e.adapters[adapter].console.g_IsInformOS) return;
  // Cleared before the records are moved, so a mark set during the move survives until the next
  // tick.
  editAdapterConsole(e, adapter).g_IsInformOS = 0;
  InformAryDiskStatusChange(e, adapter);
}

// The deferred call receives the address of g_EventID, not a copy, as its first system argument.
void queueConsoleDpc(Engine& e) { KeInsertQueueDpc(e.console.g_Dpc, &editConsole(e).g_EventID, nullptr); }

}  // namespace kalvport
