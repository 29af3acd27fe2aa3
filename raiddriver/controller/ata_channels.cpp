// The ATA/SATA channels and their devices: waits, probing and IDENTIFY,
// configuration, channel initialisation and resets, and plug events.
#include <algorithm>
#include <cstring>

#include "raiddriver/command_codes.h"
#include "raiddriver/controller/chip_registers.h"
#include "raiddriver/controller/controller_layer.h"

namespace kalvport {

namespace {

using namespace chip::channel;
using ata::kBsy, ata::kDrq, ata::kErr;

// Brings the ATA and SATA channels and their devices into service and watches devices come and go.
// After a channel reset, CAM_GetATADeviceConfig identifies what answers, parseIdentify turns the
// answer into the device's record, and CAMInitDevice sets the device's modes from that record.
// Later resets run CAMInitDevice again from the same record, and reportRemoval strikes off a lost
// device and tells the engine. Channel n is port n % 4 of adapter n / 4, and its devices have
// records 2n and 2n + 1. The waits poll a bounded number of times, so a silent device ends in a
// failure answer.
UCHAR select(UCHAR device) { return device ? ata::kSelectSlave : ata::kSelectMaster; }

// Whether a device answers at a parallel position, from its alternate
// status alone: a device shows DRDY; an empty position behind a device reads
// 0, an empty channel 0xFF; a device still busy (one just put in, at its
// power-on reset) is asked again later.
enum class Answer { Yes, No, Busy };
Answer positionAnswers(UCHAR status) {
  // kNoDevice has the busy bit set too, so it must be ruled out before that bit is read as a
  // device at work.
  if (status == ata::kNoDevice || status == 0x00) return Answer::No;
  if (status & kBsy) return Answer::Busy;
  return (status & ata::kDrdy) ? Answer::Yes : Answer::No;
}

// The consecutive modes set from bit 0, as a mode number; 0xFF for none.
UCHAR highestMode(unsigned bits) {
  // Stops at the first gap: 0x3F gives mode 5, 0x05 gives mode 0.
  unsigned n = 0;
  while (n < 16 && (bits & (1u << n))) ++n;
  return n ? UCHAR(n - 1) : 0xFF;
}

// A port's physical-layer value for a single-bay enclosure.
ULONG bayPhyValue(unsigned port, bool vchip) {
  static constexpr ULONG normal[4] = {0x5EACCA0, 0x5EACC80, 0x5EACCA0, 0x5EACCC0};
  static constexpr ULONG variant[4] = {0x5EACC80, 0x5EACCA0, 0x5EACCA0, 0x5EACCC0};
  return vchip ? variant[port] : normal[port];
}

// The first character of a pair is in the high byte of its word. out needs room for keep + 1
// characters; with keep 21 from word 27 the last one is the high byte of word 37.
void copyText(char* out, std::size_t keep, const std::array<USHORT, 256>& w, unsigned first) {
  for (std::size_t i = 0; i < keep; ++i) {
    USHORT word = w[first + i / 2];
    out[i] = char(i % 2 == 0 ? word >> 8 : word & 0xFF);
  }
  out[keep] = 0;
}

}  // namespace

// ---- Waits ----

UCHAR ControllerLayer::WaitOnBusy(PUCHAR base) {
  // Answers the last status read, busy or not, so the caller tests kBsy itself; kNoDevice carries
  // that bit and fails the test as well. Reading the alternate status leaves a pending interrupt
  // in place.
  UCHAR v = 0;
  for (unsigned i = 0; i < 300; ++i) {
    v = rb(base, kAltStatus);
    if (!(v & kBsy) || v == ata::kNoDevice) return v;
    camStallExecution(1);
  }
  return v;
}

// Differs from WaitOnBusy in the register: reading the status proper also clears the device's
// pending interrupt.
UCHAR ControllerLayer::WaitOnBaseBusy(PUCHAR base) {
  UCHAR v = 0;
  for (unsigned i = 0; i < 300; ++i) {
    v = rb(base, kStatus);
    if (!(v & kBsy) || v == ata::kNoDevice) return v;
    camStallExecution(1);
  }
  return v;
}

// DRQ and ERR mean nothing while BSY is set. A time-out answers the last status too, so the caller
// has to test kDrq.
UCHAR ControllerLayer::WaitForDrq(PUCHAR base) {
  UCHAR v = 0;
  for (unsigned i = 0; i < 100; ++i) {
    v = rb(base, kAltStatus);
    if (v == ata::kNoDevice || (!(v & kBsy) && (v & (kDrq | kErr)))) return v;
    camStallExecution(3);
  }
  return v;
}

// Answers 1 for ready, 0 for a time-out and 2 for a lost serial link. kNoLink on the very first
// read is passed over and has to be seen again after a stall.
UCHAR ControllerLayer::WaitOnReady(UCHAR channel) {
  PUCHAR base = channels[channel].ATABaseAddr;
  for (unsigned i = 0; i < 300; ++i) {
    UCHAR v = rb(base, kStatus);
    if ((v & ata::kReadyMask) == ata::kReady) return 1;
    if (isSata(channel) && i >= 1 && v == ata::kNoLink) return 2;
    camStallExecution(1);
  }
  return 0;
}

// Reading the status acknowledges the interrupt at the device. A status that is not ready and a
// missing interrupt both answer 0.
UCHAR ControllerLayer::WaitForINT(PUCHAR base) {
  for (unsigned i = 0; i < 1000; ++i) {
    if (rb(base, kIntPending) & kDeviceInterrupt) return (rb(base, kStatus) & ata::kReadyMask) == ata::kReady ? 1 : 0;
    camStallExecution(3);
  }
  return 0;
}

// ---- Channel module, reset lines, events ----

void ControllerLayer::ATASoftResetModule(UCHAR channel) {
  PUCHAR base = channels[channel].ATABaseAddr;
  ULONG v = rd(base, kControl) | kControlModuleReset;
  wd(base, kControl, v);
  for (unsigned i = 0; i < 11 && !(rd(base, kControl) & kControlModuleReset); ++i) {
    camStallExecution(1);
    wd(base, kControl, v);
  }
  wd(base, kControl, rd(base, kControl) & ~kControlModuleReset);
}

// Answers 1 if the link comes up after the pulse on the reset line. The pulse upsets the link, so
// the port's events are masked before it and cleared after it. They stay masked: the caller has to
// unmask them, for instance with CAM_Clear_UnmaskPlugUnplugFlags.
UCHAR ControllerLayer::CAM_HardResetSATAChannel(UCHAR channel) {
  PUCHAR w = adapters[channel / 4].HostBaseAddr;
  UCHAR port = channel % 4;
  wb(w, chip::kEventMask, UCHAR(rb(w, chip::kEventMask) | chip::portEvents(port)));
  UCHAR lines = rb(w, chip::kResetLines);
  wb(w, chip::kResetLines, UCHAR(lines & ~chip::resetLine(port)));
  camStallExecution(1);
  wb(w, chip::kResetLines, UCHAR(lines | chip::resetLine(port)));
  ATASoftResetModule(channel);
  bool up = false;
  for (unsigned i = 0; i < 100 && !up; ++i) {
    up = rb(w, chip::kLinks) & (1u << port);
    if (!up) camStallExecution(1);
  }
  wb(w, chip::kPlugEvents, chip::portEvents(port));
  return up ? 1 : 0;
}

void ControllerLayer::CAM_Clear_UnmaskPlugUnplugFlags(UCHAR channel) {
  PUCHAR w = adapters[channel / 4].HostBaseAddr;
  UCHAR bits = chip::portEvents(channel % 4);
  // Clearing comes before unmasking, or an event left over from a reset would be taken for a real
  // plug or unplug.
  wb(w, chip::kPlugEvents, bits);
  wb(w, chip::kEventMask, UCHAR(rb(w, chip::kEventMask) & ~bits));
}

// ---- Devices ----

void ControllerLayer::AtapiSoftReset(PUCHAR base, UCHAR device) {
  // The reset puts the device's signature into the LBA registers, where CAM_GetATADeviceConfig
  // reads it next. Interrupts are off meanwhile, and the last status read clears a pending one
  // before kControlIdle is written.
  wb(base, kDevice, select(device));
  wb(base, kDeviceControl, ata::kInterruptsOff);
  camStallExecution(1);
  wb(base, kCommand, 0x08);  // DEVICE RESET
  camStallExecution(1);
  wb(base, kDevice, select(device));
  WaitOnBaseBusy(base);
  camStallExecution(1);
  rb(base, kStatus);
  wb(base, kDeviceControl, ata::kControlIdle);
}

UCHAR ControllerLayer::IssueIdentify(UCHAR channel, UCHAR device, USHORT* buffer, UCHAR command) {
  PUCHAR base = channels[channel].ATABaseAddr;
  wb(base, kDevice, select(device));
  UCHAR v = rb(base, kStatus);
  if (command == kAtaIdentify && (v & ata::kReadyMask) != ata::kReady) return 0;
  if (command == kAtaIdentifyPacket) {
    // The byte count for the packet form: 0x0200, the 512 bytes read below.
    wb(base, kLbaHigh, 2);
    wb(base, kLbaMid, 0);
  }
  wb(base, kDevice, select(device));
  wb(base, kCommand, command);
  if (WaitForINT(base) != 1) return 0;
  v = WaitForDrq(base);
  if (!(v & kDrq) || (command == kAtaIdentify && (v & kErr))) return 0;
  for (unsigned i = 0; i < 256; ++i) buffer[i] = camReadRegWord(registerAt(base, kData));
  // Data still offered after 256 words means the two sides disagree on the transfer, so the answer
  // is refused.
  return (rb(base, kAltStatus) & kDrq) ? 0 : 1;
}

// rec.Flags and rec.Enclosure must be set beforehand: flags are added to the former, and a record
// with an enclosure stays at PIO mode 2.
void ControllerLayer::parseIdentify(UCHAR channel, UCHAR device) {
  DEV_INFO& rec = gDrvConfig[channel * 2 + device];
  const auto& w = gIdentify_Data[channel * 2 + device];
  copyText(rec.Model, 21, w, 27);
  copyText(rec.Serial, 20, w, 10);
  copyText(rec.Firmware, 8, w, 23);
  rec.Cylinders = w[1];
  rec.Heads = UCHAR(w[3]);
  rec.SectorsPerTrack = UCHAR(w[6]);
  // Bit 10 of word 83 stands for 48-bit addressing, whose sector count is in words 100 to 103; the
  // older count is in words 60 and 61.
  if (w[83] & 0x0400) {
    rec.Flags |= DEV_LBA48;
    rec.CapacityLow = ULONG(w[100]) | ULONG(w[101]) << 16;
    rec.CapacityHigh = ULONG(w[102]) | ULONG(w[103]) << 16;
  } else {
    rec.CapacityLow = ULONG(w[60]) | ULONG(w[61]) << 16;
    rec.CapacityHigh = 0;
  }
  if (w[80] != 0xFFFF && (w[80] & 0x20)) rec.Flags |= DEV_ATA5;
  if ((w[53] & 0x02) && (w[64] & 0x0F) && !rec.Enclosure) rec.PioMode = w[64] >= 2 ? 4 : 3;
  else rec.PioMode = 2;
  rec.MwdmaMode = (w[53] & 0x02) ? highestMode(w[63] & 0x0F) : 0xFF;
  unsigned udma = (w[53] & 0x04) ? (w[88] & 0x7F) : 0;
  const CHNL_CONFIG& cc = channels[channel].gChnlConfig;
  // Cable and channel class cap the modes: 0x07 leaves Ultra DMA 0 to 2, 0x3F leaves 0 to 5. A
  // drive reporting 0x7F with Cable 2 and UdmaClass 3 ends at mode 5.
  if (cc.Cable < 2 || cc.UdmaClass < 2) udma &= 0x07;
  else if (cc.UdmaClass < 4) udma &= 0x3F;
  rec.UdmaMode = highestMode(udma);
  DEV_INFO& other = gDrvConfig[channel * 2 + (device ^ 1)];
  if (other.Flags & DEV_PRESENT) {
    // Two devices on one channel both get the slower mode, in both records: 5 and 2 become 2 and
    // 2. 0xFF means no mode and takes no part.
    for (UCHAR DEV_INFO::*mode : {&DEV_INFO::MwdmaMode, &DEV_INFO::UdmaMode}) {
      if (rec.*mode != 0xFF && other.*mode != 0xFF) rec.*mode = other.*mode = std::min(rec.*mode, other.*mode);
    }
  }
  rec.Features = UCHAR(((w[82] & 0x01) ? 0x10 : 0) | ((w[85] & 0x01) ? 0x01 : 0) | ((w[82] & 0x20) ? 0x20 : 0) |
                       ((w[85] & 0x20) ? 0x02 : 0));
}

UCHAR ControllerLayer::CAM_GetATADeviceConfig(DEV_INFO* device) {
  // The caller fills in Channel and Device and must go by the answer, since a failed probe does
  // not fill the record.
  UCHAR ch = device->Channel, d = device->Device;
  if (ch >= kCamChannels || d > 1 || (d == 1 && gDrvConfig[ch * 2].Enclosure)) {
    device->Flags = 0;
    return 0;
  }
  if (!channelExists(ch)) return 0;
  DEV_INFO& rec = gDrvConfig[ch * 2 + d];
  // A device on record is answered from the table without touching the hardware, unless it has an
  // enclosure whose status entry 0 is set. A fresh probe therefore needs Flags cleared first, as
  // CAM_InitATAChannel does.
  if ((rec.Flags & DEV_PRESENT) && !(rec.Enclosure && channels[ch].gBOXStatus[0])) {
    *device = rec;
    return 1;
  }
  rec.Flags = 0;
  ChannelTables& c = channels[ch];
  if (!isSata(ch) && d == 0) {
    // A drive box in front of the drive: found the first time, and its
    // drive powered on before it is probed.
    if (c.gBOXConfig.Kind == BOX_KIND_UNKNOWN) CAM_EnumEnclosure(ch, nullptr);
    if (c.gBOXConfig.Kind == BOX_KIND_DRIVE_BOX) {
      rec.Enclosure = &c.gBOXConfig;
      c.gBOXStatus[boxstatus::kReprobe] = 0;
      CAM_Enclosure_PowerOn(ch);
      camStallExecution(100);
      if (c.gBOXStatus[boxstatus::kNoDrive] == 1) return 0;
    }
  }
  PUCHAR base = channels[ch].ATABaseAddr;
  wb(base, kControl, 0);
  wb(adapters[ch / 4].HostBaseAddr, chip::sequenceRegister(0), chip::kProbeArm);
  wb(base, kDevice, select(d));
  if (WaitOnBaseBusy(base) & kBsy) return 0;
  if (!isSata(ch)) {
    // A position without a device does not keep what is written. 0xAA goes out after 0x55, so a
    // bus that merely echoes the last value fails as well.
    wb(base, kLbaMid, 0x55);
    wb(base, kLbaHigh, 0xAA);
    if (rb(base, kLbaMid) != 0x55) return 0;
  }
  AtapiSoftReset(base, d);
  USHORT* id = gIdentify_Data[ch * 2 + d].data();
  // 0x14 and 0xEB after a reset are the signature of a packet device.
  if (rb(base, kLbaMid) == 0x14 && rb(base, kLbaHigh) == 0xEB) {
    if (!IssueIdentify(ch, d, id, kAtaIdentifyPacket)) return 0;
    rec.Flags = (id[0] & 0x20) ? 0x45 : 0x05;
  } else {
    // Data that fails its own integrity signature is not the device's answer.
    auto intact = [&] {
      // Low byte 0xA5 in word 255 announces a checksum, with which all 512 bytes add up to 0
      // modulo 256. Data without it is accepted unchecked.
      if ((id[255] & 0xFF) != 0xA5) return true;
      unsigned sum = 0;
      for (unsigned i = 0; i < 256; ++i) sum += (id[i] & 0xFF) + (id[i] >> 8);
      return (sum & 0xFF) == 0;
    };
    bool ok = IssueIdentify(ch, d, id, kAtaIdentify) && intact();
    if (!ok) ok = IssueIdentify(ch, d, id, kAtaIdentify) && intact();
    if (!ok) return 0;
    rec.Flags = DEV_PRESENT | DEV_ATA;
  }
  parseIdentify(ch, d);
  if ((rec.Flags & DEV_ATA) && rec.CapacityLow == 0 && rec.CapacityHigh == 0) {  // a disk of no sectors
    rec.Flags = 0;
    return 0;
  }
  if (!CAMInitDevice(ch, d)) {
    rec.Flags = 0;
    return 0;
  }
  if (isSata(ch) && d == 0 && c.gBOXConfig.Kind == BOX_KIND_UNKNOWN) {
    // The serial-bus enclosure whose bay holds the drive.
    CAM_EnumEnclosure(ch, nullptr);
    if (hasSerialEnclosure(ch)) {
      rec.Enclosure = &c.gBOXConfig;
      if (c.gBOXConfig.Kind & BOX_KINDS_SINGLE_BAY) {
        wd(portBlock(ch), chip::port::kPhyValue, bayPhyValue(ch % 4, adapters[ch / 4].VChip));
        camStallExecution(1);
      }
    }
  }
  *device = rec;
  return 1;
}

UCHAR ControllerLayer::CAMInitDevice(UCHAR channel, UCHAR device) {
  // Works from the record, so parseIdentify must have filled it in. The reset paths call this
  // again because a reset can lose a device's settings. The first step that fails ends it with 0.
  PUCHAR base = channels[channel].ATABaseAddr;
  DEV_INFO& rec = gDrvConfig[channel * 2 + device];
  wb(base, kControl, 0);
  wb(adapters[channel / 4].HostBaseAddr, chip::sequenceRegister(0), chip::kProbeArm);
  if (!isSata(channel)) {
    bool idle = false;
    for (unsigned i = 0; i < 10 && !idle; ++i) idle = !(WaitOnBusy(base) & kBsy);
    if (!idle) return 0;
    wb(base, kDevice, select(device));
    if (WaitOnBaseBusy(base) & kBsy) return 0;
    wb(base, kDevice, select(device));
    wb(base, kLbaMid, 0x55);
    wb(base, kLbaHigh, 0xAA);
    if (rb(base, kLbaMid) != 0x55) return 0;
  }
  if (rec.Flags & DEV_ATA) {
    wb(base, kDevice, select(device));
    if ((WaitOnBusy(base) & 0xF4) != 0x50) return 0;
    wb(base, kCount, rec.SectorsPerTrack);
    // The highest head number and the device bit: 16 heads on device 1 give 0x1F.
    wb(base, kDevice, UCHAR(((rec.Heads - 1) & 0x0F) | (device << 4)));
    wb(base, kCommand, kAtaInitializeParameters);
    if (WaitForINT(base) != 1) return 0;
  }
  UCHAR dsel = UCHAR(0xE0 | (device << 4));
  wb(base, kFeatures, kFeatureTransferMode);
  // A PIO mode is sent as 0x08 plus its number, so mode 4 is 0x0C. In the second request Ultra
  // DMA, if the record has it, comes before multiword DMA: Ultra DMA 5 is 0x45, multiword DMA 2 is
  // 0x22.
  wb(base, kCount, UCHAR(rec.PioMode | 0x08));
  wb(base, kDevice, dsel);
  wb(base, kCommand, kAtaSetFeatures);
  if (WaitForINT(base) != 1) return 0;
  wb(base, kFeatures, kFeatureTransferMode);
  wb(base, kCount, rec.UdmaMode != 0xFF ? UCHAR(rec.UdmaMode | 0x40) : UCHAR(rec.MwdmaMode | 0x20));
  wb(base, kDevice, dsel);
  wb(base, kCommand, kAtaSetFeatures);
  if (WaitForINT(base) != 1) return 0;
  if (isSata(channel)) wd(base, kSataSetting, kSataSettingValue);
  if ((rec.Flags & DEV_ATA) && (rec.Features & 0x10)) {
    wb(base, kFeatures, kSmartEnable);
    // SMART commands need 0x4F and 0xC2 in these registers. A refusal fails the whole set-up.
    wb(base, kLbaMid, UCHAR(kSmartSignatureLba >> 8));
    wb(base, kLbaHigh, UCHAR(kSmartSignatureLba >> 16));
    wb(base, kDevice, dsel);
    wb(base, kCommand, kAtaSmart);
    if (WaitForINT(base) != 1) {
      rec.Features &= UCHAR(~0x01);
      return 0;
    }
    rec.Features |= 0x01;
  }
  return 1;
}

// ---- Channels ----

UCHAR ControllerLayer::CAM_EnumATAChannel(CHNL_CONFIG* record) {
  UCHAR ch = record->Channel;
  if (!channelExists(ch)) return 0xFF;
  *record = channels[ch].gChnlConfig;
  return 1;
}

UCHAR ControllerLayer::CAM_EnumATADevice(DEV_INFO* device) {
  // Answers from the table alone; the device is not probed.
  UCHAR ch = device->Channel, d = device->Device;
  if (ch >= kCamChannels || d > 1 || (d == 1 && gDrvConfig[ch * 2].Enclosure)) {
    device->Flags = 0;
    return 0;
  }
  if (!channelExists(ch)) return 0;
  *device = gDrvConfig[ch * 2 + d];
  return device->Flags & DEV_PRESENT;
}

UCHAR ControllerLayer::CAM_InitATAChannel(UCHAR channel) {
  if (!channelExists(channel)) return 0xFF;
  // No tasks are taken while the channel is probed, and each way out from here sets this back to
  // 1. Both records are cleared so that CAM_GetATADeviceConfig probes instead of answering from
  // the table.
  channels[channel].ATAModuleReceiveTask = 0;
  gDrvConfig[channel * 2].Flags = 0;
  gDrvConfig[channel * 2 + 1].Flags = 0;
  ATASoftResetModule(channel);
  UCHAR found = 0;
  if (isSata(channel)) {
    PUCHAR w = adapters[channel / 4].HostBaseAddr;
    UCHAR bit = UCHAR(1u << (channel % 4));
    auto noDevice = [&] {
      CAM_Clear_UnmaskPlugUnplugFlags(channel);
      channels[channel].ATAModuleReceiveTask = 1;
      return UCHAR(0);
    };
    for (unsigned attempt = 0; attempt < 5 && !found; ++attempt) {
      bool link = false;
      for (unsigned i = 0; i < 100 && !link; ++i) {
        link = rb(w, chip::kLinks) & bit;
        if (!link) camStallExecution(1);
      }
      if (!link) {
        channels[channel].ATAModuleReceiveTask = 1;
        return 0;
      }
      UCHAR r = 0;
      // A lost link is reset at once, while a device merely not ready gets up to ten waits.
      for (unsigned poll = 0; poll < 10; ++poll) {
        r = WaitOnReady(channel);
        if (r == 1) break;
        if (r == 2 && !CAM_HardResetSATAChannel(channel)) return noDevice();
      }
      if (r != 1) {
        // A lost link was already reset in the loop, so just the time-out needs a reset here
        // before the next attempt.
        if (r == 0 && !CAM_HardResetSATAChannel(channel)) return noDevice();
        continue;
      }
      DEV_INFO dev{};
      dev.Channel = channel;
      dev.Device = 0;
      if (CAM_GetATADeviceConfig(&dev)) found = 1;
    }
    CAM_Clear_UnmaskPlugUnplugFlags(channel);
  } else {
    for (UCHAR d = 0; d < 2; ++d) {
      DEV_INFO dev{};
      dev.Channel = channel;
      dev.Device = d;
      if (CAM_GetATADeviceConfig(&dev)) found = 1;
    }
  }
  channels[channel].ATAModuleReceiveTask = 1;
  return found;
}

void ControllerLayer::reportRemoval(UCHAR channel, UCHAR device) {
  DEV_INFO& rec = gDrvConfig[channel * 2 + device];
  bool was = rec.Flags & DEV_PRESENT;
  // Struck off before the report, so a second call for the same device reports nothing.
  rec.Flags = 0;
  if (!was) return;
  // The engine answers a removal with a reset of the channel and new work
  // for the devices left on it: inside the layer's own reset or time-out
  // that would start the packet engine under a walk that still reads the
  // task file, and end that walk's sequence twice.
  if (channels[channel].recovering) channels[channel].removalsHeld |= UCHAR(1u << device);
  else services_.camCheckDriveStatus(channel, device, 0);
}

void ControllerLayer::endRecovery(UCHAR channel) {
  ChannelTables& c = channels[channel];
  // Recoveries nest, and the outermost end hands out the removals held back. A bit is cleared
  // before its report, so that a call back into this layer does not find it again; removalsHeld 3
  // reports device 0, then device 1.
  if (!c.recovering || --c.recovering) return;
  while (c.removalsHeld) {
    UCHAR device = (c.removalsHeld & 1) ? 0 : 1;
    c.removalsHeld &= UCHAR(~(1u << device));
    services_.camCheckDriveStatus(channel, device, 0);
  }
}

void ControllerLayer::resetDevices(UCHAR channel, bool reopenOnLoss) {
  // Both callers have stopped the engine and hold the channel's tasks off by now. reopenOnLoss
  // lets tasks in again before a lost serial device is reported.
  forgetLastCommands(channel);
  if (!isSata(channel)) {
    PUCHAR w = adapters[channel / 4].HostBaseAddr;
    UCHAR lines = rb(w, chip::kResetLines);
    UCHAR bit = chip::resetLine(channel % 4);
    wb(w, chip::kResetLines, UCHAR(lines & ~bit));
    camStallExecution(1);
    wb(w, chip::kResetLines, UCHAR(lines | bit));
    ATASoftResetModule(channel);
    camStallExecution(1);
    for (UCHAR d = 0; d < 2; ++d) {
      if ((gDrvConfig[channel * 2 + d].Flags & DEV_PRESENT) && !CAMInitDevice(channel, d)) reportRemoval(channel, d);
    }
    return;
  }
  DEV_INFO& d0 = gDrvConfig[channel * 2];
  auto lost = [&] {
    if (reopenOnLoss) channels[channel].ATAModuleReceiveTask = 1;
    reportRemoval(channel, 0);
  };
  for (unsigned attempt = 1; attempt <= 5; ++attempt) {
    // Starting at 2 makes the first pass reset the link; a later pass does so when WaitOnReady
    // found it lost.
    UCHAR r = 2;
    bool gone = false;
    for (unsigned poll = 0; poll < 10; ++poll) {
      if (r == 2 && !CAM_HardResetSATAChannel(channel)) {
        lost();
        gone = true;
        break;
      }
      r = WaitOnReady(channel);
      if (r == 1) break;
    }
    if (gone || d0.Flags == 0) break;
    if (r != 1) {
      if (!CAM_HardResetSATAChannel(channel)) {
        lost();
        break;
      }
      continue;
    }
    if (CAMInitDevice(channel, 0)) break;
    if (attempt == 5) reportRemoval(channel, 0);
  }
  CAM_Clear_UnmaskPlugUnplugFlags(channel);
}

UCHAR ControllerLayer::CAM_ResetATAChannel(UCHAR channel) {
  if (!channelExists(channel)) return 0xFF;
  // The order matters. The sequence id is swapped for 0xFF and the time-out removed before the
  // engine is stopped, so that nothing else ends that sequence meanwhile. It is completed once the
  // devices have been set up again, and removals found on the way wait for endRecovery, when the
  // channel takes tasks again.
  beginRecovery(channel);
  channels[channel].ATAModuleReceiveTask = 0;
  CAM_SBOX_HDAccess_LED(channel, 0);
  UCHAR id = channels[channel].ATAModuleSEQID;
  channels[channel].ATAModuleSEQID = 0xFF;
  removeTimeout(channel);
  PUCHAR base = channels[channel].ATABaseAddr;
  wb(base, kStop, 1);
  for (unsigned i = 0; i < 300 && (rb(base, kEngine) & kEngineRunning); ++i) camStallExecution(1);
  ATASoftResetModule(channel);
  resetDevices(channel, true);
  completeSequenceAfterReset(channel, id);
  channels[channel].ATAModuleBusy = 0;
  channels[channel].ATAModuleReceiveTask = 1;
  UCHAR found = ((gDrvConfig[channel * 2].Flags | gDrvConfig[channel * 2 + 1].Flags) & DEV_PRESENT) ? 1 : 0;
  endRecovery(channel);
  return found;
}

void ControllerLayer::stopATAModule(UCHAR channel) {
  if (!channelExists(channel)) return;
  // Follows CAM_ResetATAChannel, but the devices are neither reset nor set up again, and their
  // records stay.
  channels[channel].ATAModuleReceiveTask = 0;
  CAM_SBOX_HDAccess_LED(channel, 0);
  UCHAR id = channels[channel].ATAModuleSEQID;
  channels[channel].ATAModuleSEQID = 0xFF;
  PUCHAR base = channels[channel].ATABaseAddr;
  wb(base, kStop, 1);
  for (unsigned i = 0; i < 300 && (rb(base, kEngine) & kEngineRunning); ++i) camStallExecution(1);
  ATASoftResetModule(channel);
  removeTimeout(channel);
  forgetLastCommands(channel);
  completeSequenceAfterReset(channel, id);
  channels[channel].ATAModuleBusy = 0;
  channels[channel].ATAModuleReceiveTask = 1;
}

// ---- Plug and unplug ----

void ControllerLayer::CAM_CheckParallelDevices(UCHAR adapter) {
  if (adapter >= kCamAdapters) return;
  for (UCHAR port = 0; port < 4; ++port) {
    UCHAR ch = UCHAR(adapter * 4 + port);
    if (!channelExists(ch) || isSata(ch)) continue;
    // A drive box tells of its drive through its own poll.
    if (channels[ch].gBOXConfig.Kind == BOX_KIND_DRIVE_BOX) continue;
    for (UCHAR d = 0; d < 2; ++d) {
      // Only a channel with nothing running or waiting is asked: what is
      // reported may reset it.
      const ChannelTables& c = channels[ch];
      // Tested anew for each device, since the report for device 0 may have started work. The
      // break passes over the other device too, as both share the channel.
      if (!c.ATAModuleReceiveTask || c.ATAModuleBusy || c.ATAModuleNeedPush || c.recovering) break;
      PUCHAR base = c.ATABaseAddr;
      wb(base, kControl, 0);
      wb(adapters[adapter].HostBaseAddr, chip::sequenceRegister(0), chip::kProbeArm);
      wb(base, kDevice, select(d));
      Answer answer = positionAnswers(rb(base, kAltStatus));
      const UCHAR bit = UCHAR(1u << d);
      // answersUnserved marks a device that answered and was reported but got no record. It is not
      // reported again until its position has read empty.
      if (answer == Answer::No) channels[ch].answersUnserved &= UCHAR(~bit);
      bool known = gDrvConfig[ch * 2 + d].Flags & DEV_PRESENT;
      if (known && answer == Answer::No) {
        reportRemoval(ch, d);
      } else if (!known && answer == Answer::Yes && !(channels[ch].answersUnserved & bit)) {
        services_.camCheckDriveStatus(ch, d, 1);
        if (!(gDrvConfig[ch * 2 + d].Flags & DEV_PRESENT)) channels[ch].answersUnserved |= bit;
      }
    }
  }
}

UCHAR ControllerLayer::handlePlugEvents(UCHAR adapter) {
  PUCHAR w = adapters[adapter].HostBaseAddr;
  UCHAR taken = 0;
  for (int pass = 0; pass < 2; ++pass) {
    bool plug = pass == 0;
    for (UCHAR port = 0; port < 4; ++port) {
      UCHAR ch = UCHAR(adapter * 4 + port);
      if (!channelExists(ch) || !isSata(ch)) continue;
      UCHAR bit = plug ? chip::plugEvent(port) : chip::unplugEvent(port);
      // The registers are read anew each time, and the hard reset below clears the port's events.
      // A port with both kinds pending is therefore handled once, in the plug pass, by what its
      // link then shows.
      if (!(rb(w, chip::kPlugEvents) & bit) || (rb(w, chip::kEventMask) & bit)) continue;
      taken = 1;
      wb(w, chip::kPlugEvents, bit);
      UCHAR found = CAM_HardResetSATAChannel(ch);
      wb(w, chip::kEventMask, UCHAR(rb(w, chip::kEventMask) & ~chip::portEvents(port)));
      DEV_INFO& d0 = gDrvConfig[ch * 2];
      const BOX_CONFIG& box = channels[ch].gBOXConfig;
      const bool singleBay = hasSerialEnclosure(ch) && (box.Kind & BOX_KINDS_SINGLE_BAY);
      if (found) {
        if (singleBay && (!plug || !(d0.Flags & DEV_PRESENT))) channels[ch].PlugOff_Flag = 0;
        // A link that is up without a record is a new device; one still on record is not reported
        // again.
        if (!(d0.Flags & DEV_PRESENT)) services_.camCheckDriveStatus(ch, 0, 1);
        continue;
      }
      CAM_SBOX_HDAccess_LED(ch, 0);
      if (singleBay) {
        channels[ch].gBOXStatus[boxstatus::kNoDrive] = 1;
        channels[ch].PlugOff_Flag = 1;
      }
      // An unplug that leaves no device is reported as a plug event's is.
      reportRemoval(ch, 0);
    }
  }
  return taken;
}

}  // namespace kalvport
