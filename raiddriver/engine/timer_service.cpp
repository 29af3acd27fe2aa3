/*
 * Each timer call makes one pass for one adapter, taking a fixed number of ticks off that
 * adapter's countdowns and running what falls due. SubmitTimer and camTimer only store a count and
 * what to run; the pass does the rest, handing a due engine event to TimerReturn for dispatch by
 * type and calling a due controller routine directly. The pass ends by waking the management
 * program if anything has set the adapter's EventHappen flag.
 */
#include "raiddriver/engine/timer_service.h"

#include "raiddriver/engine/events.h"
#include "raiddriver/engine/pending_calls.h"

namespace kalvport {

void TimerServiceRoutine(PVOID deviceExtension) {
  TimerService(currentEngine(), static_cast<HW_DEVICE_EXTENSION*>(deviceExtension));
}

void TimerService(Engine& e, HW_DEVICE_EXTENSION* ext) {
  UCHAR a = UCHAR(ext->AdapterNumber);
  // The chain of passes lives on this request: once g_AdapterStarted is clear, the current pass
  // still finishes but no other follows.
  if (e.g_AdapterStarted) ScsiPortNotification(RequestTimerCall, ext, &TimerServiceRoutine, kTimerMicroseconds);

  // The engine's armed event.
  e.hTicksTillEvent[a] = SHORT(e.hTicksTillEvent[a] - SHORT(kTicksPerPass));
  if (e.hTicksTillEvent[a] <= 0) {
    // With no event armed the count is held at 0, so idle passes cannot drive the SHORT ever
    // further below zero.
    e.hTicksTillEvent[a] = 0;
    ENGINE_EVENT* event = e.g_pCurrentEvent[a];
    // Emptied before the handler runs, so an event submitted from the handler is not wiped out
    // afterwards.
    e.g_pCurrentEvent[a] = nullptr;
    if (event) TimerReturn(e, event);
  }

  // The controller layer's timers. A routine is cleared before it runs, so
  // that it may arm itself again.
  for (unsigned i = 0; i < e.delaytimer[a].size(); ++i) {
    ULONG& count = e.delaytimer[a][i];
    if (!count) continue;
    // A remainder shorter than a pass becomes 0 instead of wrapping the unsigned count.
    count = count < kTicksPerPass ? 0 : count - kTicksPerPass;
    if (count == 0 && e.delayfun[a][i]) {
      CamRoutine routine = e.delayfun[a][i];
      e.delayfun[a][i] = CamRoutine{};
      routine();
    }
  }

  // Enclosures: the first check after 60 passes, then every 30.
  if (--e.SwapNumCount[a] == 0) {
    CheckEnclosureStatus(e, a);
    e.SwapNumCount[a] = 30;
  }

  // Progress of a running rebuild, check or conversion, every 30 passes.
  bool due = false;
  if (e.Device_Rebuild[a] && --e.RebuildNumCount[a] == 0) due = true;
  // Once one count is due the later ones are not decremented, which costs nothing since all three
  // restart at 30 together.
  if (!due && e.Device_Sync[a] && --e.SyncNumCount[a] == 0) due = true;
  if (!due && e.Device_ConExp[a] && --e.ConExpNumCount[a] == 0) due = true;
  if (due) {
    e.EventHappen[a] = 1;
    SetPercentEvent(e, a);
    e.RebuildNumCount[a] = e.SyncNumCount[a] = e.ConExpNumCount[a] = 30;
  }

  // Wake the management program: its deferred call before its event.
  if (e.g_Dpc && e.EventHappen[a]) {
    KeInsertQueueDpc(e.g_Dpc, &e.g_EventID, nullptr);
    // The flag is cleared only when a wake-up goes out; with neither a deferred call nor an event
    // registered it stays set for a later pass.
    e.EventHappen[a] = 0;
  } else if (e.fast_event && e.EventHappen[a]) {
    KeSetEvent(e.fast_event, 0, FALSE);
    e.EventHappen[a] = 0;
  }
}

void SubmitTimer(Engine& e, ENGINE_EVENT* event) {
  if (!event || event->controller >= kAdapters) return;
  // An adapter has one slot, so a new event replaces the one still waiting.
  e.hTicksTillEvent[event->controller] = SHORT(event->ticks);
  e.g_pCurrentEvent[event->controller] = event;
}

void TimerReturn(Engine& e, ENGINE_EVENT* event) {
  blRemoveEvent(e, event);
  event->hdr.link = nullptr;
  // A type beyond the table, or one without a handler, ends here with no call.
  if (event->type < e.blBusybodies.size() && e.blBusybodies[event->type]) e.blBusybodies[event->type](e, event);
}

// Nonzero ticks arm the first free slot; zero ticks cancel the first armed slot holding the same
// routine.
CamRoutine camTimer(Engine& e, UCHAR adapter, ULONG ticks, CamRoutine routine) {
  if (adapter >= kAdapters) return routine;
  auto& counts = e.delaytimer[adapter];
  auto& routines = e.delayfun[adapter];
  for (unsigned i = 0; i < counts.size(); ++i) {
    if (ticks) {
      if (counts[i]) continue;
      counts[i] = ticks;
      routines[i] = routine;
      return routine;
    }
    if (counts[i] && routines[i] == routine) {
      counts[i] = 0;
      routines[i] = CamRoutine{};
      return routine;
    }
  }
  return routine;
}

CamRoutine Engine::camTimer(UCHAR adapter, ULONG ticks, CamRoutine routine) {
  return kalvport::camTimer(*this, adapter, ticks, routine);
}

}  // namespace kalvport
