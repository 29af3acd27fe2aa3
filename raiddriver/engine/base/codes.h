// The engine's codes, each named once: the SCSI operation codes and ATA
// commands (defined beneath the layers, in command_codes.h, for the buffer
// manager and the controller layer use them too), the sub-codes of the
// engine's own array and controller requests, the flags of an engine event,
// and the small arithmetic the engine's files share.
//
// isWriteCommand (command_codes.h) knows every form of a write; which forms
// reach which stage is said where the SCSI handlers rewrite them
// (scsi/media.cpp).
#pragma once

#include "raiddriver/command_codes.h"

namespace kalvport {

// ---- The sub-codes of the engine's array requests (kOpArrayRequest) ----
inline constexpr UCHAR kArrayReportDevice = 0;
inline constexpr UCHAR kArraySaveConfig = 1;  // a configuration request: its tasks go first on their channels
inline constexpr UCHAR kArrayReadPhysical = 2;
inline constexpr UCHAR kArrayWritePhysical = 3;
inline constexpr UCHAR kArrayRebuild = 8;  // a rebuild's or a clear's pass
inline constexpr UCHAR kArrayCheck = 9;    // a check's pass
inline constexpr UCHAR kArrayConversionPass = 15;
// ---- The sub-codes of the engine's controller requests (kOpControllerRequest) ----
inline constexpr UCHAR kControllerNoOperation = 0;
inline constexpr UCHAR kControllerSmartStatus = 2;

// ---- An engine event's flags (ENGINE_EVENT::flags) ----
inline constexpr UCHAR kEventInUse = 0x01;
inline constexpr UCHAR kEventStop = 0x02;
inline constexpr UCHAR kEventKept = 0x04;       // a stopped chore whose event stays registered
inline constexpr UCHAR kEventEndLogged = 0x08;  // the chore's abort is logged already
// A conversion's stage that failed, to be tried again (bits 6 and 7).
inline constexpr UCHAR kConversionWriteFailed = 0x40;
inline constexpr UCHAR kConversionReadFailed = 0x80;

// ---- Small arithmetic ----
inline constexpr ULONG kSector = 512;  // bytes in a sector
// a / b rounded up, in the width of its operands.
template <typename T>
constexpr T ceilDiv(T a, T b) {
  return (a + b - 1) / b;
}

}  // namespace kalvport
