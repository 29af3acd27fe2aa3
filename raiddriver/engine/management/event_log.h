// The engine's event log: 20 records per controller in engine queue 12,
// ordered by age. Logging takes the oldest record, so a controller keeps
// its 20 latest events, read or not. The readers hand the records marked
// new to the management program, oldest first.
#pragma once

#include <initializer_list>

#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/base/event_codes.h"

namespace kalvport {

// The 44-byte event: code, time, reserved, kind, severity, six parameters.
inline constexpr std::size_t kEventCodeOffset = 0;
inline constexpr std::size_t kEventTimeOffset = 4;
inline constexpr std::size_t kEventReservedOffset = 8;
inline constexpr std::size_t kEventKindOffset = 12;
inline constexpr std::size_t kEventSeverityOffset = 16;
inline constexpr std::size_t kEventParameterOffset = 20;
inline constexpr UCHAR kLogNew = 0x01;

// Marks the record new, writes code, time and severity, and puts it back
// at the newest end of the controller's log.
void SetErrorEvent(Engine& e, ULONG severity, LOG_RECORD* record, ULONG code, UCHAR controller);
// Takes the oldest record, fills kind and parameters, and logs it.
void logEvent(Engine& e, UCHAR controller, const EventCode& code, std::initializer_list<ULONG> parameters);

// The records marked new.
ULONG GetEventCount(Engine& e, UCHAR controller);
// Copies the 44-byte events of at most `count` records marked new into
// `destination`, oldest first, and clears their new marks; returns how many.
ULONG ReadEventLog(Engine& e, PUCHAR destination, ULONG count, UCHAR controller);
// Zeroes the events of the records marked new and clears every record's marks.
void ClearLogEvent(Engine& e, UCHAR controller);
// At the engine's start: every record's marks and the first 12 bytes of its event.
void ClearErrorLog(Engine& e, UCHAR controller);

}  // namespace kalvport
