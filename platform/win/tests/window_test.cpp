/*
 * Checks dialogs, the cursor, loaded resource libraries and property sheets through the
 * Windows-shaped calls. Dialogs run recordingProc, which appends what it receives to gMessages,
 * and property sheet pages report to pageCallback, which fills gCallbacks. Both lists are globals
 * that outlive a test, so they are cleared before the step whose messages are to be counted.
 * Counts of live windows and pages are compared with a value taken beforehand, which shows that
 * everything a test made was released again.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/dialog.h"
#include "platform/win/library.h"
#include "platform/win/property_sheet.h"
#include "platform/win/tests/test_dir.h"
#include "platform/win/window_api.h"
#include "platform/win/window_table.h"
#include "sim/machine/temp_machine.h"

using namespace platform::win;

namespace {

struct Message {
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};
// Global because a dialog procedure is a plain function with no room for a test's own state.
std::vector<Message> gMessages;

// Disabling control 1 during WM_INITDIALOG leaves a trace on the window itself, which shows that
// the controls already exist when the procedure is first called.
INT_PTR recordingProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  gMessages.push_back({w, m, wp, lp});
  if (m == WM_INITDIALOG) {
    enableWindow(getDlgItem(w, 1), FALSE);
    return TRUE;
  }
  return m == WM_COMMAND ? TRUE : FALSE;
}

// The closing true makes control 3 start hidden. Ids 1 to 3 are looked up by the test; the text
// with id -1 is not.
const DialogTemplate kTemplate{
    9, "Test page", 200, 100, "MS Shell Dlg", 8,
    {DialogControl{1, ControlKind::PushButton, "One", 10, 10, 50, 14},
     DialogControl{2, ControlKind::PushButton, "Two", 10, 30, 50, 14},
     DialogControl{3, ControlKind::Text, "hidden", 10, 50, 50, 8, true},
     DialogControl{-1, ControlKind::Text, "explanation", 10, 60, 100, 20}}};

TEST(Dialog, ATemplateBecomesWindowsAndTheProcedureIsInitialised) {
  gMessages.clear();
  std::size_t before = WindowTable::instance().count();
  HWND d = createDialogIndirectParam(nullptr, kTemplate, nullptr, recordingProc, 42);
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0].message, WM_INITDIALOG);
  EXPECT_EQ(gMessages[0].lParam, 42);
  EXPECT_EQ(windowText(d), "Test page");
  HWND one = getDlgItem(d, 1), two = getDlgItem(d, 2), three = getDlgItem(d, 3);
  ASSERT_TRUE(one && two && three);
  EXPECT_EQ(getDlgItem(d, 99), nullptr);
  EXPECT_EQ(getDlgCtrlID(two), 2);
  EXPECT_EQ(windowText(two), "Two");
  EXPECT_FALSE(isWindowEnabled(one)) << "disabled by the procedure";
  EXPECT_TRUE(isWindowEnabled(two));
  EXPECT_FALSE(isWindowVisible(three));

  // The two calls report the old state in opposite senses: enableWindow returns TRUE if the window
  // was disabled, showWindow returns TRUE if it was visible.
  EXPECT_EQ(enableWindow(one, TRUE), TRUE) << "it was disabled";
  EXPECT_EQ(enableWindow(one, TRUE), FALSE);
  EXPECT_EQ(showWindow(three, SW_SHOW), FALSE) << "it was hidden";
  EXPECT_TRUE(isWindowVisible(three));
  // Each store returns the value it replaces, hence 0 and then 7. An index other than GWL_USERDATA
  // is refused with 0.
  EXPECT_EQ(setWindowLongPtr(d, GWL_USERDATA, 7), 0);
  EXPECT_EQ(setWindowLongPtr(d, GWL_USERDATA, 0), 7);
  EXPECT_EQ(getWindowLongPtr(d, GWL_USERDATA), 0);
  EXPECT_EQ(setWindowLongPtr(d, -4, 1), 0);

  gMessages.clear();
  EXPECT_EQ(clickButton(d, 2), TRUE);
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0].message, WM_COMMAND);
  // wParam packs two numbers: the control's id in the low word and the notification code in the
  // high word. lParam carries the button's handle.
  EXPECT_EQ(LOWORD(gMessages[0].wParam), 2);
  EXPECT_EQ(HIWORD(gMessages[0].wParam), BN_CLICKED);
  EXPECT_EQ(gMessages[0].lParam, static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(two)));
  enableWindow(two, FALSE);
  EXPECT_EQ(clickButton(d, 2), 0) << "a disabled button sends nothing";
  EXPECT_EQ(gMessages.size(), 1u);

  EXPECT_EQ(destroyWindow(d), TRUE);
  // The procedure still hears WM_DESTROY, and after it the dialog and its controls are gone from
  // the table.
  EXPECT_EQ(gMessages.back().message, WM_DESTROY);
  EXPECT_FALSE(isWindow(one));
  EXPECT_EQ(WindowTable::instance().count(), before) << "the controls go with the dialog";
}

TEST(Dialog, TheCursorIsSetAndRestored) {
  HCURSOR wait = loadCursor(nullptr, IDC_WAIT);
  ASSERT_NE(wait, nullptr);
  EXPECT_EQ(loadCursor(nullptr, 1234), nullptr);
  HCURSOR old = setCursor(wait);
  // Relies on the arrow being the current cursor at the start. The test puts it back at its end,
  // so the shared table is left as it was found.
  EXPECT_EQ(cursorId(old), IDC_ARROW);
  EXPECT_EQ(WindowTable::instance().cursor(), IDC_WAIT);
  EXPECT_EQ(cursorId(setCursor(old)), IDC_WAIT);
  EXPECT_EQ(WindowTable::instance().cursor(), IDC_ARROW);
}

TEST(Library, ALoadedLibraryGetsItsInstanceAndResources) {
  TestDir dir;
  std::filesystem::path log = dir.path() / "dllmain.log";
  // Must be set before the load, because the module writes its first line while it is being
  // attached.
  sim::machine::ScopedEnv env("SD_RESOURCE_MODULE_LOG", log.string());
  // Declared outside the block so that the value can still be compared once the library is
  // unloaded.
  HINSTANCE instance;
  {
    auto lib = Library::load(SD_RESOURCE_MODULE);
    ASSERT_TRUE(lib);
    instance = lib->instance();
    const ResourceSet* set = resourcesOf(instance);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->language, 0x0407);
    EXPECT_NE(set->dialog(7), nullptr);
    EXPECT_EQ(set->dialog(8), nullptr);
    EXPECT_EQ(set->bitmap(5)->data.size(), 4u);
    char buf[8];
    // Eight bytes hold seven characters and the terminator, and the return value counts the
    // characters only.
    EXPECT_EQ(loadString(instance, 2, buf, sizeof buf), 7) << "cut to fit with its terminator";
    EXPECT_STREQ(buf, "a longe");
    // A result of 0 also empties the buffer, so the text of the previous call does not linger.
    EXPECT_EQ(loadString(instance, 3, buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "");
    HWND d = createDialogParam(instance, 7, nullptr, nullptr, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_FALSE(isWindowVisible(getDlgItem(d, 2)));
    destroyWindow(d);
    EXPECT_EQ(createDialogParam(instance, 8, nullptr, nullptr, 0), nullptr);
  }
  EXPECT_EQ(resourcesOf(instance), nullptr) << "gone with the library";
  std::ifstream in(log);
  std::string attach, detach;
  std::getline(in, attach);
  std::getline(in, detach);
  // The module logs its instance as a decimal number, followed by 1 on attach and 0 on detach. A
  // match shows that it was given the same handle as the caller.
  std::string token = std::to_string(reinterpret_cast<std::uintptr_t>(instance));
  EXPECT_EQ(attach, token + " 1");
  EXPECT_EQ(detach, token + " 0");

  // Makes the module refuse its attach, so the load yields nothing and the reason comes back
  // through the second argument.
  sim::machine::ScopedEnv refuse("SD_RESOURCE_MODULE_REFUSE", "1");
  DWORD error = 0;
  EXPECT_FALSE(Library::load(SD_RESOURCE_MODULE, &error));
  EXPECT_EQ(error, ERROR_DLL_INIT_FAILED);
}

std::vector<UINT> gCallbacks;
// The callback's answer to PSPCB_CREATE alone; 0 refuses the dialog. A test that changes it must
// set it back to 1.
UINT gCreateAnswer = 1;
UINT pageCallback(HWND, UINT message, PROPSHEETPAGEA* page) {
  gCallbacks.push_back(message);
  EXPECT_NE(page, nullptr);
  return message == PSPCB_CREATE ? gCreateAnswer : 1;
}

TEST(PropertySheet, PagesAreCreatedShownAndReleased) {
  auto lib = Library::load(SD_RESOURCE_MODULE);
  ASSERT_TRUE(lib);
  gCallbacks.clear();
  PROPSHEETPAGEA psp;
  psp.dwSize = PROPSHEETPAGEA_V2_SIZE;
  psp.dwFlags = PSP_USECALLBACK | PSP_HASHELP;
  psp.hInstance = lib->instance();
  psp.pszTemplate = 7;
  psp.pfnDlgProc = recordingProc;
  psp.pfnCallback = pageCallback;
  psp.lParam = 5;

  EXPECT_EQ(createPropertySheetPageA(nullptr), nullptr);
  PROPSHEETPAGEA bad = psp;
  // A record with a size of 47 is refused before its callback is called, as the empty list below
  // shows.
  bad.dwSize = 47;
  EXPECT_EQ(createPropertySheetPageA(&bad), nullptr);
  EXPECT_TRUE(gCallbacks.empty());

  std::size_t live = livePropertySheetPages();
  HPROPSHEETPAGE page = createPropertySheetPageA(&psp);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(gCallbacks, std::vector<UINT>{PSPCB_ADDREF});
  EXPECT_EQ(propertySheetPageRecord(page)->lParam, 5) << "the record is copied";
  {
    PropertySheet sheet;
    // The routine is static and finds its sheet through routineData(), the way a library adds
    // pages through a plain function pointer.
    EXPECT_EQ(PropertySheet::addPageRoutine(page, sheet.routineData()), TRUE);
    EXPECT_EQ(PropertySheet::addPageRoutine(nullptr, sheet.routineData()), FALSE);
    // The sheet has help because its page carries PSP_HASHELP.
    EXPECT_TRUE(sheet.hasHelp());
    gMessages.clear();
    auto dialogs = sheet.create(nullptr);
    ASSERT_EQ(dialogs.size(), 1u);
    EXPECT_EQ(windowText(dialogs[0]), "Probe");
    ASSERT_EQ(gMessages.size(), 1u);
    EXPECT_EQ(gMessages[0].message, WM_INITDIALOG);
    // A plain dialog gets the caller's number in lParam, as with 42 above. A page gets the address
    // of its record instead, and the 5 is read from there.
    EXPECT_EQ(reinterpret_cast<PROPSHEETPAGEA*>(static_cast<std::uintptr_t>(gMessages[0].lParam))->lParam, 5)
        << "WM_INITDIALOG carries the page record";
  }
  // Read after the block because the sheet's destructor is what releases the page.
  EXPECT_EQ(gCallbacks, (std::vector<UINT>{PSPCB_ADDREF, PSPCB_CREATE, PSPCB_RELEASE}));
  EXPECT_EQ(livePropertySheetPages(), live) << "the sheet released its page";

  // A page whose callback refuses the creation gets no dialog.
  gCallbacks.clear();
  gCreateAnswer = 0;
  page = createPropertySheetPageA(&psp);
  PropertySheet refusing;
  refusing.addPage(page);
  EXPECT_TRUE(refusing.create(nullptr).empty());
  gCreateAnswer = 1;
  // The number 1 was never handed out as a page handle, so it is refused.
  EXPECT_EQ(destroyPropertySheetPage(reinterpret_cast<HPROPSHEETPAGE>(std::uintptr_t{1})), FALSE);
}

}  // namespace
