// Property sheets as the device installer's property-page providers use
// them: the page record, its creation and destruction, the add-page routine
// a provider hands its pages to, and the sheet that creates the pages'
// dialogs and releases the pages when it closes.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/win/window_types.h"

namespace platform::win {

struct PROPSHEETPAGEA;
using LPFNPSPCALLBACKA = UINT (*)(HWND, UINT, PROPSHEETPAGEA*);

// The page record, version 2. On the 32-bit system it is 48 bytes, and a
// provider sets dwSize to that; here dwSize names the version.
struct PROPSHEETPAGEA {
  DWORD dwSize = 0;
  DWORD dwFlags = 0;
  HINSTANCE hInstance = nullptr;
  ResourceId pszTemplate = 0;  // the dialog template, by number
  const void* hIcon = nullptr;
  const char* pszTitle = nullptr;
  DLGPROC pfnDlgProc = nullptr;
  LPARAM lParam = 0;
  LPFNPSPCALLBACKA pfnCallback = nullptr;
  UINT* pcRefParent = nullptr;
  const char* pszHeaderTitle = nullptr;
  const char* pszHeaderSubTitle = nullptr;
};
inline constexpr DWORD PROPSHEETPAGEA_V1_SIZE = 40;
inline constexpr DWORD PROPSHEETPAGEA_V2_SIZE = 48;
inline constexpr DWORD PROPSHEETPAGEA_V3_SIZE = 52;
inline constexpr DWORD PROPSHEETPAGEA_V4_SIZE = 56;

inline constexpr DWORD PSP_DEFAULT = 0x0000;
inline constexpr DWORD PSP_DLGINDIRECT = 0x0001;
inline constexpr DWORD PSP_USETITLE = 0x0008;
inline constexpr DWORD PSP_HASHELP = 0x0020;
inline constexpr DWORD PSP_USECALLBACK = 0x0080;

inline constexpr UINT PSPCB_ADDREF = 0;
inline constexpr UINT PSPCB_RELEASE = 1;
inline constexpr UINT PSPCB_CREATE = 2;

struct PropSheetPageTag;
using HPROPSHEETPAGE = PropSheetPageTag*;
using LPFNADDPROPSHEETPAGE = BOOL (*)(HPROPSHEETPAGE, LPARAM);

// CreatePropertySheetPageA: copies the record; with PSP_USECALLBACK the
// callback hears PSPCB_ADDREF. Null for a null record, an unknown version, a
// template-less page or a page whose template is passed in memory.
HPROPSHEETPAGE createPropertySheetPageA(const PROPSHEETPAGEA* page);
// DestroyPropertySheetPage: the callback hears PSPCB_RELEASE.
BOOL destroyPropertySheetPage(HPROPSHEETPAGE page);
// Pages created and not yet destroyed, in this process.
std::size_t livePropertySheetPages();
// The record a page was made from (null for no such page).
const PROPSHEETPAGEA* propertySheetPageRecord(HPROPSHEETPAGE page);

// The device installer's request for property pages.
struct DevInfoSetTag;
using HDEVINFO = DevInfoSetTag*;
struct SP_DEVINFO_DATA {
  DWORD cbSize = sizeof(SP_DEVINFO_DATA);
  BYTE ClassGuid[16] = {};
  DWORD DevInst = 0;
  std::uintptr_t Reserved = 0;
};
struct SP_PROPSHEETPAGE_REQUEST {
  DWORD cbSize = sizeof(SP_PROPSHEETPAGE_REQUEST);
  DWORD PageRequested = 0;
  HDEVINFO DeviceInfoSet = nullptr;
  SP_DEVINFO_DATA* DeviceInfoData = nullptr;
};
inline constexpr DWORD SPPSR_SELECT_DEVICE_RESOURCES = 1;
inline constexpr DWORD SPPSR_ENUM_BASIC_DEVICE_PROPERTIES = 2;
inline constexpr DWORD SPPSR_ENUM_ADV_DEVICE_PROPERTIES = 3;
using LPFNPROPPAGEPROVIDER = BOOL (*)(SP_PROPSHEETPAGE_REQUEST*, LPFNADDPROPSHEETPAGE, LPARAM);

// The sheet: collects pages, creates their dialogs, and releases them.
class PropertySheet {
 public:
  PropertySheet() = default;
  ~PropertySheet();
  PropertySheet(const PropertySheet&) = delete;
  PropertySheet& operator=(const PropertySheet&) = delete;

  // The add-page routine of a provider call: `data` is the sheet.
  static BOOL addPageRoutine(HPROPSHEETPAGE page, LPARAM data);
  LPARAM routineData() { return static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(this)); }
  // Takes the page; refuses (false) a null page or a full sheet.
  bool addPage(HPROPSHEETPAGE page);
  void setMaxPages(std::size_t n) { maxPages_ = n; }
  std::size_t pageCount() const { return pages_.size(); }

  // Creates each page's dialog under `parent`: a page whose callback answers
  // 0 to PSPCB_CREATE, or whose template is missing, is left out. The
  // dialogs, in page order.
  std::vector<HWND> create(HWND parent);
  const std::vector<HWND>& dialogs() const { return dialogs_; }
  // The sheet's help button is shown when a page asks for it.
  bool hasHelp() const;
  // Destroys the dialogs and the pages.
  void close();

 private:
  std::vector<HPROPSHEETPAGE> pages_;
  std::vector<HWND> dialogs_;
  std::size_t maxPages_ = 64;
};

}  // namespace platform::win
