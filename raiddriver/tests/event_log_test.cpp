// The engine's event log: the records as the management program gets them,
// the ring of 20 per controller, its readers and its clearing.
#include <gtest/gtest.h>

#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/management/event_log.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/engine/management/console_edit.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

EventCode code(ULONG n) { return {n, 1, kSeverityInformation}; }

std::vector<ULONG> readCodes(Engine& e, ULONG count, UCHAR controller = 0) {
  std::vector<UCHAR> out(std::size_t(count) * kLogEventBytes);
  ULONG n = ReadEventLog(e, out.data(), count, controller);
  std::vector<ULONG> codes;
  for (ULONG i = 0; i < n; ++i) codes.push_back(readLe32(out.data() + i * kLogEventBytes));
  return codes;
}

std::vector<ULONG> range(ULONG first, ULONG last) {
  std::vector<ULONG> v;
  for (ULONG c = first; c <= last; ++c) v.push_back(c);
  return v;
}

// Every code is logged with the kind and severity the management program
// expects, and the 44 bytes carry its parameters.
TEST(EventLog, EachCodeWithItsKindAndSeverity) {
  struct Case {
    EventCode code;
    ULONG kind, severity;
  };
  const Case cases[] = {
      {kEvDiskLost, 1, 0},           {kEvDiskAttached, 1, 2},      {kEvWriteFailure, 1, 1},
      {kEvSmartThreshold, 1, 1},     {kEvTaskRetried, 2, 2},       {kEvDataError, 4, 1},
      {kEvTaskFailed, 1, 1},         {kEvUnrecoverable, 6, 0},     {kEvArrayOffline, 1, 0},
      {kEvArrayDegraded, 1, 1},      {kEvArrayCreated, 1, 2},      {kEvArrayDeleted, 1, 1},
      {kEvRebuildStarted, 2, 2},     {kEvRebuildStartedItself, 2, 2}, {kEvRebuildStopped, 2, 1},
      {kEvRebuildPaused, 2, 1},      {kEvRebuildResumed, 2, 2},    {kEvRebuildCompleted, 3, 2},
      {kEvRebuildAborted, 1, 0},     {kEvCheckStarted, 1, 2},      {kEvCheckStopped, 1, 2},
      {kEvCheckPaused, 1, 2},        {kEvCheckResumed, 1, 2},      {kEvCheckCompleted, 2, 2},
      {kEvCheckAborted, 1, 0},       {kEvOverTemperature, 3, 0},   {kEvFanTooSlow, 3, 0},
      {kEv12VoltOutOfRange, 3, 0},   {kEv5VoltOutOfRange, 3, 0},   {kEvCheckRefused, 2, 0},
      {kEvEnclosureRead, 0, 0},      {kEvProgress, 0, 0},
  };
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code.code);
    editAdapterConsole(e, 0).g_IsInformOS = 0;
    logEvent(e, 0, c.code, {11, 22, 33, 44, 55, 66});
    EXPECT_EQ(e.adapters[0].console.g_IsInformOS, 1);
    std::vector<UCHAR> out(kLogEventBytes);
    ASSERT_EQ(ReadEventLog(e, out.data(), 1, 0), 1u);
    EXPECT_EQ(readLe32(&out[0]), c.code.code);
    EXPECT_LE(readLe32(&out[4]), 0xFFFFu);  // the tick count's low word
    EXPECT_EQ(readLe32(&out[8]), 0u);
    EXPECT_EQ(readLe32(&out[12]), c.kind);
    EXPECT_EQ(readLe32(&out[16]), c.severity);
    for (unsigned i = 0; i < 6; ++i) EXPECT_EQ(readLe32(&out[20 + 4 * i]), 11u * (i + 1));
  }
}

// A controller keeps its 20 latest events, read or not; the other
// controller's log is its own.
TEST(EventLog, TheTwentyFirstEventOverwritesTheOldest) {
  HarnessOptions o;
  o.controllers = 2;
  DriverHarness h(o);
  h.start();
  Engine& e = h.engine();
  for (ULONG c = 1; c <= 21; ++c) logEvent(e, 0, code(c), {c});
  logEvent(e, 1, code(99), {});
  EXPECT_EQ(GetEventCount(e, 0), 20u);
  EXPECT_EQ(GetEventCount(e, 1), 1u);
  EXPECT_EQ(loggedCodes(e, 0), range(2, 21));
  EXPECT_EQ(readCodes(e, 20), range(2, 21));
  EXPECT_EQ(GetEventCount(e, 0), 0u);
  EXPECT_EQ(readCodes(e, 20, 1), std::vector<ULONG>{99});
}

// Reading a few at a time hands the records out oldest first and keeps the
// ring in its order, so that later events still overwrite the oldest
// records and never one that waits to be read.
TEST(EventLog, ReadingAFewAtATimeKeepsTheOrder) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  for (ULONG c = 1; c <= 3; ++c) logEvent(e, 0, code(c), {});
  EXPECT_EQ(readCodes(e, 1), std::vector<ULONG>{1});
  for (ULONG c = 4; c <= 20; ++c) logEvent(e, 0, code(c), {});
  EXPECT_EQ(GetEventCount(e, 0), 19u);
  EXPECT_EQ(readCodes(e, 2), (std::vector<ULONG>{2, 3}));
  EXPECT_EQ(readCodes(e, 30), range(4, 20));
  EXPECT_EQ(queueLength(e, kQueueLog, 0), 20u);
}

// ClearLogEvent drops what waits to be read; ClearErrorLog, at the engine's
// start, clears the marks and the records' first 12 bytes.
TEST(EventLog, Clearing) {
  DriverHarness h;
  h.start();
  Engine& e = h.engine();
  logEvent(e, 0, kEvDiskLost, {5});
  std::vector<UCHAR> out(kLogEventBytes);
  ASSERT_EQ(ReadEventLog(e, out.data(), 1, 0), 1u);  // read: kept as it is
  logEvent(e, 0, kEvArrayCreated, {2});
  ClearLogEvent(e, 0);
  EXPECT_EQ(GetEventCount(e, 0), 0u);
  bool readKept = false;
  for (POOL_HDR* p = queueHead(e, kQueueLog, 0); p; p = p->link) {
    const LOG_RECORD* r = recordOf<LOG_RECORD>(p);
    EXPECT_EQ(r->flags, 0);
    EXPECT_NE(readLe32(r->event), kEvArrayCreated.code) << "the unread record is zeroed";
    readKept = readKept || readLe32(r->event) == kEvDiskLost.code;
  }
  EXPECT_TRUE(readKept);
  logEvent(e, 0, kEvArrayDeleted, {3});
  ClearErrorLog(e, 0);
  EXPECT_EQ(GetEventCount(e, 0), 0u);
  for (POOL_HDR* p = queueHead(e, kQueueLog, 0); p; p = p->link) {
    const LOG_RECORD* r = recordOf<LOG_RECORD>(p);
    EXPECT_EQ(readLe32(r->event), 0u);
    if (readLe32(r->event + kEventKindOffset) == 1 && readLe32(r->event + kEventParameterOffset) == 3) return;
  }
  ADD_FAILURE() << "the kind and parameters stay";
}

}  // namespace
