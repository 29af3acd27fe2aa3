// The engine's event log: 20 records per controller in engine queue 12,
// ordered by age. Logging takes the oldest record, so a controller keeps
// its 20 latest events.
#pragma once

#include <initializer_list>

#include "raiddriver/engine/engine.h"

namespace kalvport {

// The 44-byte event: code, time, reserved, kind, severity, six parameters.
inline constexpr std::size_t kEventCodeOffset = 0;
inline constexpr std::size_t kEventTimeOffset = 4;
inline constexpr std::size_t kEventKindOffset = 12;
inline constexpr std::size_t kEventSeverityOffset = 16;
inline constexpr std::size_t kEventParameterOffset = 20;
inline constexpr UCHAR kLogNew = 0x01;

inline constexpr ULONG kSeverityFailure = 0;
inline constexpr ULONG kSeverityWarning = 1;
inline constexpr ULONG kSeverityInformation = 2;

// Marks the record new, writes code, time and severity, and puts it back
// at the newest end of the controller's log.
void SetErrorEvent(Engine& e, ULONG severity, LOG_RECORD* record, ULONG code, UCHAR controller);
// Takes the oldest record, fills kind and parameters, and logs it.
void logEvent(Engine& e, UCHAR controller, ULONG code, ULONG kind, ULONG severity,
              std::initializer_list<ULONG> parameters);

}  // namespace kalvport
