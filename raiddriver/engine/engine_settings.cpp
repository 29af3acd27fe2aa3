#include "raiddriver/engine/engine_settings.h"

#include <algorithm>

namespace kalvport {

void SetThreadNumber(Engine& e, ULONG threads) { e.MAX_CONCURRENT_THREAD = std::min<ULONG>(threads, kMaxThreads); }
void SetAadpterNum(Engine& e, UCHAR count) { e.g_TotalAdapterNum = count; }
void SetPseudoAry(Engine& e, UCHAR on) { e.EnPseudoAry = on; }
void SetHotSpareStatus(Engine& e, UCHAR disabled) { e.DisableHotSpare = disabled; }

BOOLEAN SetRebuildRate(Engine& e, ULONG rate) {
  if (rate > 2) return FALSE;
  e.RebuildRate = rate;
  return TRUE;
}

}  // namespace kalvport
