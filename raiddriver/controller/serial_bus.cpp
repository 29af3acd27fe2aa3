// The serial bus: polled transfers, the interrupt-driven transfer queue with
// its routines, and the LEDs of the enclosures: the activity, status and
// global LEDs of a serial-bus enclosure's bays, the access indication that
// follows the channels' work, and the LED of a parallel-ATA drive box.
#include "raiddriver/controller/chip_registers.h"
#include "raiddriver/controller/controller_layer.h"
#include "raiddriver/controller/enclosure_registers.h"

namespace kalvport {

namespace {

using namespace chip;
using enclosure::slotAddress;

constexpr unsigned kStatusPolls = 2048;
constexpr UCHAR kUnchanged = 0xFF;

bool routineOnly(const I2C_REQUEST& e) { return e.Frame == 0 && e.Count == 0; }

// The access-indication settings of a channel: a value and a use-pattern
// byte per LED.
struct AccessSetting {
  unsigned value, usePattern;
};
AccessSetting settingOf(UCHAR kind) {
  switch (kind) {
    case LED_ACTIVITY:
      return {0, 1};
    case LED_STATUS:
      return {2, 3};
    default:
      return {4, 5};
  }
}

}  // namespace

// ---- Polled transfers ----

UCHAR ControllerLayer::serialPoll(UCHAR a) {
  UCHAR v = 0;
  for (unsigned i = 0; i < kStatusPolls; ++i) {
    v = rb(adapters[a].HostBaseAddr, kSerialControl);
    if (v & kSerialStatus) break;
  }
  return v;
}

UCHAR ControllerLayer::CAM_SerialBusWriteDATAPolling(UCHAR a, ULONG frame, UCHAR count) {
  if (a >= kCamAdapters || !adapters[a].HostBaseAddr) return 0;
  PUCHAR w = adapters[a].HostBaseAddr;
  wb(w, kSerialControl, kSerialClear);
  wb(w, kSerialReadCount, 0);
  wb(w, kSerialWriteCount, count);
  wd(w, kSerialFrame, frame);
  return serialPoll(a);
}

ULONG ControllerLayer::CAM_SerialBusReadDATAPolling(UCHAR a, ULONG frame, UCHAR count, UCHAR* status) {
  if (status) *status = 0;
  if (a >= kCamAdapters || !adapters[a].HostBaseAddr) return 0;
  PUCHAR w = adapters[a].HostBaseAddr;
  wb(w, kSerialControl, kSerialClear);
  wb(w, kSerialWriteCount, 0);
  wb(w, kSerialReadCount, count);
  wd(w, kSerialFrame, frame | kSerialRead);
  UCHAR first = serialPoll(a);
  ULONG data = rd(w, kSerialData);
  serialPoll(a);
  if (status) *status = first;
  return data;
}

// ---- The transfer queue ----

void ControllerLayer::CAMInitI2CQ(UCHAR a) {
  adapters[a].I2CQueueHead = adapters[a].I2CQueueTail = 0;
  adapters[a].I2CBusy = 0;
  adapters[a].I2CQueueCurrent = I2C_REQUEST{};
}

UCHAR ControllerLayer::PutToI2CQueue(UCHAR a, const I2C_REQUEST& entry) {
  if (a >= kCamAdapters) return 0;
  AdapterTables& t = adapters[a];
  if ((t.I2CQueueTail + 1) % kI2CQueueEntries == t.I2CQueueHead) return 0;
  if (routineOnly(entry)) {  // in front of the head: it runs next
    t.I2CQueueHead = UCHAR((t.I2CQueueHead + kI2CQueueEntries - 1) % kI2CQueueEntries);
    t.CAM_I2CQueue[t.I2CQueueHead] = entry;
  } else {
    t.CAM_I2CQueue[t.I2CQueueTail] = entry;
    t.I2CQueueTail = UCHAR((t.I2CQueueTail + 1) % kI2CQueueEntries);
  }
  return 1;
}

UCHAR ControllerLayer::GetFromI2CQueue(UCHAR a) {
  AdapterTables& t = adapters[a];
  if (t.I2CQueueHead == t.I2CQueueTail) return 0xFF;
  UCHAR at = t.I2CQueueHead;
  t.I2CQueueCurrent = t.CAM_I2CQueue[at];
  t.I2CQueueHead = UCHAR((at + 1) % kI2CQueueEntries);
  return at;
}

UCHAR ControllerLayer::CAM_StartI2C(UCHAR a) {
  if (a >= kCamAdapters || !adapters[a].HostBaseAddr) return 0;
  AdapterTables& t = adapters[a];
  if (t.I2CBusy) return 0;
  PUCHAR w = t.HostBaseAddr;
  if (GetFromI2CQueue(a) == 0xFF) {
    wb(w, kSerialControl, kSerialQueued);  // idle, the status cleared
    return 1;
  }
  t.I2CBusy = 1;
  I2C_REQUEST e = t.I2CQueueCurrent;
  if (routineOnly(e)) {
    // The routine releases the bus and starts the queue itself.
    if (e.Routine)
      (this->*e.Routine)(&e);
    else
      releaseSerialBus(a);
    return 1;
  }
  wb(w, kSerialControl, kSerialQueued);
  wb(w, kSerialReadCount, 0);
  wb(w, kSerialWriteCount, e.Count);
  wd(w, kSerialFrame, e.Frame);
  return 1;
}

UCHAR ControllerLayer::CAM_SerialBusWriteDATA(UCHAR a, const I2C_REQUEST& entry) {
  UCHAR stored = PutToI2CQueue(a, entry);
  CAM_StartI2C(a);
  return stored;
}

UCHAR ControllerLayer::serialCompletion(UCHAR a) {
  AdapterTables& t = adapters[a];
  wb(t.HostBaseAddr, kSerialControl, kSerialClear);
  // The entry is copied, for its routine may start the next one.
  I2C_REQUEST e = t.I2CQueueCurrent;
  if (e.Routine) (this->*e.Routine)(&e);
  releaseSerialBus(a);
  return 1;
}

void ControllerLayer::takeSerialBus(UCHAR a) {
  AdapterTables& t = adapters[a];
  if (t.I2CBusy) {
    // A queued transfer runs: it is stopped. One that had ended acknowledged
    // is complete and its routine is called; one that was cut short goes
    // back to the front of the queue and runs again after the polled work
    // (its routine is called when it has run), unless the queue has no room.
    wb(t.HostBaseAddr, kSerialControl, kSerialStop);
    const UCHAR status = serialPoll(a);
    I2C_REQUEST e = t.I2CQueueCurrent;
    if (!routineOnly(e)) {
      const bool room = (t.I2CQueueTail + 1) % kI2CQueueEntries != t.I2CQueueHead;
      if (!(status & kSerialDone) && room) {
        t.I2CQueueHead = UCHAR((t.I2CQueueHead + kI2CQueueEntries - 1) % kI2CQueueEntries);
        t.CAM_I2CQueue[t.I2CQueueHead] = e;
      } else if (e.Routine) {
        (this->*e.Routine)(&e);
      }
    }
  }
  t.I2CBusy = 1;
}

void ControllerLayer::releaseSerialBus(UCHAR a) {
  adapters[a].I2CBusy = 0;
  CAM_StartI2C(a);
}

// ---- A bay's LEDs ----

namespace {

// The writes of one LED request: an address-only write, then a register
// write; only the last carries the caller's routine.
struct LedWrites {
  std::optional<UCHAR> address;
  std::optional<std::pair<UCHAR, UCHAR>> reg;  // register, value
};

}  // namespace

static UCHAR sendLed(ControllerLayer& l, UCHAR a, UCHAR slot, UCHAR kind, const LedWrites& w, I2CRoutine routine) {
  I2C_REQUEST e;
  e.Index = UCHAR(a * 4 + slot);
  e.Kind = kind;
  UCHAR stored = 0;
  if (w.address) {
    e.Routine = w.reg ? &ControllerLayer::I2CNoOpReturn : routine;
    e.Frame = slotAddress(slot, *w.address);
    e.Count = 1;
    stored = l.CAM_SerialBusWriteDATA(a, e);
  }
  if (w.reg) {
    e.Routine = routine;
    e.Frame = slotAddress(slot, w.reg->first) | ULONG(w.reg->second) << 8;
    e.Count = 2;
    stored = l.CAM_SerialBusWriteDATA(a, e);
  }
  return stored;
}

UCHAR ControllerLayer::CAM_SBOX_ActiveLED(UCHAR a, UCHAR slot, const UCHAR r[2], I2CRoutine routine) {
  if (a >= kCamAdapters || slot >= 4 || !(adapters[a].SBOXType[slot].Flags & SBOX_PRESENT)) return 0;
  LedWrites w;
  if (r[0] == 0)
    w.address = enclosure::kActivityMode0;
  else if (r[0] == 1)
    w.address = enclosure::kActivityMode1;
  else if (r[0] != kUnchanged)
    return 0;
  static constexpr UCHAR kPattern[3] = {0x03, 0x02, 0x00};
  if (r[1] < 3) w.reg = {{enclosure::kLedControl, kPattern[r[1]]}};
  return sendLed(*this, a, slot, LED_ACTIVITY, w, routine);
}

UCHAR ControllerLayer::CAM_SBOX_StatusLED(UCHAR a, UCHAR slot, const UCHAR r[2], I2CRoutine routine) {
  if (a >= kCamAdapters || slot >= 4 || !(adapters[a].SBOXType[slot].Flags & SBOX_PRESENT)) return 0;
  LedWrites w;
  switch (r[0]) {
    case 0:
      w.address = enclosure::kColour0;
      break;
    case 2:
      w.address = enclosure::kColour2;
      break;
    case 3:
      w.address = enclosure::kColour3;
      break;
    case 4:
      w.address = enclosure::kColour4;
      break;
    case kUnchanged:
      break;
    default:
      return 0;
  }
  static constexpr UCHAR kPattern[3] = {0x13, 0x12, 0x10};
  if (r[1] < 3) w.reg = {{enclosure::kLedControl, kPattern[r[1]]}};
  return sendLed(*this, a, slot, LED_STATUS, w, routine);
}

UCHAR ControllerLayer::CAM_SBOX_GlobalLED(UCHAR a, UCHAR slot, UCHAR r[2], I2CRoutine routine) {
  if (a >= kCamAdapters || slot >= 4 || !(adapters[a].SBOXType[slot].Flags & SBOX_PRESENT)) return 0;
  SBOX_SLOT& s = adapters[a].SBOXType[slot];
  if (r[0] == kUnchanged) r[0] = s.StatusColour;
  if (r[1] == kUnchanged) r[1] = s.GlobalPattern;
  static constexpr UCHAR kValue[3][3] = {{0x30, 0x20, 0x10}, {0xC0, 0x80, 0x40}, {0xF0, 0xA0, 0x50}};
  LedWrites w;
  if (r[0] == 0)
    w.reg = {{enclosure::kGlobalLed, 0x00}};
  else if (r[0] >= 2 && r[0] <= 4 && r[1] < 3)
    w.reg = {{enclosure::kGlobalLed, kValue[r[0] - 2][r[1]]}};
  else
    return 0;
  return sendLed(*this, a, slot, LED_GLOBAL, w, routine);
}

void ControllerLayer::I2CNoOpReturn(I2C_REQUEST*) {}

// A request of the adapter layer or the management interface to one slot's
// LED, with the no-op routine. A colour and pattern the LED took become the
// slot's own (an invalid one is ignored, as the LED ignored it).
void ControllerLayer::ledToSlot(UCHAR a, UCHAR slot, const UCHAR request[3]) {
  SBOX_SLOT& s = adapters[a].SBOXType[slot];
  UCHAR r[2] = {request[0], request[1]};
  switch (request[2]) {
    case LED_ACTIVITY:
      CAM_SBOX_ActiveLED(a, slot, r, &ControllerLayer::I2CNoOpReturn);
      break;
    case LED_STATUS:
      if (CAM_SBOX_StatusLED(a, slot, r, &ControllerLayer::I2CNoOpReturn) && r[0] != kUnchanged) s.StatusColour = r[0];
      break;
    case LED_GLOBAL:
      if (CAM_SBOX_GlobalLED(a, slot, r, &ControllerLayer::I2CNoOpReturn)) {
        s.StatusColour = r[0];
        s.GlobalPattern = r[1];
      }
      break;
    default:
      break;
  }
}

void ControllerLayer::CAM_CtrlLED(UCHAR channel, const UCHAR request[3]) {
  if (!channelExists(channel)) return;
  if (channels[channel].gChnlConfig.Kind == kChannelParallel) {
    if (request[2] == LED_STATUS) CAM_ATA_CtrlLED(channel, request[0]);
    return;
  }
  UCHAR slot = channels[channel].ChnlMapToSBOXChnl;
  if (!hasSerialEnclosure(channel) || slot >= 4) return;
  ledToSlot(UCHAR(channel / 4), slot, request);
}

void ControllerLayer::CAM_InitWithoutDiskSATAEnclosures(UCHAR a, const UCHAR request[3]) {
  if (a >= kCamAdapters) return;
  auto& slots = adapters[a].SBOXType;
  if (!(slots[0].Flags & SBOX_PRESENT)) return;
  for (UCHAR s = 0; s < 4; ++s) {
    if (slots[0].Flags & SBOX_NO_MONITOR) {
      // Enclosures without a chip: the slots no drive has been tied to yet.
      if (!(slots[s].Flags & SBOX_PRESENT)) return;
      if (slots[s].Flags & SBOX_UNTIED) ledToSlot(a, s, request);
      continue;
    }
    // Slots by port: those whose channel has no drive.
    if (gDrvConfig[(a * 4 + s) * 2].Flags & DEV_PRESENT) continue;
    if (!(slots[s].Flags & SBOX_PRESENT)) return;
    ledToSlot(a, s, request);
  }
}

void ControllerLayer::CAM_InitSlotLEDs(UCHAR a, UCHAR slot) {
  SBOX_SLOT& s = adapters[a].SBOXType[slot];
  UCHAR code = 0;
  for (int i = 0; i < 2; ++i)
    code = UCHAR(CAM_SerialBusReadDATAPolling(a, slotAddress(slot, enclosure::kDefaultColour), 1) & 3);
  s.StatusColour = code == 1 ? 2 : code == 2 ? 3 : 4;
  const auto& set = CAM_SBOX_HDAccessLED[a * 4 + slot];
  const UCHAR selected = CAM_SBOX_HDAccess_LEDs;
  const UCHAR index = UCHAR(a * 4 + slot);
  auto pick = [&](UCHAR kind, std::array<UCHAR, 2> plain, std::array<UCHAR, 2> patterned, std::array<UCHAR, 2> off) {
    AccessSetting k = settingOf(kind);
    if (!(selected & kind)) return off;
    return set[k.usePattern] ? patterned : plain;
  };
  std::array<UCHAR, 2> g = pick(LED_GLOBAL, {0, set[4]}, {kUnchanged, 2}, {0, 2});
  s.GlobalPattern = 2;
  CAM_SBOX_GlobalLED(a, slot, g.data(), &ControllerLayer::I2CNoOpReturn);
  adapters[a].HDAccess_GlobalLED_Buffer[slot].Sent = {g[0], g[1], index};
  std::array<UCHAR, 2> st = pick(LED_STATUS, {0, set[2]}, {s.StatusColour, 2}, {kUnchanged, kUnchanged});
  adapters[a].HDAccess_StatusLED_Buffer[slot].Sent = {st[0], st[1], index};
  CAM_SBOX_StatusLED(a, slot, st.data(), &ControllerLayer::I2CNoOpReturn);
  std::array<UCHAR, 2> ac = pick(LED_ACTIVITY, {0, set[0]}, {0, 2}, {0, kUnchanged});
  adapters[a].HDAccess_ActiveLED_Buffer[slot].Sent = {0, ac[1], index};
  CAM_SBOX_ActiveLED(a, slot, ac.data(), &ControllerLayer::I2CNoOpReturn);
  s.StatusColour = 0;
}

// ---- The access indication ----

LED_SHADOW& ControllerLayer::ledShadow(UCHAR kind, UCHAR index) {
  AdapterTables& t = adapters.at(index / 4);
  switch (kind) {
    case LED_ACTIVITY:
      return t.HDAccess_ActiveLED_Buffer[index % 4];
    case LED_STATUS:
      return t.HDAccess_StatusLED_Buffer[index % 4];
    case LED_GLOBAL:
      return t.HDAccess_GlobalLED_Buffer[index % 4];
    default:
      camFault("an LED shadow of no LED kind");
  }
}

UCHAR ControllerLayer::ledShadowRequest(UCHAR kind, UCHAR index, const UCHAR request[2], I2CRoutine routine) {
  UCHAR a = UCHAR(index / 4), slot = UCHAR(index % 4);
  UCHAR r[2] = {request[0], request[1]};
  switch (kind) {
    case LED_ACTIVITY:
      return CAM_SBOX_ActiveLED(a, slot, r, routine);
    case LED_STATUS:
      return CAM_SBOX_StatusLED(a, slot, r, routine);
    default:
      return CAM_SBOX_GlobalLED(a, slot, r, routine);
  }
}

void ControllerLayer::CAM_SBOX_HDAccess_LED(UCHAR channel, UCHAR on) {
  if (channel >= kCamChannels || !hasSerialEnclosure(channel)) return;
  UCHAR a = UCHAR(channel / 4), slot = channels[channel].ChnlMapToSBOXChnl;
  if (slot >= 4 || !(adapters[a].SBOXType[slot].Flags & SBOX_PRESENT)) return;
  const auto& set = CAM_SBOX_HDAccessLED[channel];
  for (UCHAR kind : {LED_STATUS, LED_ACTIVITY, LED_GLOBAL}) {
    if (!(CAM_SBOX_HDAccess_LEDs & kind)) continue;
    AccessSetting k = settingOf(kind);
    UCHAR r[2];
    if (set[k.usePattern]) {
      r[0] = kUnchanged;
      r[1] = on ? set[k.value] : 2;
    } else {
      r[0] = on ? 1 : 0;
      r[1] = kUnchanged;
    }
    PutHDAccess_LED(kind, UCHAR(a * 4 + slot), r);
  }
}

UCHAR ControllerLayer::PutHDAccess_LED(UCHAR kind, UCHAR index, const UCHAR request[2]) {
  LED_SHADOW& sh = ledShadow(kind, index);
  UCHAR r[2] = {request[0], request[1]};
  bool change;
  if (kind == LED_ACTIVITY) {
    change = r[1] != kUnchanged ? r[1] != sh.Sent[1] : r[0] != sh.Sent[0];
  } else if (r[1] == kUnchanged) {  // a colour: whether it is on is what counts
    change = (r[0] == 0) != (sh.Sent[0] == 0);
    if (change) r[1] = sh.Sent[1];
  } else {
    change = r[1] != sh.Sent[1];
    if (change) r[0] = adapters[index / 4].SBOXType[index % 4].StatusColour;
  }
  if (!change) {
    sh.Waiting = 0;
    return 1;
  }
  if (sh.Waiting) return 1;
  if (sh.InFlight) {
    sh.Next = {r[0], r[1], index};
    sh.Waiting = 1;
    return 1;
  }
  sendShadowed(sh, kind, index, r);
  return 1;
}

// Sends a request of the access indication and records it as the LED's, in
// flight. A write the full queue refused never completes: the LED is then
// neither in flight nor showing the request.
void ControllerLayer::sendShadowed(LED_SHADOW& sh, UCHAR kind, UCHAR index, const UCHAR request[2]) {
  std::array<UCHAR, 3> before = sh.Sent;
  sh.Sent = {request[0], request[1], index};
  sh.InFlight = 1;
  if (ledShadowRequest(kind, index, request, &ControllerLayer::HDAccess_LEDI2CReturn)) return;
  sh.InFlight = 0;
  sh.Sent = before;
}

void ControllerLayer::HDAccess_LEDI2CReturn(I2C_REQUEST* entry) {
  LED_SHADOW& sh = ledShadow(entry->Kind, entry->Index);
  if (!sh.Waiting) {
    sh.InFlight = 0;
    return;
  }
  sh.Waiting = 0;
  UCHAR r[2] = {sh.Next[0], sh.Next[1]};
  if (entry->Kind != LED_ACTIVITY) r[0] = adapters[entry->Index / 4].SBOXType[entry->Index % 4].StatusColour;
  sendShadowed(sh, entry->Kind, entry->Index, r);
}

// ---- The drive box's LED ----

void ControllerLayer::CAM_ATA_CtrlLED(UCHAR channel, UCHAR colour) {
  if (!channelExists(channel) || channels[channel].gBOXConfig.Kind != BOX_KIND_DRIVE_BOX) return;
  if (colour < 2 || colour > 4) return;
  channels[channel].boxLEDValue = UCHAR(colour - 1);
  submitBoxRequest(channel, channels[channel].boxLEDATATask, &ControllerLayer::boxLedReturn);
}

void ControllerLayer::boxLedReturn(TASK_QUE* q) { static_cast<ControllerLayer*>(q->CompletionContext)->Set_Box_LED(q); }

void ControllerLayer::Set_Box_LED(TASK_QUE* q) {
  if (q->Status & TQ_STATUS_CUT_OFF) return;
  UCHAR ch = q->Channel;
  if (EnclosureEnterState(ch)) {
    PUCHAR base = channels[ch].ATABaseAddr;
    UCHAR count = rb(base, channel::kCount);
    wb(base, channel::kCount, UCHAR((count & ~enclosure::box::kLedBits) | channels[ch].boxLEDValue));
  }
  EnclosureExitState(ch);
}

}  // namespace kalvport
