/*
 * Runs each adapter's software timers from one port driver timer that requests itself again on
 * every pass. One engine event per adapter is armed by SubmitTimer and run by TimerReturn; a table
 * of controller routines is armed and cancelled by camTimer. Both live in the adapter's timerPass
 * and are taken out before they run, so that what they call can arm the timer anew. Time is
 * counted in whole passes, so a wait of 40 ticks ends on the second pass, not after 40 ticks.
 */
#include "raiddriver/engine/adapter/timer_service.h"

#include "raiddriver/engine/requests/buffer_cache.h"
#include "raiddriver/engine/management/console_ring.h"
#include "raiddriver/engine/management/enclosure_check.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/configuration/hot_plug.h"
#include "raiddriver/engine/adapter/adapter_edit.h"

namespace kalvport {

// The port driver passes only the device extension, so the engine has to come from currentEngine.
void TimerServiceRoutine(PVOID deviceExtension) {
  TimerService(currentEngine(), static_cast<HW_DEVICE_EXTENSION*>(deviceExtension));
}

void TimerService(Engine& e, HW_DEVICE_EXTENSION* ext) {
  UCHAR a = UCHAR(ext->AdapterNumber);
  if (e.writeBack.BUF_CACHE) PbmTimer(e);
  // The next pass is requested only while the adapters are started; once that flag is clear, this
  // pass is the last of its chain.
  if (e.entry.g_AdapterStarted) ScsiPortNotification(RequestTimerCall, ext, &TimerServiceRoutine, kTimerMicroseconds);

  // The engine's armed event.
  editTimerPass(e, a).hTicksTillEvent = SHORT(e.adapters[a].timerPass.hTicksTillEvent - SHORT(kTicksPerPass));
  // The count drops on every pass, even with no event armed, so it is held at 0 to keep the SHORT
  // from running ever further below zero. With 40 ticks it is 4 after one pass and -32 after the
  // next, when the event runs.
  if (e.adapters[a].timerPass.hTicksTillEvent <= 0) {
    editTimerPass(e, a).hTicksTillEvent = 0;
    ENGINE_EVENT* event = e.adapters[a].timerPass.g_pCurrentEvent;
    editTimerPass(e, a).g_pCurrentEvent = nullptr;
    if (event) TimerReturn(e, event);
  }

  // The controller layer's timers. A routine is cleared before it runs, so
  // that it may arm itself again.
  for (unsigned i = 0; i < e.adapters[a].timerPass.delaytimer.size(); ++i) {
    ULONG& count = editTimerPass(e, a).delaytimer[i];
    if (!count) continue;
    // The count is unsigned, so a remainder below one pass is set to 0 instead of wrapping: 20
    // goes to 0 at once, 40 to 4 and then to 0. A count of 0 also marks the slot as free for
    // camTimer.
    count = count < kTicksPerPass ? 0 : count - kTicksPerPass;
    if (count == 0 && editTimerPass(e, a).delayfun[i]) {
      CamRoutine routine = e.adapters[a].timerPass.delayfun[i];
      editTimerPass(e, a).delayfun[i] = CamRoutine{};
      routine();
    }
  }

  // Drives that came or went without a request to tell of it.
  CheckDriveChanges(e, a);

  // Enclosures: the first check after 60 passes, then every 30.
  if (--editTimerPass(e, a).SwapNumCount == 0) {
    CheckEnclosureStatus(e, a);
    editTimerPass(e, a).SwapNumCount = 30;
  }

  // Progress of a running rebuild, check or conversion, every 30 passes.
  bool due = false;
  // A counter moves only while its own chore runs. Once one is due, the later ones are not counted
  // in this pass, and all three restart together at 30, so one report serves them all.
  if (e.adapters[a].console.Device_Rebuild && --editTimerPass(e, a).RebuildNumCount == 0) due = true;
  if (!due && e.adapters[a].console.Device_Sync && --editTimerPass(e, a).SyncNumCount == 0) due = true;
  if (!due && e.adapters[a].console.Device_ConExp && --editTimerPass(e, a).ConExpNumCount == 0) due = true;
  if (due) {
    wakeConsoleAtNextPass(e, a);
    SetPercentEvent(e, a);
    editTimerPass(e, a).RebuildNumCount = editTimerPass(e, a).SyncNumCount = editTimerPass(e, a).ConExpNumCount = 30;
  }

  // Wake the management program: its deferred call before its event.
  if (e.console.g_Dpc && e.adapters[a].console.EventHappen) {
    queueConsoleDpc(e);
    consoleWoken(e, a);
  } else if (e.console.fast_event && e.adapters[a].console.EventHappen) {
    KeSetEvent(e.console.fast_event, 0, FALSE);
    consoleWoken(e, a);
  }
}

// There is one slot per adapter, so a new event replaces the count and the event armed before it.
void SubmitTimer(Engine& e, ENGINE_EVENT* event) {
  if (!event || event->controller >= kAdapters) return;
  editTimerPass(e, event->controller).hTicksTillEvent = SHORT(event->ticks);
  editTimerPass(e, event->controller).g_pCurrentEvent = event;
}

// Clears the slot only if it holds this very event, so another armed event is left alone. The
// count runs on, and reaching zero with an empty slot does nothing.
void disarmTimerOf(Engine& e, ENGINE_EVENT* event) {
  UCHAR a = event->controller < kAdapters ? event->controller : 0;
  if (e.adapters[a].timerPass.g_pCurrentEvent == event) editTimerPass(e, a).g_pCurrentEvent = nullptr;
}

// The event leaves its list and loses its link before the chore gets it. A type without a
// registered chore is just removed.
void TimerReturn(Engine& e, ENGINE_EVENT* event) {
  blRemoveEvent(e, event);
  event->hdr.link = nullptr;
  if (event->type < e.chores.blBusybodies.size() && e.chores.blBusybodies[event->type]) e.chores.blBusybodies[event->type](e, event);
}

// Nonzero ticks arm the first free slot; zero ticks cancel the first running slot that holds the
// same routine. The routine itself is returned and serves as the timer's ID, which the XOR engine
// later passes back to cancel.
CamRoutine camTimer(Engine& e, UCHAR adapter, ULONG ticks, CamRoutine routine) {
  if (adapter >= kAdapters) return routine;
  auto& counts = editTimerPass(e, adapter).delaytimer;
  auto& routines = editTimerPass(e, adapter).delayfun;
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
