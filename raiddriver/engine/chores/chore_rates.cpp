/*
 * Keeps the three chore rates in the engine's one shared chore record, written through editChores
 * and read back unchanged. A rebuild rate above 2 is refused before the write, so the old one
 * stands.
 */
#include "raiddriver/engine/chores/chore_rates.h"

#include "raiddriver/engine/chores/chore_state_edit.h"

namespace kalvport {

BOOLEAN SetRebuildRate(Engine& e, ULONG rate) {
  if (rate > 2) return FALSE;
  editChores(e).RebuildRate = rate;
  return TRUE;
}

ULONG GetRebuildRate(Engine& e) { return e.chores.RebuildRate; }

BOOLEAN SetSyncRate(Engine& e, UCHAR rate) {
  editChores(e).SyncRate = rate;
  return TRUE;
}

ULONG GetSyncRate(Engine& e) { return e.chores.SyncRate; }

BOOLEAN SetExpConvRate(Engine& e, UCHAR rate) {
  editChores(e).ConvExpanRate = rate;
  return TRUE;
}

ULONG GetExpConvRate(Engine& e) { return e.chores.ConvExpanRate; }

}  // namespace kalvport
