/*
 * Stores the engine's start-up and rate settings in the Engine object and reads them back; the
 * setters act on nothing else.
 */
#include "raiddriver/engine/engine_settings.h"

#include <algorithm>

namespace kalvport {

// A larger number is cut to kMaxThreads without any report.
void SetThreadNumber(Engine& e, ULONG threads) { e.MAX_CONCURRENT_THREAD = std::min<ULONG>(threads, kMaxThreads); }
void SetAadpterNum(Engine& e, UCHAR count) { e.g_TotalAdapterNum = count; }
void SetPseudoAry(Engine& e, UCHAR on) { e.EnPseudoAry = on; }
void SetHotSpareStatus(Engine& e, UCHAR disabled) { e.DisableHotSpare = disabled; }

BOOLEAN SetRebuildRate(Engine& e, ULONG rate) {
  // Rates 0 to 2 are accepted; 3 or more returns FALSE and keeps the old rate.
  if (rate > 2) return FALSE;
  e.RebuildRate = rate;
  return TRUE;
}

ULONG GetRebuildRate(Engine& e) { return e.RebuildRate; }

BOOLEAN SetSyncRate(Engine& e, UCHAR rate) {
  e.SyncRate = rate;
  return TRUE;
}

ULONG GetSyncRate(Engine& e) { return e.SyncRate; }

BOOLEAN SetExpConvRate(Engine& e, UCHAR rate) {
  e.ConvExpanRate = rate;
  return TRUE;
}

ULONG GetExpConvRate(Engine& e) { return e.ConvExpanRate; }

UCHAR GetHotSpareStaus(Engine& e) { return e.DisableHotSpare; }

}  // namespace kalvport
