// The engine's event codes: each with the kind (how many parameters follow
// and of which sort) and the severity it is logged with. The management
// program receives them unchanged in the 44-byte LOG_EVENT.
//
// Where this differs from the engine's first design: one code is new, 0x226, the resynchronisation
// after an unclean stop (write_marks.h), which the first design did not have; and 0x224 also ends
// an initial clear, which starts as a check (0x220), so that the management program stops following
// it.
#pragma once

#include "platform/scsiport/miniport.h"

namespace kalvport {

inline constexpr ULONG kSeverityFailure = 0;
inline constexpr ULONG kSeverityWarning = 1;
inline constexpr ULONG kSeverityInformation = 2;

struct EventCode {
  ULONG code;
  ULONG kind;
  ULONG severity;
};

// Disks. Parameters: the disk index, unless said otherwise.
inline constexpr EventCode kEvDiskLost{0x100, 1, kSeverityFailure};
inline constexpr EventCode kEvDiskAttached{0x101, 1, kSeverityInformation};
inline constexpr EventCode kEvWriteFailure{0x102, 1, kSeverityWarning};  // taken out of service, request repeated
inline constexpr EventCode kEvSmartThreshold{0x103, 1, kSeverityWarning};
inline constexpr EventCode kEvTaskRetried{0x104, 2, kSeverityInformation};  // LBA, disk
inline constexpr EventCode kEvDataError{0x105, 4, kSeverityWarning};        // LBA, disk, array, ATA status
inline constexpr EventCode kEvTaskFailed{0x106, 1, kSeverityWarning};       // on a present disk

// Arrays. Parameters: the array index, unless said otherwise.
// Array, disk, LBA, channel, ATA command, ATA status: a medium error returned.
inline constexpr EventCode kEvUnrecoverable{0x200, 6, kSeverityFailure};
inline constexpr EventCode kEvArrayOffline{0x201, 1, kSeverityFailure};
inline constexpr EventCode kEvArrayDegraded{0x202, 1, kSeverityWarning};
inline constexpr EventCode kEvArrayCreated{0x203, 1, kSeverityInformation};
inline constexpr EventCode kEvArrayDeleted{0x204, 1, kSeverityWarning};

// Rebuild. Parameters: array, disk, and the percent where one is given.
inline constexpr EventCode kEvRebuildStarted{0x210, 2, kSeverityInformation};
inline constexpr EventCode kEvRebuildStartedItself{0x211, 2, kSeverityInformation};
inline constexpr EventCode kEvRebuildStopped{0x212, 2, kSeverityWarning};
inline constexpr EventCode kEvRebuildPaused{0x213, 2, kSeverityWarning};
inline constexpr EventCode kEvRebuildResumed{0x214, 2, kSeverityInformation};
inline constexpr EventCode kEvRebuildCompleted{0x215, 3, kSeverityInformation};  // array, disk, 100
inline constexpr EventCode kEvRebuildAborted{0x216, 1, kSeverityFailure};        // array, percent

// Integrity check (and initial clear). Parameters: array, and the percent
// where one is given.
inline constexpr EventCode kEvCheckStarted{0x220, 1, kSeverityInformation};
inline constexpr EventCode kEvCheckStopped{0x221, 1, kSeverityInformation};
inline constexpr EventCode kEvCheckPaused{0x222, 1, kSeverityInformation};
inline constexpr EventCode kEvCheckResumed{0x223, 1, kSeverityInformation};
inline constexpr EventCode kEvCheckCompleted{0x224, 2, kSeverityInformation};  // array, 100
inline constexpr EventCode kEvCheckAborted{0x225, 1, kSeverityFailure};
// The integrity check with synchronisation that a start runs by itself over
// an array whose writes may have been in flight when the machine stopped:
// array, the percent it starts at (0, or where a stopped one had come). It
// ends as a check does (0x224, 0x222, 0x221; 0x225 when a member is lost).
inline constexpr EventCode kEvResyncStarted{0x226, 2, kSeverityWarning};

// Written straight to the console ring by the management interface
// (channel, 0, the reading; array, 0; or none).
inline constexpr EventCode kEvOverTemperature{0x300, 3, kSeverityFailure};
inline constexpr EventCode kEvFanTooSlow{0x301, 3, kSeverityFailure};
inline constexpr EventCode kEv12VoltOutOfRange{0x302, 3, kSeverityFailure};
inline constexpr EventCode kEv5VoltOutOfRange{0x303, 3, kSeverityFailure};
inline constexpr EventCode kEvCheckRefused{0x400, 2, kSeverityFailure};
inline constexpr EventCode kEvEnclosureRead{0x401, 0, kSeverityFailure};
inline constexpr EventCode kEvProgress{0x402, 0, kSeverityFailure};

}  // namespace kalvport
