/*
 * Logs an event by reusing the oldest record of the controller's kQueueLog: logEvent takes it from
 * the top and fills kind and parameters, then SetErrorEvent stamps code, time and severity and
 * returns it to the bottom. The queue order is thus the age order.
 */
#include "raiddriver/engine/event_log.h"

#include <cstring>

#include "raiddriver/engine/queues.h"
#include "raiddriver/engine/sg_entry.h"
#include "raiddriver/engine/time_values.h"

namespace kalvport {

void SetErrorEvent(Engine& e, ULONG severity, LOG_RECORD* record, ULONG code, UCHAR controller) {
  if (controller >= kAdapters) return;
  e.adapters[controller].g_IsInformOS = 1;
  record->flags |= kLogNew;
  writeLe32(record->event + kEventCodeOffset, code);
  writeLe32(record->event + kEventTimeOffset, wGet55msecTicksSinceMidnight());
  writeLe32(record->event + kEventSeverityOffset, severity);
  PutToQ_Bottom(e, &record->hdr, kQueueLog, controller);
}

void logEvent(Engine& e, UCHAR controller, ULONG code, ULONG kind, ULONG severity,
              std::initializer_list<ULONG> parameters) {
  if (controller >= kAdapters) return;
  POOL_HDR* h = p_GetFromQ_Top(e, kQueueLog, controller);
  if (!h) return;  // the engine of this controller has not started
  LOG_RECORD* record = recordOf<LOG_RECORD>(h);
  writeLe32(record->event + kEventKindOffset, kind);
  std::size_t at = kEventParameterOffset;
  // Six parameters fit in the 44 bytes, at offsets 20 to 40; further ones are dropped.
  for (ULONG p : parameters) {
    if (at + 4 > kLogEventBytes) break;
    writeLe32(record->event + at, p);
    at += 4;
  }
  // The record still holds its last event, so unused parameter places are zeroed.
  for (; at + 4 <= kLogEventBytes; at += 4) writeLe32(record->event + at, 0);
  SetErrorEvent(e, severity, record, code, controller);
}

}  // namespace kalvport
