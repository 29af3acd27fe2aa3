/*
 * Stores the settings in driver entry's record through editEntry, the record's write access;
 * reading goes through the const view.
 */
#include "raiddriver/engine/base/engine_settings.h"
#include "raiddriver/engine/base/driver_entry_edit.h"

#include <algorithm>

namespace kalvport {

void SetThreadNumber(Engine& e, ULONG threads) {
  // A larger count is cut to kMaxThreads silently; zero is stored as it is.
  editEntry(e).MAX_CONCURRENT_THREAD = std::min<ULONG>(threads, kMaxThreads);
}
void SetAadpterNum(Engine& e, UCHAR count) { editEntry(e).g_TotalAdapterNum = count; }
void SetPseudoAry(Engine& e, UCHAR on) { editEntry(e).EnPseudoAry = on; }
void SetHotSpareStatus(Engine& e, UCHAR disabled) { editEntry(e).DisableHotSpare = disabled; }

UCHAR GetHotSpareStaus(Engine& e) { return e.entry.DisableHotSpare; }

}  // namespace kalvport
