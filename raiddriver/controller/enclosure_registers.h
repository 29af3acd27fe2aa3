// What the enclosures answer, as the driver speaks to them: the addresses of
// a serial-bus enclosure's slots, the registers of the hardware-monitor
// chips behind them, and the bytes of a drive box's register state (reached
// through a parallel channel's task file). The chip's own window is
// chip_registers.h.
#pragma once

#include "platform/scsiport/miniport.h"

namespace kalvport::enclosure {

// ---- Serial-bus slots: slot s (0-3) answers at s x 0x20 + an offset ----
inline constexpr unsigned kSlots = 4;
inline constexpr UCHAR kSlotStride = 0x20;
inline constexpr UCHAR slotAddress(unsigned slot, UCHAR offset) { return UCHAR(slot * kSlotStride + offset); }
inline constexpr UCHAR kKind = 0x00;          // read: the kind byte; address only: is anyone there
inline constexpr UCHAR kOpenMonitor = 0x02;   // address only: the slot's monitor chip answers at 0x50/0x51
inline constexpr UCHAR kCloseMonitor = 0x04;  // address only
inline constexpr UCHAR kColour2 = 0x06, kColour3 = 0x08, kColour4 = 0x0A, kColour0 = 0x18;  // address only
inline constexpr UCHAR kDefaultColour = 0x08;  // read: bits 0-1 (1 -> colour 2, 2 -> 3, other -> 4)
inline constexpr UCHAR kActivityMode1 = 0x0C, kActivityMode0 = 0x0E;  // address only
// LED and drive control: writes set an activity pattern (bits 0-1), or with
// bit 4 a status pattern; bit 3 clears the activity latch, bit 2 arms it;
// 0x80 at discovery and close. Reads: bit 3 activity seen, bit 6 a drive.
inline constexpr UCHAR kLedControl = 0x12;
inline constexpr UCHAR kLedControlReset = 0x80;
inline constexpr UCHAR kStatusPatternBit = 0x10;
inline constexpr UCHAR kLatchClear = 0x08, kLatchArm = 0x04;
inline constexpr UCHAR kActivitySeen = 0x08, kDriveInBay = 0x40;
inline constexpr UCHAR kTieControl = 0x14;  // 0x05 before a slot is tied by activity
inline constexpr UCHAR kTieValue = 0x05;
inline constexpr UCHAR kGlobalLed = 0x16;

// Kind byte: bit 0 four bays; bit 1 a monitor chip; bits 2-4 its sensor sets.
inline constexpr UCHAR kKindFourBays = 0x01, kKindMonitor = 0x02, kKindSetsMask = 0x1C;
inline constexpr UCHAR kKindTwoSets = 0x08, kKindThreeSets = 0x1C;

// ---- The hardware-monitor chips' registers ----
inline constexpr UCHAR kMonitorAddress = 0x50;  // 8-bit: 0x50 write, 0x51 read
namespace monitor {
inline constexpr UCHAR kBank = 0x4E;
inline constexpr UCHAR kVendorHigh = 0x80;  // kBank: the vendor ID's high byte in kVendorId
inline constexpr UCHAR kVendorId = 0x4F;
inline constexpr USHORT kPresent = 0x5CA3;
inline constexpr UCHAR kVolt3V3 = 0x22, kVolt5V = 0x23, kVolt12V = 0x24;
inline constexpr UCHAR kTemp1 = 0x27;
inline constexpr UCHAR kTempHigh = 0x50, kTempLow = 0x51;  // in bank 1 (temperature 2) or 2 (temperature 3)
inline constexpr UCHAR kFan1 = 0x28, kFan2 = 0x29, kFan3 = 0x2A;
inline constexpr UCHAR kDivisor12 = 0x47, kDivisor3 = 0x4B, kDivisorBit2 = 0x5D;
}  // namespace monitor

// ---- A drive box's register state, through the task file ----
namespace box {
inline constexpr UCHAR kKnock = 0x80;         // sector count, then the device register three times
inline constexpr UCHAR kSelect = 0xE0;        // device register
inline constexpr UCHAR kNoBox = 0x80;         // the knock echoed: a plain drive
inline constexpr UCHAR kSignature = 0x03;     // LBA high in the register state
inline constexpr UCHAR kFullFeatured = 0x02;  // LBA high after the knock
inline constexpr UCHAR kAskSwitch = 0x10;     // LBA high: does the box have the switched state
inline constexpr UCHAR kSwitched = 0x10;
// Capabilities in the device register (clear: present).
inline constexpr UCHAR kNoFan = 0x04, kNoTemperature = 0x08, kNoCapability = 0x40;
// Drive state in the device register's bits 0-3.
inline constexpr UCHAR kStateMask = 0x0F;
inline constexpr UCHAR kDriveChanged = 0x0C, kDrivePowered = 0x08, kDriveAbsentBits = 0x03;
inline constexpr UCHAR kDriveOffBits = 0x09;  // both clear: the drive is off
inline constexpr UCHAR kTemperatureOff = 0x02;
inline constexpr UCHAR kAcknowledge = 0x08;  // device register: a drive change was seen
inline constexpr UCHAR kPowerOn = 0x07;      // sector count
inline constexpr UCHAR kLedBits = 0x03;      // sector count
// Monitor-chip transfers: LBA high picks one, LBA mid carries its bytes.
inline constexpr UCHAR kWriteRegister = 0xB0, kNameRegister = 0xC0, kFetchRegister = 0xD0;
inline constexpr UCHAR kMagic = 0x5A, kWriteGo = 0x03, kNameGo = 0x02, kFetch1 = 0x5B, kFetch2 = 0x11;
inline constexpr UCHAR kTransferDone = 0x03;  // LBA mid: done when these are not both clear
}  // namespace box

}  // namespace kalvport::enclosure
