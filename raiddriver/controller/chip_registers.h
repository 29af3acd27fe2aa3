// The chip's register window (4 KiB) as the driver drives it: every offset
// and bit the controller layer reads or writes, by name. Three kinds of
// block: the global registers at the window's start, one channel block per
// port (the task file reaching its devices, the packet engine, the channel
// control bytes) and, on SATA, one port block per port. The packet command
// block's codes are here too: they name the task-file registers a packet
// writes.
#pragma once

#include "platform/scsiport/miniport.h"

namespace kalvport::chip {

inline constexpr ULONG kWindowBytes = 0x1000;

// ---- Global registers ----
// Sequence register `id` (1-15): a byte write arms a direct command (bound to
// the next command-register write on any channel), a dword write a packet
// chain of that many packets; reads the packets not completed (bits 0-4).
inline constexpr ULONG kSequenceRegisters = 0x00;
inline constexpr ULONG kSequenceStride = 4;
inline constexpr UCHAR kSequenceCountMask = 0x1F;
inline constexpr ULONG sequenceRegister(unsigned id) { return kSequenceRegisters + kSequenceStride * id; }
// A byte write to sequence register 0 before a device is probed.
inline constexpr UCHAR kProbeArm = 0x20;
// Bit `id`: sequence `id` ended. Clears on read.
inline constexpr ULONG kInterruptStatus = 0x40;
inline constexpr ULONG kSequenceBits = 0xFFFF;
inline constexpr ULONG kChipControl = 0x44;
inline constexpr ULONG kChipControlLongBurst = 1u << 13;
inline constexpr ULONG kChipControlSata = 1u << 16;
// Bit 7 set on the normal chip, clear on the variant.
inline constexpr ULONG kVariantByte = 0x45;
inline constexpr UCHAR kVariantNormal = 0x80;
// The chip's configuration value (bits 0-1 tell the variant's wiring).
inline constexpr ULONG kConfigValue = 0x48;
// Bit 4 + port: the port's reset line, active low.
inline constexpr ULONG kResetLines = 0x49;
inline constexpr UCHAR resetLine(unsigned port) { return UCHAR(0x10u << port); }
// The serial-bus master: bits 1-2 a transfer's status (bit 1 done and
// acknowledged, bit 2 failed; write one to clear), bits 3-4 mask its
// interrupt (written with a transfer running, they stop it). 0x1F resets the
// master; 0x1E clears the status with the interrupt masked (polled use);
// 0x06 clears it with the interrupt on (a queued transfer, or an idle bus);
// 0x18 stops a running transfer. The counts of bytes to read and to write
// (the address byte included), the frame (byte 0 the 8-bit device address,
// bit 0 = read; bytes 1-3 the bytes after it; a dword write starts the
// transfer) and the bytes read.
inline constexpr ULONG kSerialControl = 0x51;
inline constexpr UCHAR kSerialDone = 0x02;
inline constexpr UCHAR kSerialFailed = 0x04;
inline constexpr UCHAR kSerialStatus = kSerialDone | kSerialFailed;
inline constexpr UCHAR kSerialMasks = 0x18;
inline constexpr UCHAR kSerialReset = 0x1F;
inline constexpr UCHAR kSerialClear = 0x1E;
inline constexpr UCHAR kSerialQueued = 0x06;
inline constexpr UCHAR kSerialStop = 0x18;
inline constexpr ULONG kSerialReadCount = 0x52;
inline constexpr ULONG kSerialWriteCount = 0x53;
inline constexpr ULONG kSerialFrame = 0x54;
inline constexpr ULONG kSerialData = 0x58;
inline constexpr ULONG kSerialRead = 0x01;  // frame bit 0
// Reads back what is written on a SATA chip only.
inline constexpr ULONG kKindProbe = 0x68;
inline constexpr UCHAR kKindProbeValue = 2;
// Plug events (bit port) and unplug events (bit 4 + port), latched on every
// link change (write one to clear); the links that are up; the event mask.
inline constexpr ULONG kPlugEvents = 0x6C;
inline constexpr ULONG kLinks = 0x6D;
inline constexpr ULONG kEventMask = 0x6E;
inline constexpr UCHAR plugEvent(unsigned port) { return UCHAR(1u << port); }
inline constexpr UCHAR unplugEvent(unsigned port) { return UCHAR(0x10u << port); }
inline constexpr UCHAR portEvents(unsigned port) { return UCHAR(plugEvent(port) | unplugEvent(port)); }
inline constexpr UCHAR kAllPortEvents = 0xFF;
// The SATA physical layer's settings for the whole chip (in port 0's block).
inline constexpr ULONG kPhySetup = 0x41C;
inline constexpr ULONG kPhySetupEnable = 1u << 16;
inline constexpr ULONG kPhySetupHold = 1u << 17;
inline constexpr ULONG kPhyTuning = 0x470;
inline constexpr ULONG kPhyTuningMask = 0x6C0;
inline constexpr ULONG kPhyTuningValue = 0x900;
// The XOR engine's block: the physical address of a chain's first packet
// (its hardware part) starts it; the error code of a failed packet; bit 11
// of the control dword resets the engine.
inline constexpr ULONG kXorBlock = 0x180;
inline constexpr ULONG kXorBlockBytes = 0x40;
namespace xorblock {
inline constexpr ULONG kStart = 0x00;
inline constexpr ULONG kErrorCode = 0x06;
inline constexpr ULONG kControl = 0x3C;
inline constexpr ULONG kReset = 1u << 11;
}  // namespace xorblock

// The non-volatile store's block: the host buffer's physical address, the
// offset in the store and the length; the command byte (1 read the store
// into memory, 2 write memory into it) is carried out at once, and the
// status byte says 0 done, 1 refused.
inline constexpr ULONG kNvBlock = 0x1C0;
inline constexpr ULONG kNvBlockBytes = 0x10;
namespace nvblock {
inline constexpr ULONG kAddress = 0x00;
inline constexpr ULONG kOffset = 0x04;
inline constexpr ULONG kLength = 0x08;
inline constexpr ULONG kCommand = 0x0C;
inline constexpr ULONG kStatus = 0x0D;
inline constexpr UCHAR kRead = 1;
inline constexpr UCHAR kWrite = 2;
inline constexpr UCHAR kDone = 0;
}  // namespace nvblock

// ---- Channel blocks ----
inline constexpr ULONG kChannelBlocks = 0x200;
inline constexpr ULONG kChannelBlockBytes = 0x80;
inline constexpr ULONG channelBlock(unsigned port) { return kChannelBlocks + kChannelBlockBytes * port; }

namespace channel {
// The task file, one register every 4 bytes.
inline constexpr ULONG kData = 0x00;  // 16 bits
inline constexpr ULONG kError = 0x04;
inline constexpr ULONG kFeatures = 0x04;
inline constexpr ULONG kCount = 0x08;
inline constexpr ULONG kLbaLow = 0x0C;
inline constexpr ULONG kLbaMid = 0x10;
inline constexpr ULONG kLbaHigh = 0x14;
inline constexpr ULONG kDevice = 0x18;
inline constexpr ULONG kStatus = 0x1C;  // reading it acknowledges the device's interrupt
inline constexpr ULONG kCommand = 0x1C;
inline constexpr ULONG kAltStatus = 0x38;
inline constexpr ULONG kDeviceControl = 0x38;
// The packet engine: the physical address of a chain's first packet starts
// it (a dword); a 1 stops it; the error code of a failed packet; bit 5 of
// the engine byte while it runs.
inline constexpr ULONG kStart = 0x40;
inline constexpr ULONG kStop = 0x48;
inline constexpr ULONG kErrorCode = 0x4A;
inline constexpr ULONG kEngine = 0x4B;
inline constexpr UCHAR kEngineRunning = 0x20;
inline constexpr ULONG kSataSetting = 0x50;
inline constexpr ULONG kSataSettingValue = 0x25CB014A;
// Channel control: bit 11 of the dword resets the channel module; byte 1's
// bits 6-7 set on a parallel chip's channels; byte 3 bit 0 a 40-wire cable,
// bit 3 a device interrupt that belongs to no sequence.
inline constexpr ULONG kControl = 0x60;
inline constexpr ULONG kControlModuleReset = 0x800;
inline constexpr ULONG kControlTiming = 0x61;
inline constexpr UCHAR kControlTimingParallel = 0xC0;
inline constexpr UCHAR kBoxSwitch = 0x01;  // the drive box's switch line
inline constexpr ULONG kIntPending = 0x63;
inline constexpr UCHAR kCable40 = 0x01;
inline constexpr UCHAR kDeviceInterrupt = 0x08;
}  // namespace channel

// ---- SATA port blocks ----
inline constexpr ULONG kPortBlocks = 0x400;
inline constexpr ULONG kPortBlockBytes = 0x100;
inline constexpr ULONG portBlock(unsigned port) { return kPortBlocks + kPortBlockBytes * port; }

namespace port {
// SError: write one to clear; the bits that mean the link failed.
inline constexpr ULONG kSError = 0x04;
inline constexpr ULONG kLinkErrorBits = 0x00780100;
inline constexpr ULONG kPortControl = 0x0C;
inline constexpr ULONG kLinkSetting = 0x30;
inline constexpr ULONG kLinkSettingMask = 1u << 9;
inline constexpr ULONG kLinkSettingValue = 0xA1D00;
inline constexpr ULONG kPhyValue = 0x74;
}  // namespace port

static_assert(sequenceRegister(15) + kSequenceStride == kInterruptStatus);
static_assert(kXorBlock + kXorBlockBytes <= kChannelBlocks);
static_assert(xorblock::kControl + 4 <= kXorBlockBytes);
static_assert(kXorBlock + kXorBlockBytes <= kNvBlock && kNvBlock + kNvBlockBytes <= kChannelBlocks);
static_assert(kSerialData + 4 <= kKindProbe);
static_assert(channelBlock(4) == kPortBlocks);
static_assert(portBlock(4) <= kWindowBytes);
static_assert(kPhySetup >= portBlock(0) && kPhyTuning < portBlock(1));
static_assert(channel::kIntPending < kChannelBlockBytes && port::kPhyValue < kPortBlockBytes);

// ---- The packet command block: a code and a value per register write ----
namespace block {
inline constexpr UCHAR kFeatures = 0x21;
inline constexpr UCHAR kCount = 0x22;
inline constexpr UCHAR kLbaLow = 0x23;
inline constexpr UCHAR kLbaMid = 0x24;
inline constexpr UCHAR kLbaHigh = 0x25;
inline constexpr UCHAR kDevice = 0x26;
inline constexpr UCHAR kDeviceAgain = 0x36;  // the device register once more, before the command
inline constexpr UCHAR kDeviceControl = 0x2E;
inline constexpr UCHAR kCommand = 0x2F;
inline constexpr UCHAR kAtapi = 0xC8;  // an ATAPI packet's twelve command bytes follow
}  // namespace block

}  // namespace kalvport::chip

// ATA status and device-control bits.
namespace kalvport::ata {
inline constexpr UCHAR kBsy = 0x80;
inline constexpr UCHAR kDrdy = 0x40;
inline constexpr UCHAR kDrq = 0x08;
inline constexpr UCHAR kErr = 0x01;
inline constexpr UCHAR kReadyMask = 0xF4;  // BSY, DRDY, DF, DSC
inline constexpr UCHAR kReady = 0x50;      // DRDY and DSC
inline constexpr UCHAR kNoLink = 0x7F;     // a SATA port whose link is down
inline constexpr UCHAR kNoDevice = 0xFF;
inline constexpr UCHAR kInterruptsOff = 0x02;  // device control: nIEN
inline constexpr UCHAR kControlIdle = 0x08;    // device control after a soft reset
inline constexpr UCHAR kHob = 0x80;        // device control: read the previous (high-order) bytes
inline constexpr UCHAR kLba = 0xE0;        // device register: LBA addressing (and the obsolete bits)
inline constexpr UCHAR kSelectMaster = 0xA0, kSelectSlave = 0xB0;
}  // namespace kalvport::ata
