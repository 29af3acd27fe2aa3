#include "raiddriver/engine/base/engine_settings.h"

#include <algorithm>

namespace kalvport {

void SetThreadNumber(Engine& e, ULONG threads) { e.entry.MAX_CONCURRENT_THREAD = std::min<ULONG>(threads, kMaxThreads); }
void SetAadpterNum(Engine& e, UCHAR count) { e.entry.g_TotalAdapterNum = count; }
void SetPseudoAry(Engine& e, UCHAR on) { e.entry.EnPseudoAry = on; }
void SetHotSpareStatus(Engine& e, UCHAR disabled) { e.entry.DisableHotSpare = disabled; }

BOOLEAN SetRebuildRate(Engine& e, ULONG rate) {
  if (rate > 2) return FALSE;
  e.chores.RebuildRate = rate;
  return TRUE;
}

ULONG GetRebuildRate(Engine& e) { return e.chores.RebuildRate; }

BOOLEAN SetSyncRate(Engine& e, UCHAR rate) {
  e.chores.SyncRate = rate;
  return TRUE;
}

ULONG GetSyncRate(Engine& e) { return e.chores.SyncRate; }

BOOLEAN SetExpConvRate(Engine& e, UCHAR rate) {
  e.chores.ConvExpanRate = rate;
  return TRUE;
}

ULONG GetExpConvRate(Engine& e) { return e.chores.ConvExpanRate; }

UCHAR GetHotSpareStaus(Engine& e) { return e.entry.DisableHotSpare; }

}  // namespace kalvport
