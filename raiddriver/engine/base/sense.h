// The 14 status and sense entries a request ends with: its SRB status, SCSI
// status and the fixed-format sense data written into the caller's buffer.
#pragma once

#include <array>

#include "platform/scsiport/miniport.h"

namespace kalvport {

struct REQ;

struct SenseCode {
  UCHAR SrbStatus;
  UCHAR ScsiStatus;
  UCHAR Key;
  UCHAR Asc;
  UCHAR Ascq;
};

inline constexpr std::array<SenseCode, 14> bSenseCodes = {{
    {0x0A, 0x00, 0, 0x00, 0x00},  // 0 no such array, engine not started, no resources
    {0x01, 0x00, 0, 0x00, 0x00},  // 1 success
    {0x84, 0x02, 5, 0x20, 0x00},  // 2 invalid operation code
    {0x84, 0x02, 5, 0x24, 0x00},  // 3 invalid field in CDB
    {0x84, 0x02, 2, 0x04, 0x03},  // 4 defined but not ready
    {0x84, 0x02, 4, 0x44, 0x00},  // 5 internal failure
    {0x84, 0x02, 5, 0x25, 0x00},  // 6 LUN not supported
    {0x84, 0x02, 5, 0x21, 0x00},  // 7 LBA out of range
    {0x0E, 0x22, 4, 0x44, 0x00},  // 8 ended by a reset
    {0x01, 0x08, 0, 0x00, 0x00},  // 9 busy
    {0x84, 0x02, 5, 0x26, 0x00},  // 10 invalid field in parameter list
    {0x84, 0x02, 3, 0x10, 0x00},  // 11 medium error, with the LBA
    {0x84, 0x02, 3, 0x12, 0x00},  // 12
    {0x84, 0x02, 2, 0x04, 0x80},  // 13
}};

inline constexpr unsigned kSenseNoArray = 0;
inline constexpr unsigned kSenseSuccess = 1;
inline constexpr unsigned kSenseInvalidOpcode = 2;
inline constexpr unsigned kSenseInvalidField = 3;
inline constexpr unsigned kSenseNotReady = 4;
inline constexpr unsigned kSenseInternalFailure = 5;
inline constexpr unsigned kSenseLunNotSupported = 6;
inline constexpr unsigned kSenseOutOfRange = 7;
inline constexpr unsigned kSenseBusReset = 8;
inline constexpr unsigned kSenseBusy = 9;
inline constexpr unsigned kSenseInvalidParameter = 10;
inline constexpr unsigned kSenseMediumError = 11;

// Loads the request's status from an entry and, when it has a sense buffer,
// fixed-format sense data (the LBA for entry 11).
void LoadStatus(REQ* request, unsigned entry, ULONG lba = 0);

}  // namespace kalvport
