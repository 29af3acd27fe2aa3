/*
 * Keeps a list of timed events for each controller, ordered by remaining ticks, with the timer
 * armed for the head alone. p_evGenerateEvent takes an event from the pool without listing it,
 * SubmitEvent links it in, and blRemoveEvent unlinks it. blEventReturn gives it back to the pool
 * but does not unlink it, so it must be off the list by then. Chore events are also registered by
 * array, which is how liveMaintenanceEvent finds them.
 */
#include "raiddriver/engine/chores/events.h"

#include "raiddriver/engine/chores/chore_scan.h"
#include "raiddriver/engine/base/chores.h"
#include "raiddriver/engine/management/console_ring.h"
#include "raiddriver/engine/base/queues.h"
#include "raiddriver/engine/requests/request_core.h"
#include "raiddriver/engine/requests/task_completion.h"
#include "raiddriver/engine/adapter/timer_service.h"
#include "raiddriver/engine/chores/write_marks.h"
#include "raiddriver/engine/chores/chores_edit.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

namespace kalvport {

namespace {

ENGINE_EVENT* nextEvent(ENGINE_EVENT* ev) { return ev->hdr.link ? recordOf<ENGINE_EVENT>(ev->hdr.link) : nullptr; }

bool isChore(UCHAR type) {
  return type == kEventRebuild || type == kEventCheck || type == kEventConversion || type == kEventClear;
}

}  // namespace

ENGINE_EVENT* p_evGenerateEvent(Engine& e, UCHAR array, UCHAR member, UCHAR disk, UCHAR type, USHORT ticks,
                                UCHAR controller) {
  if (controller >= kAdapters) return nullptr;
  POOL_HDR* h = p_GetFromQ_Top(e, kQueueEvents, controller);
  if (!h) return nullptr;
  ENGINE_EVENT* ev = recordOf<ENGINE_EVENT>(h);
  *ev = ENGINE_EVENT{};
  // The reset above wiped the pool header too, so its marker has to be put back.
  ev->hdr.marker = kPoolMarker;
  ev->flags = kEventInUse;
  ev->type = type;
  ev->controller = controller;
  // `ticks` is reduced while the event is listed; `period` keeps the full interval so that a
  // repeating event can be set again.
  ev->ticks = ev->period = ticks;
  ev->position = 0;
  ev->limit = 0xFFFFFFFF;
  ev->array = array;
  ev->member = member;
  ev->disk = disk;
  // A new chore replaces whatever the array had registered, the resume marker included.
  if (isChore(type) && array < editChores(e).p_evMaintenanceEvent.size()) editChores(e).p_evMaintenanceEvent[array] = ev;
  if (type == kEventRebuild) editAdapterChores(e, controller).blChoresToDo &= UCHAR(~0x08);
  return ev;
}

ENGINE_EVENT* liveMaintenanceEvent(Engine& e, UCHAR array) {
  if (array >= e.chores.p_evMaintenanceEvent.size()) return nullptr;
  ENGINE_EVENT* ev = e.chores.p_evMaintenanceEvent[array];
  // The marker is a placeholder and not an event, so callers must never get it to dereference.
  return ev == Engine::maintenanceMarker() ? nullptr : ev;
}

void SubmitEvent(Engine& e, ENGINE_EVENT* ev) {
  if (!ev || ev->controller >= kAdapters) return;
  UCHAR a = ev->controller;
  // A reference, so that assigning `head` below changes the controller's list itself.
  ENGINE_EVENT*& head = editAdapterChores(e, a).p_evFirstEvent;
  ev->hdr.link = nullptr;
  if (head) {
    // What has passed of the head's time passed for every listed event.
    LONG passed = LONG(head->ticks) - e.adapters[a].timerPass.hTicksTillEvent;
    if (passed > 0) {
      // Brings the list up to the present so that the new event's ticks compare with it. With 10
      // ticks at the head and 4 left on the timer, 6 have passed: the head becomes 4 and an event
      // at 36 becomes 30. Events that would go below zero stop at 0.
      for (ENGINE_EVENT* r = head; r; r = nextEvent(r)) r->ticks = r->ticks > passed ? USHORT(r->ticks - passed) : 0;
    }
  }
  // Before the first event with more ticks: ties go behind.
  ENGINE_EVENT* previous = nullptr;
  ENGINE_EVENT* r = head;
  while (r && r->ticks <= ev->ticks) {
    previous = r;
    r = nextEvent(r);
  }
  ev->hdr.link = r ? &r->hdr : nullptr;
  if (previous) previous->hdr.link = &ev->hdr;
  else head = ev;
  // When the new event goes in further back and the timer is still running, its countdown already
  // matches the head and is left alone.
  if (head == ev || e.adapters[a].timerPass.hTicksTillEvent == 0) SubmitTimer(e, head);
}

void blRemoveEvent(Engine& e, ENGINE_EVENT* ev) {
  if (!ev) return;
  UCHAR a = ev->controller < kAdapters ? ev->controller : 0;
  if (e.adapters[a].chores.p_evFirstEvent == ev) {
    ENGINE_EVENT* head = nextEvent(ev);
    editAdapterChores(e, a).p_evFirstEvent = head;
    // The removed head's ticks count as passed for the rest: with 5 at the head, an event at 12
    // goes to 7, and one also at 5 goes to 1, the least given here.
    for (ENGINE_EVENT* r = head; r; r = nextEvent(r)) r->ticks = r->ticks > ev->ticks ? USHORT(r->ticks - ev->ticks) : 1;
    disarmTimerOf(e, ev);
    SubmitTimer(e, head);
  } else {
    // Each event holds its whole remaining time, not the gap to its predecessor, so unlinking from
    // the middle needs no change to the others.
    for (ENGINE_EVENT* r = e.adapters[a].chores.p_evFirstEvent; r; r = nextEvent(r)) {
      if (r->hdr.link == &ev->hdr) {
        r->hdr.link = ev->hdr.link;
        break;
      }
    }
  }
  ev->hdr.link = nullptr;
}

BOOLEAN blEventReturn(Engine& e, ENGINE_EVENT* ev) {
  if (!ev) return TRUE;
  UCHAR a = ev->controller < kAdapters ? ev->controller : 0;
  // The registration is cleared only while it still names this event, so returning an old chore
  // cannot drop a newer one of the same array.
  if (isChore(ev->type) && ev->array < e.chores.p_evMaintenanceEvent.size() && e.chores.p_evMaintenanceEvent[ev->array] == ev)
    editChores(e).p_evMaintenanceEvent[ev->array] = nullptr;
  ev->flags = 0;
  PutToQ_Top(e, &ev->hdr, kQueueEvents, a);
  return TRUE;
}

BOOLEAN blSecTick(Engine& e, ENGINE_EVENT* ev) {
  UCHAR a = ev->controller < kAdapters ? ev->controller : 0;
  if (e.adapters[a].chores.blChoresToDo) blGetSomebodyElseToDoIt(e, a);
  CheckForStuckedDtask1(e, a);
  CheckForStuckedREQ1(e, a);
  quietWrites(e, a);
  editChores(e).wSecTick = USHORT(e.chores.wSecTick + 2);
  // The event must be off the list on entry, because it is submitted again here with its full
  // period.
  ev->ticks = ev->period;
  SubmitEvent(e, ev);
  informConsoleOfLoggedErrors(e, a);
  return TRUE;
}

void CheckForStuckedDtask1(Engine& e, UCHAR a) {
  if (a >= kAdapters) return;
  for (UCHAR ch = UCHAR(a * 4); ch < a * 4 + 4; ++ch) {
    // Controller 1, for example, has channels 4 to 7. Checking for a queue head first means the
    // dequeue below has a task to take, and each idle channel gets one task per call.
    if ((channelFlag(e, ch) & kChannelBusy) || !queueHead(e, channelQueue(ch), a)) continue;
    issueTask(e, recordOf<DISK_TASK>(p_GetFromQ_Top(e, channelQueue(ch), a)));
  }
}

}  // namespace kalvport
