/*
 * Keeps a process-wide table of property pages and lets a sheet turn them into dialogs. Creating a
 * page copies the caller's record into the table and returns a token as the handle, which later
 * calls look up and do not dereference. A sheet gathers handles, asks each page's callback before
 * making its dialog, and on closing destroys the dialogs first and the pages second. One mutex
 * guards the table and is released before a page callback runs.
 */
#include "platform/win/property_sheet.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/win/dialog.h"
#include "platform/win/errors.h"
#include "platform/win/window_api.h"

namespace platform::win {

namespace {

struct Pages {
  std::mutex mutex;
  std::map<std::uintptr_t, std::unique_ptr<PROPSHEETPAGEA>> live;
  // The first page gets 0x7000, the next 0x7004. A number is not handed out again when its page
  // goes, so an old handle finds nothing instead of a newer page.
  std::uintptr_t next = 0x7000;
};

Pages& pages() {
  // Allocated once and not deleted, so the table still exists for code that runs during static
  // destruction.
  static Pages* p = new Pages;
  return *p;
}

// The lock ends with the lookup, so the pointer is good only until the page is destroyed.
PROPSHEETPAGEA* recordOf(HPROPSHEETPAGE page) {
  Pages& all = pages();
  std::lock_guard lock(all.mutex);
  auto it = all.live.find(reinterpret_cast<std::uintptr_t>(page));
  return it == all.live.end() ? nullptr : it->second.get();
}

// What the page's callback answers to `message`; 1 for a page without one.
UINT callBack(PROPSHEETPAGEA* record, UINT message) {
  if (!(record->dwFlags & PSP_USECALLBACK) || !record->pfnCallback) return 1;
  return record->pfnCallback(nullptr, message, record);
}

bool knownVersion(DWORD size) {
  return size == PROPSHEETPAGEA_V1_SIZE || size == PROPSHEETPAGEA_V2_SIZE || size == PROPSHEETPAGEA_V3_SIZE ||
         size == PROPSHEETPAGEA_V4_SIZE;
}

}  // namespace

HPROPSHEETPAGE createPropertySheetPageA(const PROPSHEETPAGEA* page) {
  if (!page || !knownVersion(page->dwSize) || (page->dwFlags & PSP_DLGINDIRECT) || page->pszTemplate == 0) {
    setLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto copy = std::make_unique<PROPSHEETPAGEA>(*page);
  // Taken before the move below empties `copy`; the record itself stays at this address.
  PROPSHEETPAGEA* record = copy.get();
  HPROPSHEETPAGE handle;
  {
    Pages& all = pages();
    std::lock_guard lock(all.mutex);
    std::uintptr_t token = all.next;
    all.next += 4;
    all.live.emplace(token, std::move(copy));
    handle = reinterpret_cast<HPROPSHEETPAGE>(token);
  }
  // Called with the mutex free: it is not recursive, so a callback that asked for a page would
  // otherwise deadlock.
  callBack(record, PSPCB_ADDREF);
  return handle;
}

BOOL destroyPropertySheetPage(HPROPSHEETPAGE page) {
  std::unique_ptr<PROPSHEETPAGEA> record;
  {
    Pages& all = pages();
    std::lock_guard lock(all.mutex);
    auto it = all.live.find(reinterpret_cast<std::uintptr_t>(page));
    if (it == all.live.end()) {
      setLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    // Out of the table but still alive: the callback can read the record, while a second destroy
    // already fails with ERROR_INVALID_HANDLE.
    record = std::move(it->second);
    all.live.erase(it);
  }
  callBack(record.get(), PSPCB_RELEASE);
  return TRUE;
}

std::size_t livePropertySheetPages() {
  Pages& all = pages();
  std::lock_guard lock(all.mutex);
  return all.live.size();
}

const PROPSHEETPAGEA* propertySheetPageRecord(HPROPSHEETPAGE page) { return recordOf(page); }

PropertySheet::~PropertySheet() { close(); }

BOOL PropertySheet::addPageRoutine(HPROPSHEETPAGE page, LPARAM data) {
  auto* sheet = reinterpret_cast<PropertySheet*>(static_cast<std::uintptr_t>(data));
  return sheet && sheet->addPage(page) ? TRUE : FALSE;
}

bool PropertySheet::addPage(HPROPSHEETPAGE page) {
  if (!recordOf(page) || pages_.size() >= maxPages_) return false;
  pages_.push_back(page);
  return true;
}

std::vector<HWND> PropertySheet::create(HWND parent) {
  for (HPROPSHEETPAGE page : pages_) {
    PROPSHEETPAGEA* record = recordOf(page);
    // The page may have been destroyed since it was added.
    if (!record) continue;
    if (callBack(record, PSPCB_CREATE) == 0) continue;
    HWND dialog = createDialogParam(record->hInstance, record->pszTemplate, parent, record->pfnDlgProc,
                                    static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(record)));
    if (dialog) dialogs_.push_back(dialog);
  }
  return dialogs_;
}

bool PropertySheet::hasHelp() const {
  for (HPROPSHEETPAGE page : pages_) {
    if (const PROPSHEETPAGEA* r = recordOf(page); r && (r->dwFlags & PSP_HASHELP)) return true;
  }
  return false;
}

void PropertySheet::close() {
  // The dialogs were given the record's address as their parameter, so they go before the records
  // are freed. With both lists cleared, a second close() does nothing.
  for (HWND d : dialogs_) destroyWindow(d);
  dialogs_.clear();
  for (HPROPSHEETPAGE page : pages_) destroyPropertySheetPage(page);
  pages_.clear();
}

}  // namespace platform::win
