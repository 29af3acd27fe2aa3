// The console event ring of each controller, which the management program
// reads: the engine log's new records moved into it, the records the
// management interface writes straight into it, and what the driver does
// for each engine event (the LEDs that follow it, the chore flags the
// adapter layer's timer and shutdown use).
//
// The ring is 888 bytes: a 32-bit read index, a 32-bit write index and 20
// LOG_EVENT records of 44 bytes. CurLogEvent counts the records the program
// has not read. When a record arrives while 20 are unread, the oldest is
// overwritten and the read index moves past it with the write index, so
// that the program still reads the 20 it gets oldest first.
#pragma once

#include "raiddriver/engine/base/engine.h"
#include "raiddriver/engine/base/log_record.h"

namespace kalvport {

inline constexpr ULONG kRingRecords = 20;
inline constexpr std::size_t kRingReadIndex = 0;
inline constexpr std::size_t kRingWriteIndex = 4;
inline constexpr std::size_t kRingFirstRecord = 8;
static_assert(kRingFirstRecord + kRingRecords * kLogEventBytes == sizeof(AdapterConsole::gLogEvent));

// Puts a 44-byte event at the controller's write index.
void putConsoleRecord(Engine& e, UCHAR adapter, const UCHAR* event);

// Moves the controller's new engine log records into its ring and acts on
// each; the engine's second tick calls it when the log has something new.
void InformAryDiskStatusChange(Engine& e, UCHAR adapter);

// Records written straight into the ring (time 0, severity 0).
// 0x400, the check of the array refused (its controller's ring).
void StopSync(Engine& e, UCHAR array);
// 0x300 temperature, 0x301 fans, 0x302 12 V, 0x303 5 V: once, until the
// channel's latch for the code is cleared by a good reading.
void SetEnclosureError(Engine& e, UCHAR channel, ULONG code, ULONG value);
// 0x402, a chore's progress.
void SetPercentEvent(Engine& e, UCHAR adapter);
// 0x401, an enclosure's status read.
void SetEnclosureEvent(Engine& e, UCHAR adapter);

// The unread records of the controllers together, at most 20.
ULONG ConsoleEventCount(Engine& e);
// Copies at most that many unread records, oldest first, controller by
// controller, into `destination` (44 bytes each); each copied one counts as
// read. Returns how many were copied.
ULONG ReadConsoleEvents(Engine& e, PUCHAR destination);
// For the timer: the deferred call the management program registered queued,
// given the value it registered with it.
void queueConsoleDpc(Engine& e);

// What other subjects ask of the console's adapter record (its own,
// adapter_state.h).
// An adapter found: its ring empty, nothing unread.
void clearConsoleRing(Engine& e, UCHAR adapter);
// The array whose chore the console follows, and a shutdown pauses.
void followArrayChore(Engine& e, UCHAR adapter, UCHAR array);
// The management program is woken at the timer's next pass.
void wakeConsoleAtNextPass(Engine& e, UCHAR adapter);
// The management program was woken.
void consoleWoken(Engine& e, UCHAR adapter);
// The engine's second tick: errors logged since the last one go into the ring (InformAryDiskStatusChange).
void informConsoleOfLoggedErrors(Engine& e, UCHAR adapter);

}  // namespace kalvport
