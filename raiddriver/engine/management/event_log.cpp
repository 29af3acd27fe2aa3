#include "raiddriver/engine/management/event_log.h"

#include <cstring>

#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/base/sg_entry.h"
#include "raiddriver/engine/base/time_values.h"
#include "raiddriver/engine/management/console_edit.h"

namespace kalvport {

namespace {

// Visits every record of the controller's log from the oldest, moving each
// to the newest end as it goes. The whole ring is always walked, so that
// it comes out in the order it went in: a walk that stopped early would put
// the unvisited (newer) records in front of the visited ones, and the next
// event would then overwrite a record that is not the oldest.
template <typename Visit>
void walkLog(Engine& e, UCHAR controller, Visit visit) {
  if (controller >= kAdapters) return;
  unsigned n = queueLength(e, kQueueLog, controller);
  for (unsigned i = 0; i < n; ++i) {
    POOL_HDR* h = p_GetFromQ_Top(e, kQueueLog, controller);
    if (!h) return;
    visit(*recordOf<LOG_RECORD>(h));
    PutToQ_Bottom(e, h, kQueueLog, controller);
  }
}

}  // namespace

void SetErrorEvent(Engine& e, ULONG severity, LOG_RECORD* record, ULONG code, UCHAR controller) {
  if (controller >= kAdapters) return;
  editAdapterConsole(e, controller).g_IsInformOS = 1;
  record->flags |= kLogNew;
  writeLe32(record->event + kEventCodeOffset, code);
  writeLe32(record->event + kEventTimeOffset, wGet55msecTicksSinceMidnight());
  writeLe32(record->event + kEventSeverityOffset, severity);
  PutToQ_Bottom(e, &record->hdr, kQueueLog, controller);
}

void logEvent(Engine& e, UCHAR controller, const EventCode& code, std::initializer_list<ULONG> parameters) {
  if (controller >= kAdapters) return;
  POOL_HDR* h = p_GetFromQ_Top(e, kQueueLog, controller);
  if (!h) return;  // the engine of this controller has not started
  LOG_RECORD* record = recordOf<LOG_RECORD>(h);
  writeLe32(record->event + kEventReservedOffset, 0);
  writeLe32(record->event + kEventKindOffset, code.kind);
  std::size_t at = kEventParameterOffset;
  for (ULONG p : parameters) {
    if (at + 4 > kLogEventBytes) break;
    writeLe32(record->event + at, p);
    at += 4;
  }
  for (; at + 4 <= kLogEventBytes; at += 4) writeLe32(record->event + at, 0);
  SetErrorEvent(e, code.severity, record, code.code, controller);
}

ULONG GetEventCount(Engine& e, UCHAR controller) {
  ULONG n = 0;
  walkLog(e, controller, [&n](LOG_RECORD& r) { n += (r.flags & kLogNew) ? 1 : 0; });
  return n;
}

ULONG ReadEventLog(Engine& e, PUCHAR destination, ULONG count, UCHAR controller) {
  ULONG copied = 0;
  walkLog(e, controller, [&](LOG_RECORD& r) {
    if (!(r.flags & kLogNew) || copied >= count || !destination) return;
    std::memcpy(destination + std::size_t(copied) * kLogEventBytes, r.event, kLogEventBytes);
    r.flags &= UCHAR(~kLogNew);
    ++copied;
  });
  return copied;
}

void ClearLogEvent(Engine& e, UCHAR controller) {
  walkLog(e, controller, [](LOG_RECORD& r) {
    if (r.flags & kLogNew) std::memset(r.event, 0, kLogEventBytes);
    r.flags = 0;
  });
}

void ClearErrorLog(Engine& e, UCHAR controller) {
  walkLog(e, controller, [](LOG_RECORD& r) {
    r.flags = 0;
    std::memset(r.event, 0, 12);
  });
}

}  // namespace kalvport
