// The serial-bus enclosures: their discovery on the bus, the tying of a slot
// to its channel (by port, or by the activity of the channel's drive), their
// monitor chips' readings, the status poll, the enclosure status the
// management interface reads, and the close at shutdown. The drive boxes
// are drive_boxes.cpp's.
#include <cstring>

#include "raiddriver/command_codes.h"
#include "raiddriver/controller/chip_registers.h"
#include "raiddriver/controller/controller_layer.h"
#include "raiddriver/controller/enclosure_registers.h"
#include "raiddriver/controller/monitor_readings.h"

namespace kalvport {

namespace {

using namespace chip;
using namespace enclosure;
namespace mon = enclosure::monitor;

constexpr USHORT kReload = 30, kCountdownStep = 10;

// The signed value is stored as its two's complement bits: -10 becomes 0xFFF6.
void putTemperature(std::array<UCHAR, boxstatus::kBytes>& st, unsigned i, SHORT v) {
  writeLe16(st.data() + boxstatus::temperature(i), USHORT(v));
}
void putLong(std::array<UCHAR, boxstatus::kBytes>& st, ULONG at, ULONG v) { writeLe32(st.data() + at, v); }

}  // namespace

// ---- Polled access to a slot and its monitor chip (the bus is held) ----

static std::optional<UCHAR> slotRead(ControllerLayer& l, UCHAR a, UCHAR slot, UCHAR offset) {
  // Without the done bit the returned data is not used, so "no answer" differs from a byte of 0.
  UCHAR status = 0;
  ULONG v = l.CAM_SerialBusReadDATAPolling(a, slotAddress(slot, offset), 1, &status);
  if (!(status & kSerialDone)) return std::nullopt;
  return UCHAR(v);
}

static bool slotWrite(ControllerLayer& l, UCHAR a, UCHAR slot, UCHAR offset, UCHAR value) {
  // The bytes go out from the lowest upwards: value 0x80 for kLedControl of slot 2 is address 0x52
  // and the word 0x8052, two bytes long.
  return l.CAM_SerialBusWriteDATAPolling(a, slotAddress(slot, offset) | ULONG(value) << 8, 2) & kSerialDone;
}

// The monitor chips of the slots share address 0x50, so an opened slot has to be closed before
// another is opened. Each reading routine below therefore opens and closes its slot itself.
void ControllerLayer::openSlotMonitor(UCHAR a, UCHAR slot) {
  CAM_SerialBusWriteDATAPolling(a, slotAddress(slot, kOpenMonitor), 1);
}

void ControllerLayer::closeSlotMonitor(UCHAR a, UCHAR slot) {
  CAM_SerialBusWriteDATAPolling(a, slotAddress(slot, kCloseMonitor), 1);
}

// The register is chosen by a write and then read in a second transfer. If the write is not
// acknowledged the read is skipped, since it could return some other register.
std::optional<UCHAR> ControllerLayer::slotMonitorRead(UCHAR a, UCHAR reg) {
  if (!(CAM_SerialBusWriteDATAPolling(a, kMonitorAddress | ULONG(reg) << 8, 2) & kSerialDone)) return std::nullopt;
  UCHAR status = 0;
  ULONG v = CAM_SerialBusReadDATAPolling(a, kMonitorAddress, 1, &status);
  if (!(status & kSerialDone)) return std::nullopt;
  return UCHAR(v);
}

bool ControllerLayer::slotMonitorWrite(UCHAR a, UCHAR reg, UCHAR value) {
  // Address, register and value are packed lowest byte first: 0x80 to register 0x4E is 0x804E50,
  // three bytes long.
  return CAM_SerialBusWriteDATAPolling(a, kMonitorAddress | ULONG(reg) << 8 | ULONG(value) << 16, 3) & kSerialDone;
}

// The caller holds the bus. 0 means that a transfer failed; the slot is closed before that is
// checked, so a failure does not leave it open.
USHORT ControllerLayer::ReadMonitorID_Slot(UCHAR a, UCHAR slot) {
  openSlotMonitor(a, slot);
  bool ok = slotMonitorWrite(a, mon::kBank, mon::kVendorHigh);
  std::optional<UCHAR> high = slotMonitorRead(a, mon::kVendorId);
  // The write comes before "&& ok" so that bank 0 is selected again even after a failed first
  // write.
  ok = slotMonitorWrite(a, mon::kBank, 0) && ok;
  std::optional<UCHAR> low = slotMonitorRead(a, mon::kVendorId);
  closeSlotMonitor(a, slot);
  if (!ok || !high || !low) return 0;
  return USHORT(*high << 8 | *low);
}

// Gives all three fans the same three-bit code. For code 2 the top three bits of kDivisorBit2 are
// cleared, the high nibble of kDivisor12 becomes 0xA, and the top two bits of kDivisor3 become 10.
// The other bits are kept. The caller holds the bus.
void ControllerLayer::SBoxSetupAllFanDivisor(UCHAR a, UCHAR slot, UCHAR d) {
  openSlotMonitor(a, slot);
  // A register that could not be read is not written back.
  if (auto v = slotMonitorRead(a, mon::kDivisorBit2))
    slotMonitorWrite(a, mon::kDivisorBit2, UCHAR((d & 4) ? *v | 0xE0 : *v & 0x1F));
  if (auto v = slotMonitorRead(a, mon::kDivisor12))
    slotMonitorWrite(a, mon::kDivisor12, UCHAR((*v & 0x0F) | (d & 3) << 4 | (d & 3) << 6));
  if (auto v = slotMonitorRead(a, mon::kDivisor3))
    slotMonitorWrite(a, mon::kDivisor3, UCHAR((*v & 0x3F) | (d & 3) << 6));
  closeSlotMonitor(a, slot);
}

// The fan index must be 0 to 2, as it indexes the table unchecked. The three registers are read
// within one opening of the slot, and a missing one drops the reading.
std::optional<ULONG> ControllerLayer::SBoxReadFanStatus(UCHAR a, UCHAR slot, unsigned fan) {
  static constexpr UCHAR kCount[3] = {mon::kFan1, mon::kFan2, mon::kFan3};
  openSlotMonitor(a, slot);
  std::optional<UCHAR> count = slotMonitorRead(a, kCount[fan]);
  std::optional<UCHAR> low = slotMonitorRead(a, fan == 2 ? mon::kDivisor3 : mon::kDivisor12);
  std::optional<UCHAR> bit2 = slotMonitorRead(a, mon::kDivisorBit2);
  closeSlotMonitor(a, slot);
  if (!count || !low || !bit2) return std::nullopt;
  // The low divisor bits sit at bit 4 for the first fan and at bit 6 for the other two; the high
  // bit is at 5 + fan. For fan 1, 0xA0 and 0x40 give 2 | 4 = 6.
  unsigned shift = fan == 0 ? 4 : 6;
  UCHAR d = UCHAR(((*low >> shift) & 3) | ((*bit2 >> (5 + fan)) & 1) << 2);
  return fanRpm(*count, d);
}

// Sensor 0 has one 8-bit register outside the banks. Sensors 1 and 2 use the same register pair,
// told apart by a bank number equal to the sensor number.
std::optional<SHORT> ControllerLayer::SBoxReadTemperature(UCHAR a, UCHAR slot, unsigned sensor) {
  openSlotMonitor(a, slot);
  std::optional<SHORT> t;
  if (sensor == 0) {
    if (auto v = slotMonitorRead(a, mon::kTemp1)) t = halfDegreesOf8(*v);
  } else {
    bool banked = slotMonitorWrite(a, mon::kBank, UCHAR(sensor));
    std::optional<UCHAR> high = slotMonitorRead(a, mon::kTempHigh);
    std::optional<UCHAR> low = slotMonitorRead(a, mon::kTempLow);
    // Bank 0 is restored even when a read failed, because later accesses rely on it.
    slotMonitorWrite(a, mon::kBank, 0);
    if (banked && high && low) t = halfDegreesOf9(*high, *low);
  }
  closeSlotMonitor(a, slot);
  return t;
}

std::optional<ULONG> ControllerLayer::SBoxReadVoltage(UCHAR a, UCHAR slot, UCHAR reg) {
  openSlotMonitor(a, slot);
  std::optional<UCHAR> v = slotMonitorRead(a, reg);
  closeSlotMonitor(a, slot);
  if (!v) return std::nullopt;
  // The register also picks the scale; anything other than the 3.3 V and 5 V registers is scaled
  // as 12 V.
  return reg == mon::kVolt3V3 ? millivolts3V3(*v) : reg == mon::kVolt5V ? millivolts5V(*v) : millivolts12V(*v);
}

// ---- Discovery ----

UCHAR ControllerLayer::CAM_InitSATAEnclosure(UCHAR a) {
  // Returns 1 when at least one slot was taken in. It fills the slot table, and for enclosures
  // with a monitor chip the channel's configuration too; Kind is left for CAM_SBOX_EnumEnclosure
  // to set.
  if (a >= kCamAdapters || !adapters[a].HostBaseAddr) return 0;
  AdapterTables& t = adapters[a];
  for (UCHAR s = 0; s < 4; ++s) {
    t.SBOXType[s].Flags = 0;
    for (LED_SHADOW* sh :
         {&t.HDAccess_ActiveLED_Buffer[s], &t.HDAccess_StatusLED_Buffer[s], &t.HDAccess_GlobalLED_Buffer[s]})
      sh->InFlight = sh->Waiting = 0;
    channels[a * 4 + s].PlugOff_Flag = 0;
  }
  // Done once for each adapter, so a later discovery does not put changed access LED settings back
  // to these.
  if (!t.AllHDAccessSetFlag) {
    // The access indication uses the activity LED alone: pattern 0 while a
    // channel works, 2 when it falls idle.
    CAM_SBOX_HDAccess_LEDs = LED_ACTIVITY;
    for (UCHAR c = 0; c < 4; ++c) CAM_SBOX_HDAccessLED[a * 4 + c] = {0, 1, 0, 0, 0, 0};
    t.AllHDAccessSetFlag = 1;
  }
  CAMInitI2CQ(a);

  PUCHAR w = t.HostBaseAddr;
  UCHAR last = 0;
  // Only the outcome of the last of the 32 tries counts; if it is not acknowledged, no slot is
  // looked at.
  for (int i = 0; i < 32; ++i) last = CAM_SerialBusWriteDATAPolling(a, slotAddress(0, kKind), 1);
  wb(w, kSerialControl, kSerialClear);
  if (!(last & kSerialDone)) return 0;

  // The bus is marked busy for the whole walk, as the polled helpers expect, and is given back at
  // the end.
  t.I2CBusy = 1;
  UCHAR found = 0, firstKind = 0, counter = UCHAR(a * 4);
  // The walk ends at the first slot that does not answer, so slots after a gap are not looked at.
  // The index moves on by the bay count, while the counter goes up once per enclosure.
  for (UCHAR s = 0; s < 4;) {
    std::optional<UCHAR> k = slotRead(*this, a, s, kKind);
    if (!k) break;
    UCHAR kind, sets, bays;
    // Bit 0 of the kind byte picks the layout. 0x0B is four bays with a chip and two sensor sets,
    // 0x1F the same with three, while 0x03 has a chip but no accepted set code and ends the walk.
    if (*k & kKindFourBays) {
      bays = 4;
      if (!(*k & kKindMonitor)) {
        kind = BOX_KIND_FOUR;
        sets = 2;
      } else if ((*k & kKindSetsMask) == kKindTwoSets || (*k & kKindSetsMask) == kKindThreeSets) {
        kind = BOX_KIND_FOUR_MONITOR;
        sets = (*k & kKindSetsMask) == kKindThreeSets ? 3 : 2;
      } else {
        break;  // a kind byte that names no enclosure
      }
    } else {
      // For a single bay the sensor set bits are not looked at; it has one set.
      bays = 1;
      kind = (*k & kKindMonitor) ? BOX_KIND_SINGLE_MONITOR : BOX_KIND_SINGLE;
      sets = 1;
    }
    // Every slot's kind is slot 0's, so a four-bay enclosure is slot 0's
    // and takes slots 0-3: no bay lies past the last slot.
    if (s == 0) {
      firstKind = kind;
    } else if (kind != firstKind) {
      break;
    }
    // Sent once per enclosure, through its first slot, not for each bay.
    slotWrite(*this, a, s, kLedControl, kLedControlReset);
    for (UCHAR bay = 0; bay < bays; ++bay) {
      UCHAR slot = UCHAR(s + bay);
      SBOX_SLOT& sl = t.SBOXType[slot];
      sl.Flags |= SBOX_PRESENT | (bays == 4 ? SBOX_FOUR_BAYS : 0);
      // The low nibble is the enclosure's number counted from the adapter's first channel, the
      // high nibble the bay. The third bay of the first enclosure on adapter 1 is 4 | 2 << 4 =
      // 0x24.
      sl.ChannelBay = bays == 4 ? UCHAR(counter | bay << 4) : counter;
      sl.Kind = kind;
      sl.SensorSets = sets;
      if (kind == BOX_KIND_FOUR || kind == BOX_KIND_SINGLE) {
        // Without a chip the drive's bay is not assumed. The slot stays untied until
        // CAM_Check_Device_SBOX_PWM finds the drive that lights it.
        sl.Flags |= SBOX_NO_MONITOR | SBOX_UNTIED;
        continue;
      }
      // An enclosure with a chip holds the drive of the port of its bay.
      ChannelTables& c = channels[a * 4 + slot];
      // A bay count of 1 or 4 and a slot below 4 are what CAM_SBOX_EnumEnclosure later takes as
      // proof that the channel is tied.
      c.gBOXConfig.Channel = sl.ChannelBay;
      c.gBOXConfig.Bays = bays;
      if (bays == 4) c.gBOXConfig.Flags |= BOX_FOUR_BAYS;
      c.ChnlMapToSBOXChnl = slot;
      if (ReadMonitorID_Slot(a, slot) == mon::kPresent) c.gBOXConfig.Flags |= BOX_MONITOR;
    }
    for (UCHAR bay = 0; bay < bays; ++bay) CAM_InitSlotLEDs(a, UCHAR(s + bay));
    found = 1;
    s = UCHAR(s + bays);
    ++counter;
  }
  wb(w, kSerialControl, kSerialClear);
  CAM_SerialBusWriteDATAPolling(a, slotAddress(0, kKind), 1);
  releaseSerialBus(a);
  return found;
}

// ---- A channel's serial-bus enclosure ----

UCHAR ControllerLayer::CAM_SBOX_EnumEnclosure(UCHAR ch, UCHAR* buffer12) {
  // Settles a channel's enclosure once; later calls get the stored result. The slot comes either
  // from the discovery or from an activity test with the channel's drive, and from there on both
  // ways share the setup.
  ChannelTables& c = channels[ch];
  BOX_CONFIG& b = c.gBOXConfig;
  auto copyOut = [&] { return copyBoxConfig(ch, buffer12); };
  if (b.Kind != BOX_KIND_UNKNOWN) return copyOut();
  const UCHAR a = UCHAR(ch / 4);
  AdapterTables& t = adapters[a];
  if ((b.Bays == 1 || b.Bays == 4) && c.ChnlMapToSBOXChnl < 4) {
    // Tied by the discovery: the slot of the channel's port. Its channel
    // byte is the slot's again (the adapter layer marks it "none" before
    // it probes the channel).
    const SBOX_SLOT& sl = t.SBOXType[c.ChnlMapToSBOXChnl];
    b.Channel = sl.ChannelBay;
    b.Kind = sl.Kind;
    b.Sensor6 = b.Sensor7 = sl.SensorSets;
  } else {
    bool untied = false;
    // The activity test only makes sense with a drive to run it on and a free slot to find.
    // Otherwise Kind stays unknown.
    for (const SBOX_SLOT& sl : t.SBOXType) untied = untied || ((sl.Flags & SBOX_PRESENT) && (sl.Flags & SBOX_UNTIED));
    if (!(gDrvConfig[ch * 2].Flags & DEV_PRESENT) || !untied) {
      copyOut();
      return kNoEnclosure;  // not yet: a later probe tries again
    }
    // A test without a match is final: it stores kNoEnclosure as Channel and Kind, and no poll is
    // armed.
    if (CAM_Check_Device_SBOX_PWM(ch) == kNoEnclosure) return copyOut();
  }
  b.Flags |= BOX_CAPABILITY;
  b.Reload = kReload;
  c.gBOXStatus[boxstatus::kReprobe] = 1;
  if (b.Flags & BOX_MONITOR) {
    b.Flags |= BOX_TEMPERATURE;
    // The divisors are set before the first reading, which depends on them. The bus is released in
    // between because Get_SataEnclosure_Datas takes it itself.
    takeSerialBus(a);
    SBoxSetupAllFanDivisor(a, c.ChnlMapToSBOXChnl, 2);
    releaseSerialBus(a);
    Get_SataEnclosure_Datas(ch);
    // A temperature of 0 after the first reading counts as no working monitor, and the poll then
    // takes no more readings.
    if (boxstatus::temperatureOf(c.gBOXStatus.data(), 0) == 0) {
      b.Flags &= UCHAR(~BOX_MONITOR);
      b.Sensor7 = 0;
    }
  } else {
    b.Sensor6 = b.Sensor7 = 0;
  }
  // Armed without a monitor as well; such polls only clear the reprobe mark and arm the next one.
  armBoxPoll(ch);
  return copyOut();
}

// Finds the bay of the channel's drive: each untied slot has its activity latch cleared and armed,
// the drive is made to work, and the slot whose latch was set is taken. The commands bypass the
// channel's queue, so the channel must be idle. The bus is held throughout and released on both
// ways out.
UCHAR ControllerLayer::CAM_Check_Device_SBOX_PWM(UCHAR ch) {
  const UCHAR a = UCHAR(ch / 4);
  AdapterTables& t = adapters[a];
  ChannelTables& c = channels[ch];
  BOX_CONFIG& b = c.gBOXConfig;
  const DEV_INFO& d = gDrvConfig[ch * 2];
  PUCHAR base = c.ATABaseAddr;
  const std::uint64_t capacity = std::uint64_t(d.CapacityHigh) << 32 | d.CapacityLow;
  // A READ VERIFY of 256 sectors, straight through the task file.
  auto verify = [&](UCHAR low, UCHAR mid, UCHAR high, UCHAR device) {
    wb(base, channel::kControl, 0);
    wb(t.HostBaseAddr, sequenceRegister(0), kProbeArm);
    // In a 28-bit ATA command a sector count of 0 stands for 256. The command register is written
    // last, since that write starts the drive.
    wb(base, channel::kCount, 0);
    wb(base, channel::kLbaLow, low);
    wb(base, channel::kLbaMid, mid);
    wb(base, channel::kLbaHigh, high);
    wb(base, channel::kDevice, device);
    wb(base, channel::kCommand, kAtaReadVerify);
    WaitForINT(base);
  };
  takeSerialBus(a);
  for (UCHAR s = 0; s < 4; ++s) {
    SBOX_SLOT& sl = t.SBOXType[s];
    // Slots already tied to a channel are left alone.
    if (!(sl.Flags & SBOX_PRESENT) || !(sl.Flags & SBOX_UNTIED)) continue;
    slotWrite(*this, a, s, kTieControl, kTieValue);
    // Clearing and arming are two separate writes. If 0x4C is read, 0x48 is written; if the next
    // read gives 0x40, 0x44 is written and the latch waits for activity.
    if (auto r = slotRead(*this, a, s, kLedControl))
      slotWrite(*this, a, s, kLedControl, UCHAR((*r & ~kLatchArm) | kLatchClear));
    camStallExecution(2);
    if (auto r = slotRead(*this, a, s, kLedControl)) slotWrite(*this, a, s, kLedControl, UCHAR(*r | kLatchArm));
    // Seeks at the two ends of the disk light the latch of its bay.
    if (capacity > 0x0FFFFFFF) {
      verify(0xFF, 0xFE, UCHAR(0xFF - s), 0xEF);
    } else {
      // The range ends s * 65536 sectors before the end of the disk. With 0x2000000 sectors and
      // slot 1 it starts at 0x1FEFF00.
      ULONG lba = ULONG(capacity - std::uint64_t(s) * 65536 - 256);
      verify(UCHAR(lba), UCHAR(lba >> 8), UCHAR(lba >> 16), UCHAR(ata::kLba | ((lba >> 24) & 0x0F)));
    }
    // The slot number in LBA high makes the address s * 65536, near the start of the disk, so the
    // heads have to travel.
    verify(0, 0, s, ata::kLba);
    camStallExecution(2);
    // The latch is read before it is cleared. Clearing and disarming follow for a slot that did
    // not match too, so it is not left armed.
    std::optional<UCHAR> seen = slotRead(*this, a, s, kLedControl);
    if (auto r = slotRead(*this, a, s, kLedControl))
      slotWrite(*this, a, s, kLedControl, UCHAR((*r & ~kLatchArm) | kLatchClear));
    // A slot that cannot be read is treated as not lit, and the search goes on.
    if (!seen || !(*seen & kActivitySeen)) continue;
    b.Channel = sl.ChannelBay;
    b.Kind = sl.Kind;
    b.Sensor6 = b.Sensor7 = sl.SensorSets;
    if (sl.Flags & SBOX_FOUR_BAYS) {
      b.Flags |= BOX_FOUR_BAYS;
      b.Bays = 4;
    } else {
      b.Bays = 1;
    }
    if (ReadMonitorID_Slot(a, s) == mon::kPresent) b.Flags |= BOX_MONITOR;
    // With the mark gone no other channel tests or claims this slot.
    sl.Flags &= UCHAR(~SBOX_UNTIED);
    c.ChnlMapToSBOXChnl = s;
    releaseSerialBus(a);
    return b.Channel;
  }
  releaseSerialBus(a);
  b.Channel = kNoEnclosure;
  b.Kind = kNoEnclosure;
  return kNoEnclosure;
}

// ---- Readings and the poll ----

void ControllerLayer::Get_SataEnclosure_Datas(UCHAR ch) {
  // Takes and releases the bus itself, so the caller must not hold it. A channel without a slot
  // returns before that, with its status and countdown unchanged.
  ChannelTables& c = channels[ch];
  const UCHAR a = UCHAR(ch / 4), slot = c.ChnlMapToSBOXChnl;
  if (slot >= 4) return;
  auto& st = c.gBOXStatus;
  const BOX_CONFIG& b = c.gBOXConfig;
  takeSerialBus(a);
  // A bay that does not answer is reported gone; the readings it had are
  // kept, neither zeroed nor replaced with what the bus master last held.
  std::optional<UCHAR> bay = slotRead(*this, a, slot, kLedControl);
  // A drive marked as plugged off counts as absent whatever the bay says.
  if (c.PlugOff_Flag)
    st[boxstatus::kNoDrive] = 1;
  else
    st[boxstatus::kNoDrive] = (!bay || !(*bay & kDriveInBay)) ? 1 : 0;
  // Three cases: the bay answers without a drive and readings are zeroed, it answers with one and
  // they are refreshed, or it does not answer and they stay.
  if (bay && st[boxstatus::kNoDrive]) {
    putLong(st, boxstatus::fan(0), 0);
    putTemperature(st, 0, 0);
    putLong(st, boxstatus::kMillivolts3V3, 0);
    putLong(st, boxstatus::kMillivolts5V, 0);
    putLong(st, boxstatus::kMillivolts12V, 0);
  } else if (bay) {
    // A reading whose transfers failed keeps its last value.
    const bool fourBays = b.Kind & BOX_KINDS_FOUR_BAYS;
    // A single bay has one sensor; a four-bay enclosure has three when Sensor6 is 3 and otherwise
    // two. The entries beyond that are zeroed, so they do not look like readings.
    const unsigned sensors = !fourBays ? 1 : b.Sensor6 == 3 ? 3 : 2;
    for (unsigned i = 0; i < 3; ++i) {
      if (i >= sensors) {
        putLong(st, boxstatus::fan(i), 0);
        putTemperature(st, i, 0);
        continue;
      }
      if (auto f = SBoxReadFanStatus(a, slot, i)) putLong(st, boxstatus::fan(i), *f);
      if (auto t = SBoxReadTemperature(a, slot, i)) putTemperature(st, i, *t);
    }
    if (auto v = SBoxReadVoltage(a, slot, mon::kVolt5V)) putLong(st, boxstatus::kMillivolts5V, *v);
    if (auto v = SBoxReadVoltage(a, slot, mon::kVolt12V)) putLong(st, boxstatus::kMillivolts12V, *v);
    if (auto v = SBoxReadVoltage(a, slot, mon::kVolt3V3)) putLong(st, boxstatus::kMillivolts3V3, *v);
  }
  // Reloaded after a failure as well, so a silent bay is asked again only after a full countdown.
  writeLe16(st.data() + boxstatus::kCountdown, b.Reload);
  releaseSerialBus(a);
}

// Runs from the serial-bus queue with the bus held for it. Whichever way it goes, the bus is given
// up and the poll armed again.
void ControllerLayer::Get_SataBox_Status(I2C_REQUEST* entry) {
  const UCHAR ch = entry->Index, a = UCHAR(ch / 4);
  ChannelTables& c = channels[ch];
  c.gBOXStatus[boxstatus::kReprobe] = 0;
  bool read = false;
  if (c.gBOXConfig.Flags & BOX_MONITOR) {
    USHORT countdown = readLe16(c.gBOXStatus.data() + boxstatus::kCountdown);
    // From 30 the polls leave 20, 10 and 0, and the one that reaches 0 reads at once. A countdown
    // that is already 0 also reads.
    if (countdown == 0) {
      read = true;
    } else {
      countdown = countdown > kCountdownStep ? USHORT(countdown - kCountdownStep) : 0;
      writeLe16(c.gBOXStatus.data() + boxstatus::kCountdown, countdown);
      read = countdown == 0;
    }
  }
  if (read) {
    adapters[a].I2CBusy = 0;  // the readings take the bus themselves
    Get_SataEnclosure_Datas(ch);
  } else {
    releaseSerialBus(a);
  }
  armBoxPoll(ch);
}

// The timer takes a plain function, so the layer and the channel travel in the context.
void ControllerLayer::boxPollEntry(void* context) {
  auto* t = static_cast<TimeoutTarget*>(context);
  t->layer->Chk_BOX(t->channel);
}

// Here the context is the layer that submitBoxRequest stored in the task; the channel comes from
// the task itself.
void ControllerLayer::boxRequestReturn(TASK_QUE* q) {
  static_cast<ControllerLayer*>(q->CompletionContext)->Get_Box_Status(q);
}

// Arms a single run: Chk_BOX or the routine it queues has to arm the next. The returned ID is kept
// so that removeBoxPoll can find the timer.
void ControllerLayer::armBoxPoll(UCHAR ch) {
  ChannelTables& c = channels[ch];
  c.BOX_Timeout_TimerID = services_.camTimer(UCHAR(ch / 4), adapters[ch / 4].CAMTimeoutTimes.Time[kEnclosurePollPeriod],
                                             c.Chk_BOX_Function);
}

// A time of 0 with the stored ID withdraws the timer. Clearing the ID makes a second call do
// nothing.
void ControllerLayer::removeBoxPoll(UCHAR ch) {
  ChannelTables& c = channels[ch];
  if (!c.BOX_Timeout_TimerID) return;
  services_.camTimer(UCHAR(ch / 4), 0, c.BOX_Timeout_TimerID);
  c.BOX_Timeout_TimerID = CamRoutine{};
}

// An internal request of the channel's drive box: no device command; its
// routine runs when its turn on the channel comes.
UCHAR ControllerLayer::submitBoxRequest(UCHAR ch, TASK_QUE& q, TaskCompletion routine) {
  // The task must outlive this call, since its routine runs later; Chk_BOX therefore passes the
  // channel's own task, not a local one. A result of 0 means it was not accepted and the routine
  // will not arm the poll.
  q.Completion = routine;
  q.CompletionContext = this;
  q.Channel = ch;
  q.Device = 0;
  q.Flags = TQ_INTERNAL;
  q.Command = 0;
  q.ListCount = 0;
  return CAM_SubmitATA(&q);
}

// A null buffer is allowed and gives just the channel byte, which is kNoEnclosure when no
// enclosure was found.
UCHAR ControllerLayer::copyBoxConfig(UCHAR ch, UCHAR* buffer12) {
  if (buffer12) std::memcpy(buffer12, &channels[ch].gBOXConfig, sizeof(BOX_CONFIG));
  return channels[ch].gBOXConfig.Channel;
}

// The poll's timer routine. It queues the status check instead of touching the hardware at once:
// parallel channels wait in the channel's own queue, the others in the serial bus queue.
void ControllerLayer::Chk_BOX(UCHAR ch) {
  ChannelTables& c = channels[ch];
  // The timer has already run, so its ID is dropped before removeBoxPoll could use it.
  c.BOX_Timeout_TimerID = CamRoutine{};
  // For a channel that no longer exists the chain of polls ends here.
  if (!channelExists(ch)) return;
  if (c.gChnlConfig.Kind == kChannelParallel) {
    // The box is polled when the channel's work before it is done.
    if (!submitBoxRequest(ch, c.boxATATask, &ControllerLayer::boxRequestReturn)) armBoxPoll(ch);  // a period later
    return;
  }
  I2C_REQUEST e;
  e.Routine = &ControllerLayer::Get_SataBox_Status;
  e.Index = ch;
  // If the request is accepted, its routine arms the next poll; arming here as well would leave
  // two timers running.
  if (!CAM_SerialBusWriteDATA(UCHAR(ch / 4), e)) armBoxPoll(ch);
}

// ---- What the layers above read, and the close ----

BOX_CONFIG* ControllerLayer::BOXConfig(UCHAR ch) { return ch < kCamChannels ? &channels[ch].gBOXConfig : nullptr; }

// Answers from the stored status without touching the hardware, so the values are as old as the
// last reading. A null buffer just asks whether there are readings.
UCHAR ControllerLayer::CAM_Get_Enclosure_Status(UCHAR ch, UCHAR* buffer36) {
  if (ch >= kCamChannels) return 0;
  const BOX_CONFIG& b = channels[ch].gBOXConfig;
  bool readings = (b.Kind == BOX_KIND_DRIVE_BOX && (b.Flags & BOX_SWITCHED)) || hasSerialEnclosure(ch);
  if (!readings) return 0;
  if (buffer36) std::memcpy(buffer36, channels[ch].gBOXStatus.data(), boxstatus::kBytes);
  return 1;
}

// Does nothing when no slot is present. As the slot flags are cleared at the end, a second call
// returns early too.
void ControllerLayer::CAM_CloseSATAEnclosure(UCHAR a) {
  if (a >= kCamAdapters || !adapters[a].HostBaseAddr) return;
  AdapterTables& t = adapters[a];
  bool any = false;
  for (const SBOX_SLOT& s : t.SBOXType) any = any || (s.Flags & SBOX_PRESENT);
  if (!any) return;
  wb(t.HostBaseAddr, kSerialControl, kSerialStop);
  if (t.I2CBusy) serialPoll(a);  // the running transfer ends; its routine is not called
  // Marked busy again because the slot writes below need the bus and no queued request may start
  // in between.
  t.I2CBusy = 1;
  for (int s = 3; s >= 0; --s) {
    if (t.SBOXType[s].Flags & SBOX_PRESENT) slotWrite(*this, a, UCHAR(s), kLedControl, kLedControlReset);
  }
  for (SBOX_SLOT& s : t.SBOXType) s.Flags = 0;
  // The queue is dropped; the bus stays held until the next discovery.
  t.I2CQueueHead = t.I2CQueueTail = 0;
}

}  // namespace kalvport
