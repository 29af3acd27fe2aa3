// The parallel-ATA drive boxes: their register state reached through the
// channel's task file, the monitor chip behind it, the box's discovery, its
// drive and power state, its readings and its poll.
#include "raiddriver/controller/chip_registers.h"
#include "raiddriver/controller/controller_layer.h"
#include "raiddriver/controller/enclosure_registers.h"
#include "raiddriver/controller/monitor_readings.h"

namespace kalvport {

namespace {

using namespace chip::channel;
namespace box = enclosure::box;
namespace mon = enclosure::monitor;

// Each reading reloads the countdown with 30 and each poll takes 10 off, so it runs 30, 20, 10, 0
// and the third poll after a reading takes the next one.
constexpr USHORT kReload = 30, kCountdownStep = 10;
// If a stall of 1000 is the 10 s noted below, one stall unit is 10 ms, and a monitor transfer gets
// about 1 s before it counts as failed.
constexpr unsigned kTransferPolls = 100;
constexpr USHORT kPowerOnWait = 1000;  // 10 s

}  // namespace

// ---- The register state ----

UCHAR ControllerLayer::EnclosureEnterState(UCHAR ch) {
  // Returns 1 only with the box in its register state and BOX_SWITCHED set; the caller then leaves
  // through EnclosureExitState. A box known to switch is entered by the control bit, any other by
  // the knock. Both ways overwrite the task file, so no command may be running on the channel.
  BOX_CONFIG& b = channels[ch].gBOXConfig;
  PUCHAR base = channels[ch].ATABaseAddr;
  if (b.Flags & BOX_SWITCHED) {
    wb(base, kControlTiming, UCHAR(rb(base, kControlTiming) | kBoxSwitch));
    wb(base, kLbaHigh, UCHAR(rb(base, kLbaHigh) & 0x0F));
    if (rb(base, kLbaHigh) == box::kSignature) return 1;
    // Without the signature the switch is taken back, because the knock below has to reach the
    // ordinary task file.
    wb(base, kControlTiming, UCHAR(rb(base, kControlTiming) & ~kBoxSwitch));
  }
  wb(base, kDevice, box::kSelect);
  rb(base, kStatus);
  // The knock is an ordered sequence: the repeated device writes and the discarded reads belong to
  // it. The answer is the second read of the sector count, where a plain drive still shows the
  // 0x80 just written.
  wb(base, kCount, box::kKnock);
  for (int i = 0; i < 3; ++i) wb(base, kDevice, box::kSelect);
  rb(base, kCount);
  rb(base, kDevice);
  const UCHAR s = rb(base, kCount);
  if (s & box::kNoBox) return 0;  // a plain drive echoes the knock
  // Second check: the two low bits must still read back as set after LBA low is written with 0. If
  // they do not, nothing has been recorded in the configuration yet.
  wb(base, kCount, UCHAR(s | 3));
  wb(base, kLbaLow, 0);
  if ((rb(base, kCount) & 3) != 3) return 0;
  wb(base, kCount, UCHAR((s | 4) & ~0x20));
  wb(base, kLbaLow, 3);
  b.Kind = BOX_KIND_DRIVE_BOX;
  // A full-featured box has its flags assigned outright and skips the capability questions. The
  // other branch adds flags one by one to those already there.
  if (rb(base, kLbaHigh) & box::kFullFeatured) {
    b.Flags = BOX_TEMPERATURE | BOX_CAPABILITY | BOX_MONITOR | BOX_SWITCHED;
    b.Bays = 1;
    b.Sensor6 = b.Sensor7 = 1;
    return 1;
  }
  // The capability bits are inverted. For example 0x08 gives BOX_MONITOR and BOX_CAPABILITY, but
  // no BOX_TEMPERATURE.
  const UCHAR caps = rb(base, kDevice);
  if (!(caps & box::kNoFan)) {
    b.Flags |= BOX_MONITOR;
    b.Sensor7 = 1;
  }
  if (!(caps & box::kNoTemperature)) {
    b.Flags |= BOX_TEMPERATURE;
    b.Sensor6 = 1;
  }
  if (!(caps & box::kNoCapability)) b.Flags |= BOX_CAPABILITY;
  wb(base, kLbaHigh, 3);
  wb(base, kLbaHigh, box::kAskSwitch);
  // A box without the switched state is refused even though Kind is already set; CAM_EnumEnclosure
  // then overwrites Kind with kNoEnclosure.
  if (!(rb(base, kLbaHigh) & box::kSwitched)) return 0;
  b.Flags |= BOX_SWITCHED;
  wb(base, kLbaMid, 0);
  return 1;
}

// The switch bit is cleared first, because while it is set the device register is the box's and
// the select would not reach the drive.
void ControllerLayer::EnclosureExitState(UCHAR ch) {
  PUCHAR base = channels[ch].ATABaseAddr;
  if (channels[ch].gBOXConfig.Flags & BOX_SWITCHED)
    wb(base, kControlTiming, UCHAR(rb(base, kControlTiming) & ~kBoxSwitch));
  wb(base, kDevice, box::kSelect);
  rb(base, kStatus);
}

// Either of the two low bits of LBA mid ends the wait. False means the polls ran out, and the
// callers then give up the whole register access.
static bool transferDone(ControllerLayer& l, PUCHAR base) {
  for (unsigned i = 0; i < kTransferPolls; ++i) {
    if (l.camReadRegByte(registerAt(base, kLbaMid)) & box::kTransferDone) return true;
    l.camStallExecution(1);
  }
  return false;
}

// The go byte comes last, after value, register and magic. Writing 0x80 to register 0x4E puts 0xB0
// in LBA high, then 0x80, 0x4E, 0x5A, 0x03 in LBA mid. The box must be in its register state.
UCHAR ControllerLayer::WriteWReg(PUCHAR base, UCHAR reg, UCHAR value) {
  wb(base, kLbaHigh, box::kWriteRegister);
  for (UCHAR v : {value, reg, box::kMagic, box::kWriteGo}) wb(base, kLbaMid, v);
  return transferDone(*this, base) ? 1 : 0;
}

// Takes two transfers: one names the register, the next fetches its value. On failure *result is
// left untouched, so the return value has to be checked first.
UCHAR ControllerLayer::ReadWReg(PUCHAR base, UCHAR reg, UCHAR* result) {
  wb(base, kLbaHigh, box::kNameRegister);
  for (UCHAR v : {reg, box::kMagic, box::kNameGo}) wb(base, kLbaMid, v);
  if (!transferDone(*this, base)) return 0;
  wb(base, kLbaHigh, box::kFetchRegister);
  wb(base, kLbaMid, box::kFetch1);
  wb(base, kLbaMid, box::kFetch2);
  if (!transferDone(*this, base)) return 0;
  // LBA mid has just served as the done flag; the fetch code is written again before the same
  // register is read as data.
  wb(base, kLbaHigh, box::kFetchRegister);
  *result = rb(base, kLbaMid);
  return 1;
}

// ---- The box's monitor chip ----

static std::optional<UCHAR> boxRegister(ControllerLayer& l, PUCHAR base, UCHAR reg) {
  // An empty result keeps a failed transfer apart from a register that really holds 0.
  UCHAR v = 0;
  if (!l.ReadWReg(base, reg, &v)) return std::nullopt;
  return v;
}

// The ID is read a byte at a time through the bank register: 0x5C and then 0xA3 make 0x5CA3. A
// failed transfer gives 0, which does not match kPresent.
USHORT ControllerLayer::ReadMonitorID_Box(PUCHAR base) {
  bool ok = WriteWReg(base, mon::kBank, mon::kVendorHigh);
  std::optional<UCHAR> high = boxRegister(*this, base, mon::kVendorId);
  // The write stands before "&& ok" so that bank 0 is selected again even when the first bank
  // write failed.
  ok = WriteWReg(base, mon::kBank, 0) && ok;
  std::optional<UCHAR> low = boxRegister(*this, base, mon::kVendorId);
  if (!ok || !high || !low) return 0;
  return USHORT(*high << 8 | *low);
}

// The three-bit divisor code is split over two registers: bit 2 goes to bit 5 of one, bits 0-1 to
// bits 4-5 of the other. Code 2 turns 0xFF in kDivisor12 into 0xEF. ReadFanStatus puts the same
// bits together again.
void ControllerLayer::SetupFanDivisor(PUCHAR base, UCHAR d) {
  // A register that could not be read is not written back.
  if (auto v = boxRegister(*this, base, mon::kDivisorBit2))
    WriteWReg(base, mon::kDivisorBit2, UCHAR((d & 4) ? *v | 0x20 : *v & ~0x20));
  if (auto v = boxRegister(*this, base, mon::kDivisor12))
    WriteWReg(base, mon::kDivisor12, UCHAR((*v & ~0x30) | (d & 3) << 4));
}

// The count means nothing without its divisor, so one failed read drops the reading. With 0x20 in
// both divisor registers the code is 2 | 4 = 6.
std::optional<ULONG> ControllerLayer::ReadFanStatus(PUCHAR base) {
  std::optional<UCHAR> count = boxRegister(*this, base, mon::kFan1);
  std::optional<UCHAR> low = boxRegister(*this, base, mon::kDivisor12);
  std::optional<UCHAR> bit2 = boxRegister(*this, base, mon::kDivisorBit2);
  if (!count || !low || !bit2) return std::nullopt;
  return fanRpm(*count, UCHAR(((*low >> 4) & 3) | ((*bit2 >> 5) & 1) << 2));
}

// The temperature pair lies in bank 1. Bank 0 is selected again whatever happened, as the other
// readings do not set the bank themselves.
std::optional<SHORT> ControllerLayer::ReadTemperature(PUCHAR base) {
  bool banked = WriteWReg(base, mon::kBank, 1);
  std::optional<UCHAR> high = boxRegister(*this, base, mon::kTempHigh);
  std::optional<UCHAR> low = boxRegister(*this, base, mon::kTempLow);
  WriteWReg(base, mon::kBank, 0);
  if (!banked || !high || !low) return std::nullopt;
  return halfDegreesOf9(*high, *low);
}

std::optional<ULONG> ControllerLayer::ReadVoltage5V(PUCHAR base) {
  if (auto v = boxRegister(*this, base, mon::kVolt5V)) return millivolts5V(*v);
  return std::nullopt;
}

std::optional<ULONG> ControllerLayer::ReadVoltage12V(PUCHAR base) {
  if (auto v = boxRegister(*this, base, mon::kVolt12V)) return millivolts12V(*v);
  return std::nullopt;
}

// Enters and leaves the register state itself, so callers must be outside it. When the box cannot
// be entered the status is unchanged, and a countdown at 0 stays there for the next poll to try
// again.
UCHAR ControllerLayer::Get_Enclosure_Datas(UCHAR ch) {
  if (!EnclosureEnterState(ch)) return 0;
  ChannelTables& c = channels[ch];
  auto& st = c.gBOXStatus;
  PUCHAR base = c.ATABaseAddr;
  bool temperatureOff = false;
  if (c.gBOXConfig.Flags & BOX_SWITCHED) {
    UCHAR d = rb(base, kDevice);
    st[boxstatus::kNoDrive] = (d & box::kDrivePowered) ? 0 : 1;
    temperatureOff = d & box::kTemperatureOff;
  }
  // A reading whose transfers failed keeps its last value.
  if (st[boxstatus::kNoDrive])
    writeLe32(st.data() + boxstatus::fan(0), 0);
  else if (auto f = ReadFanStatus(base))
    writeLe32(st.data() + boxstatus::fan(0), *f);
  if (temperatureOff)
    writeLe16(st.data() + boxstatus::temperature(0), 0);
  else if (auto t = ReadTemperature(base))
    writeLe16(st.data() + boxstatus::temperature(0), USHORT(*t));
  // Reloaded even when single readings failed, so those wait a full countdown for their next try.
  writeLe16(st.data() + boxstatus::kCountdown, c.gBOXConfig.Reload);
  if (auto v = ReadVoltage5V(base)) writeLe32(st.data() + boxstatus::kMillivolts5V, *v);
  if (auto v = ReadVoltage12V(base)) writeLe32(st.data() + boxstatus::kMillivolts12V, *v);
  EnclosureExitState(ch);
  return 1;
}

// ---- Discovery, power and the poll ----

UCHAR ControllerLayer::CAM_EnumEnclosure(UCHAR ch, UCHAR* buffer12) {
  if (!channelExists(ch)) return kNoEnclosure;
  if (isSata(ch)) return CAM_SBOX_EnumEnclosure(ch, buffer12);
  ChannelTables& c = channels[ch];
  BOX_CONFIG& b = c.gBOXConfig;
  auto copyOut = [&] { return copyBoxConfig(ch, buffer12); };
  // A box already identified is answered from the stored configuration without touching the
  // hardware.
  if (b.Kind != BOX_KIND_UNKNOWN) return copyOut();
  b.Channel = ch;
  // With the flags cleared, BOX_SWITCHED is off and the first entry has to go through the knock.
  b.Flags = 0;
  if (!EnclosureEnterState(ch)) {
    b.Channel = b.Kind = kNoEnclosure;
    return copyOut();
  }
  EnclosureExitState(ch);
  const UCHAR led[3] = {4, 0xFF, LED_STATUS};
  CAM_CtrlLED(ch, led);
  EnclosureEnterState(ch);
  // A failed ID read returns 0 and so also ends here as "no monitor".
  if (ReadMonitorID_Box(c.ATABaseAddr) == mon::kPresent) {
    SetupFanDivisor(c.ATABaseAddr, 2);
  } else {
    b.Flags &= UCHAR(~BOX_MONITOR);
    b.Sensor7 = 0;
  }
  EnclosureExitState(ch);
  b.Reload = kReload;
  // The first reading decides whether the monitor is kept: a stored temperature of 0 drops
  // BOX_MONITOR, and the poll then skips the readings.
  if (b.Sensor7) {
    c.gBOXStatus[boxstatus::kReprobe] = 1;
    Get_Enclosure_Datas(ch);
    if (boxstatus::temperatureOf(c.gBOXStatus.data(), 0) == 0) {
      b.Flags &= UCHAR(~BOX_MONITOR);
      b.Sensor7 = 0;
    }
  }
  armBoxPoll(ch);
  return copyOut();
}

// The box's drive state, from its device register in the register state:
// byte 1 of the status is set while the drive is not powered.
static void noteDrivePower(ControllerLayer& l, ControllerLayer::ChannelTables& c, PUCHAR base) {
  UCHAR d = l.camReadRegByte(registerAt(base, kDevice));
  c.gBOXStatus[boxstatus::kNoDrive] = (d & box::kDrivePowered) ? 0 : 1;
}

UCHAR ControllerLayer::CAM_Enclosure_PowerOn(UCHAR ch) {
  if (!channelExists(ch) || channels[ch].gBOXConfig.Kind != BOX_KIND_DRIVE_BOX) return 0;
  // The channel's engine is stopped first because the box is reached through the same task file.
  stopATAModule(ch);
  EnclosureEnterState(ch);
  PUCHAR base = channels[ch].ATABaseAddr;
  if (channels[ch].gBOXConfig.Flags & BOX_SWITCHED) {
    // Power is switched on only when both bits are clear; a state of 0x08 skips the write and the
    // long blocking wait. Returning 1 means that a drive box is there, while kNoDrive tells
    // whether its drive came up.
    if (!(rb(base, kDevice) & box::kDriveOffBits)) {
      wb(base, kCount, box::kPowerOn);
      camStallExecution(kPowerOnWait);
    }
    noteDrivePower(*this, channels[ch], base);
  }
  EnclosureExitState(ch);
  return 1;
}

// A box that cannot be entered counts as having no drive; nothing is left in that case because
// nothing was entered.
void ControllerLayer::Check_Enclosure_PowerState(UCHAR ch) {
  if (!channelExists(ch) || isSata(ch)) return;
  if (!EnclosureEnterState(ch)) {
    channels[ch].gBOXStatus[boxstatus::kNoDrive] = 1;
    return;
  }
  if (channels[ch].gBOXConfig.Flags & BOX_SWITCHED) noteDrivePower(*this, channels[ch], channels[ch].ATABaseAddr);
  EnclosureExitState(ch);
}

// Runs as the completion of the request from Chk_BOX, when the channel's turn has come. Each way
// out arms the poll again, otherwise polling would end. A request that was cut off touches no
// register.
void ControllerLayer::Get_Box_Status(TASK_QUE* q) {
  const UCHAR ch = q->Channel;
  ChannelTables& c = channels[ch];
  auto& st = c.gBOXStatus;
  if (q->Status & TQ_STATUS_CUT_OFF) {
    armBoxPoll(ch);
    return;
  }
  if (!EnclosureEnterState(ch)) {
    st[boxstatus::kNoDrive] = 1;
    reportRemoval(ch, 0);
    armBoxPoll(ch);
    return;
  }
  st[boxstatus::kReprobe] = 0;
  PUCHAR base = c.ATABaseAddr;
  DEV_INFO& d0 = gDrvConfig[ch * 2];
  // The state is compared with DEV_PRESENT: 0x08 with the drive known changes nothing, 0x08
  // without it is an arrival, and 0x01 with it is a removal. 0x0C is tested first and counts as a
  // new drive either way.
  const UCHAR r = rb(base, kDevice) & box::kStateMask;
  bool left = false;
  // The register state is left before a report, as the report may need the task file for the
  // drive; "left" prevents a second exit further down.
  auto leave = [&] {
    EnclosureExitState(ch);
    left = true;
  };
  if (r == box::kDriveChanged) {
    // A drive was put in: probed again as an arrival. The box's change is
    // acknowledged before the report, which may start work on the channel.
    st[boxstatus::kReprobe] = 1;
    d0.Flags = 0;
    leave();
    wb(base, kDevice, box::kAcknowledge);
    services_.camCheckDriveStatus(ch, 0, 1);
  } else if ((r & box::kDriveAbsentBits) && (d0.Flags & DEV_PRESENT)) {
    st[boxstatus::kReprobe] = 1;
    leave();
    reportRemoval(ch, 0);
  } else if (r == box::kDrivePowered && !(d0.Flags & DEV_PRESENT)) {
    st[boxstatus::kReprobe] = 1;
    leave();
    services_.camCheckDriveStatus(ch, 0, 1);
  }
  bool read = false;
  if (c.gBOXConfig.Flags & BOX_MONITOR) {
    USHORT countdown = readLe16(st.data() + boxstatus::kCountdown);
    // A countdown already at 0 stays at 0, so a reading put off because the channel was busy is
    // due again at the next poll.
    if (countdown) {
      countdown = countdown > kCountdownStep ? USHORT(countdown - kCountdownStep) : 0;
      writeLe16(st.data() + boxstatus::kCountdown, countdown);
    }
    read = countdown == 0;
  }
  if (!left) EnclosureExitState(ch);
  // The readings wait for the next poll when a report put work on the
  // channel: the task file is the packet engine's while it runs.
  if (read && !c.ATAModuleBusy) Get_Enclosure_Datas(ch);
  armBoxPoll(ch);
}

}  // namespace kalvport
