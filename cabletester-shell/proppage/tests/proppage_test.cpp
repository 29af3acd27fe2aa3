/*
 * Tests the Diagnostic property page from its provider up to the real widgets. Provider loads the
 * library and asks it for a page directly; the later tests go through the DeviceProperties host,
 * and the last one involves a separately running tester. Most tests prepare a machine with
 * ShellBench before the page is created, because the page looks for its programs while it is being
 * initialised. They then read the state of four controls, press buttons and compare the launch
 * log. The helpers for cutting and building folders are tested on their own.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <atomic>

#include "cabletester-shell/hosts/device_properties.h"
#include "cabletester-shell/proppage/diag_detect.h"
#include "cabletester-shell/test_support/shell_bench.h"
#include "platform/win/desktop.h"
#include "platform/win/dialog.h"
#include "platform/win/library.h"
#include "platform/win/process.h"
#include "platform/win/property_sheet.h"
#include "platform/win/qt_dialog_view.h"
#include "platform/win/window_api.h"
#include "platform/win/window_table.h"

using namespace platform::win;
using lpx::shell::test::ShellBench;
namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion";
// Control numbers of the page's dialog: two start buttons and the two texts shown when a program
// is not installed.
constexpr int kRunDiag = 1001, kRunLpx = 1002, kDiagMissing = 1003, kLpxMissing = 1004;

// Keeps the library loaded while its pages are in use, since their callbacks and dialog procedure
// are code inside it. The entry is null when the load or the lookup fails, and ask does not check
// for that.
struct Provider {
  std::unique_ptr<Library> library = Library::load(SD_PROVIDER);
  LPFNPROPPAGEPROVIDER entry = library ? library->function<LPFNPROPPAGEPROVIDER>("DIAGPropPageProvider") : nullptr;
  int set = 0;
  SP_DEVINFO_DATA data;

  // Builds the same request as the host does. The device set is only an address that must not be
  // null; the int behind it has no meaning.
  BOOL ask(PropertySheet& sheet, DWORD kind = SPPSR_ENUM_ADV_DEVICE_PROPERTIES) {
    SP_PROPSHEETPAGE_REQUEST r;
    r.PageRequested = kind;
    r.DeviceInfoSet = reinterpret_cast<HDEVINFO>(&set);
    r.DeviceInfoData = &data;
    return entry(&r, &PropertySheet::addPageRoutine, sheet.routineData());
  }
  // The page's dialog, created as the sheet creates it.
  HWND page(PropertySheet& sheet) {
    // Null when the provider refuses or the sheet creates no dialog. Detection has already run
    // when this returns, so programs and registry values must be in place before the call.
    if (!ask(sheet)) return nullptr;
    auto dialogs = sheet.create(nullptr);
    return dialogs.empty() ? nullptr : dialogs[0];
  }
};

// The default comparison lets a test check all four states at once. The order is diagnostic
// program then tester, first for the buttons and then for the texts.
struct Shown {
  bool diagEnabled, lpxEnabled, diagMissing, lpxMissing;
  bool operator==(const Shown&) const = default;
};
// The comparisons with 0 turn the BOOL results into bool, which the braced return would otherwise
// reject as narrowing.
Shown shown(HWND page) {
  return {isWindowEnabled(getDlgItem(page, kRunDiag)) != 0, isWindowEnabled(getDlgItem(page, kRunLpx)) != 0,
          isWindowVisible(getDlgItem(page, kDiagMissing)) != 0, isWindowVisible(getDlgItem(page, kLpxMissing)) != 0};
}

// An add-page routine that takes no page, which leaves the page with the provider.
BOOL refuse(HPROPSHEETPAGE, LPARAM) { return FALSE; }

// Goes through the refusals one by one, then the single request that succeeds. Every refusal must
// return FALSE and leave no page alive.
TEST(DiagProvider, AddsItsPageOnlyForTheAdvancedProperties) {
  ShellBench bench;
  Provider p;
  ASSERT_NE(p.entry, nullptr);
  // The number of pages before the test, so the checks measure only what this test creates.
  std::size_t live = livePropertySheetPages();
  {
    PropertySheet sheet;
    EXPECT_EQ(p.ask(sheet, SPPSR_ENUM_BASIC_DEVICE_PROPERTIES), FALSE);
    EXPECT_EQ(p.ask(sheet, SPPSR_SELECT_DEVICE_RESOURCES), FALSE);
    EXPECT_EQ(sheet.pageCount(), 0u);
    EXPECT_EQ(livePropertySheetPages(), live);

    // Filled in step by step: each call lacks one thing fewer, so each refusal can be put down to
    // the part still missing.
    SP_PROPSHEETPAGE_REQUEST r;
    r.PageRequested = SPPSR_ENUM_ADV_DEVICE_PROPERTIES;
    EXPECT_EQ(p.entry(&r, &PropertySheet::addPageRoutine, sheet.routineData()), FALSE) << "no device set or data";
    r.DeviceInfoSet = reinterpret_cast<HDEVINFO>(&p.set);
    EXPECT_EQ(p.entry(&r, &PropertySheet::addPageRoutine, sheet.routineData()), FALSE) << "no device data";
    EXPECT_EQ(p.entry(nullptr, &PropertySheet::addPageRoutine, sheet.routineData()), FALSE) << "no request";
    r.DeviceInfoData = &p.data;
    // The request is complete now, so only the routine's answer can cause the refusal. A page
    // already made has to be destroyed by the provider, because no sheet will do it.
    EXPECT_EQ(p.entry(&r, refuse, 0), FALSE) << "a refused page";
    EXPECT_EQ(p.entry(&r, nullptr, 0), FALSE) << "no add-page routine";
    EXPECT_EQ(livePropertySheetPages(), live) << "refused pages are destroyed";

    EXPECT_EQ(p.ask(sheet), TRUE);
    ASSERT_EQ(sheet.pageCount(), 1u);
    EXPECT_EQ(livePropertySheetPages(), live + 1);
    EXPECT_FALSE(sheet.hasHelp()) << "the page has no help to give";
  }
  // The sheet has gone out of scope and released the page it had accepted.
  EXPECT_EQ(livePropertySheetPages(), live);
}

// Takes the page handle without a sheet in order to look at the record the provider filled in.
TEST(DiagProvider, ThePageRecord) {
  ShellBench bench;
  Provider p;
  HPROPSHEETPAGE handle = nullptr;
  // Stores the handle through the address passed as LPARAM. It captures nothing, because only then
  // does it convert to the plain function pointer the provider expects.
  auto keep = [](HPROPSHEETPAGE h, LPARAM out) {
    *reinterpret_cast<HPROPSHEETPAGE*>(static_cast<std::uintptr_t>(out)) = h;
    return TRUE;
  };
  SP_PROPSHEETPAGE_REQUEST r;
  r.PageRequested = SPPSR_ENUM_ADV_DEVICE_PROPERTIES;
  r.DeviceInfoSet = reinterpret_cast<HDEVINFO>(&p.set);
  r.DeviceInfoData = &p.data;
  ASSERT_EQ(p.entry(&r, keep, static_cast<LPARAM>(reinterpret_cast<std::uintptr_t>(&handle))), TRUE);
  const PROPSHEETPAGEA* page = propertySheetPageRecord(handle);
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->dwSize, 48u);
  EXPECT_EQ(page->dwFlags, PSP_USECALLBACK) << "no PSP_HASHELP: nothing would answer the sheet's Help button";
  EXPECT_EQ(page->hInstance, p.library->instance()) << "the module's handle from its DllMain";
  EXPECT_EQ(page->pszTemplate, 101);
  EXPECT_EQ(page->lParam, 0);
  EXPECT_EQ(page->pszTitle, nullptr);
  ASSERT_NE(page->pfnCallback, nullptr);
  ASSERT_NE(page->pfnDlgProc, nullptr);
  // The callback takes a writable record, while the stored one is const here.
  PROPSHEETPAGEA copy = *page;
  // Release has nothing to hand back and returns 0. For creation the return value matters: a sheet
  // builds the page only when it is not 0.
  EXPECT_EQ(page->pfnCallback(nullptr, PSPCB_RELEASE, &copy), 0u);
  EXPECT_EQ(page->pfnCallback(nullptr, PSPCB_CREATE, &copy), 1u);
  EXPECT_EQ(page->pfnCallback(nullptr, PSPCB_ADDREF, &copy), 1u);
  // FALSE tells the dialog manager that the message was not handled.
  EXPECT_EQ(page->pfnDlgProc(nullptr, WM_CLOSE, 0, 0), FALSE);
  // The template number in the page record must lead to a dialog in the same module.
  const DialogTemplate* dialog = resourcesOf(page->hInstance)->dialog(101);
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->caption, "Diagnostic");
  EXPECT_EQ(dialog->cx, 257);
  EXPECT_EQ(dialog->cy, 215);
  EXPECT_NE(resourcesOf(page->hInstance)->bitmap(105), nullptr);
  // No sheet owns this page, so the test has to destroy it.
  destroyPropertySheetPage(handle);
}

TEST(DiagDetect, TheFolderIsCutAfterTheLastSeparator) {
  struct Case {
    const char* value;
    const char* folder;
  };
  // The last separator of either kind counts, so mixed paths work. In "\LPXWin.exe" the only one
  // is the first character, which is not counted, and the whole text comes back; "\Tools\x.exe"
  // has a later one and is cut there. "D:\" already ends in its separator and stays as it is.
  for (Case c : {Case{"D:\\Tools\\Tester\\LPXWin.exe", "D:\\Tools\\Tester\\"}, Case{"D:/Tools/LPXWin.exe", "D:/Tools/"},
                 Case{"LPXWin.exe", "LPXWin.exe"}, Case{"\\LPXWin.exe", "\\LPXWin.exe"},
                 Case{"D:\\Tools/Sub\\x.exe", "D:\\Tools/Sub\\"}, Case{"D:/Tools\\Sub/x.exe", "D:/Tools\\Sub/"},
                 Case{"\\Tools\\x.exe", "\\Tools\\"}, Case{"", ""}, Case{"D:\\", "D:\\"}}) {
    EXPECT_EQ(lpx::diag::folderOf(c.value), c.folder) << c.value;
  }
}

// Checks the limit from both sides with the longest folder that fits and one a character longer.
TEST(DiagDetect, TheDefaultPlaceMustFit) {
  EXPECT_EQ(lpx::diag::defaultFolder("C:\\Program Files", "LPX", "LPXWin.exe"), "C:\\Program Files\\Velmora\\LPX\\");
  EXPECT_EQ(lpx::diag::defaultFolder(std::nullopt, "LPX", "LPXWin.exe"), std::nullopt);
  // The fixed part has 23 characters, which leaves 264. The whole path then has 287 and fills 288
  // bytes with its terminator; one more "p" makes 289.
  std::string fits(287 - std::string("\\Velmora\\LPX\\LPXWin.exe").size(), 'p');
  EXPECT_TRUE(lpx::diag::defaultFolder(fits, "LPX", "LPXWin.exe"));
  EXPECT_EQ(lpx::diag::defaultFolder(fits + "p", "LPX", "LPXWin.exe"), std::nullopt);
}

// A folder of 282 characters in five parts: with the default place and file
// name it is longer than the page's texts hold.
std::string longFolder() {
  std::string folder = "C:";
  // 2 + 5 * 56 = 282. The default place adds 13 characters, and the file name with its terminator
  // 11, which makes 306 against a limit of 288.
  for (int i = 0; i < 5; ++i) folder += "\\" + std::string(55, 'p');
  return folder;
}

// One row per way a program can be found or missed. In every row, a button is enabled exactly when
// its "not installed" text is hidden.
TEST(DiagPage, InitialisationShowsWhatIsInstalled) {
  struct Case {
    const char* what;
    std::string environment;
    std::function<void(ShellBench&)> setup;
    Shown want;
  };
  // A registry value takes the place of the default folder and is not a first guess: when it names
  // nothing usable, the default is not tried. The two rows without a usable ProgramFiles do have
  // the tester on disk, yet it is not found because its default path cannot be built.
  const std::vector<Case> cases = {
      {"neither installed", "ProgramFiles = C:\\Program Files\n", [](ShellBench&) {}, {false, false, true, true}},
      {"both in their default places", "ProgramFiles = C:\\Program Files\n",
       [](ShellBench& b) {
         // Nothing is written to the registry here, so both programs have to be found through
         // ProgramFiles.
         b.installProbe("C:\\Program Files\\Velmora\\LPX\\LPXWin.exe");
         b.installProbe("C:\\Program Files\\Velmora\\DIAG\\quarrowDg.exe");
       },
       {true, true, false, false}},
      {"both named in the registry", "ProgramFiles = C:\\Program Files\n",
       [](ShellBench& b) {
         b.installProbe("D:\\Tools\\Tester\\LPXWin.exe");
         b.installProbe("D:\\Diag\\quarrowDg.exe");
         b.registry().writeString(kKey, "QuarrowLPXProgram", "D:\\Tools\\Tester\\LPXWin.exe");
         // Written with forward slashes on purpose, to show that both kinds of separator lead to
         // the file.
         b.registry().writeString(kKey, "QuarrowDiagProgram", "D:/Diag/quarrowDg.exe");
       },
       {true, true, false, false}},
      {"a value names a missing file", "ProgramFiles = C:\\Program Files\n",
       [](ShellBench& b) {
         // The tester is in its default place, so this row would show it as installed if a bad
         // registry value fell back to the default.
         b.installProbe("C:\\Program Files\\Velmora\\LPX\\LPXWin.exe");
         b.registry().writeString(kKey, "QuarrowLPXProgram", "D:\\Nowhere\\LPXWin.exe");
       },
       {false, false, true, true}},
      {"a value without a folder", "ProgramFiles = C:\\Program Files\n",
       [](ShellBench& b) { b.registry().writeString(kKey, "QuarrowLPXProgram", "LPXWin.exe"); },
       {false, false, true, true}},
      {"a folder, not a file", "ProgramFiles = C:\\Program Files\n",
       [](ShellBench& b) {
         // Created without ".exe" because the program file "LPXWin.exe" is looked for under that
         // name. The lookup thus finds something, but it is a directory and does not count as a
         // program.
         std::filesystem::create_directories(b.host("D:\\Tools\\LPXWin"));
         b.registry().writeString(kKey, "QuarrowLPXProgram", "D:\\Tools\\LPXWin.exe");
       },
       {false, false, true, true}},
      {"no ProgramFiles", "SystemRoot = C:\\Windows\n",
       [](ShellBench& b) { b.installProbe("C:\\Program Files\\Velmora\\LPX\\LPXWin.exe"); }, {false, false, true, true}},
      {"a ProgramFiles too long for the page", "ProgramFiles = " + longFolder() + "\n",
       [](ShellBench& b) { b.installProbe(longFolder() + "\\Velmora\\LPX\\LPXWin.exe"); },
       {false, false, true, true}},
      {"an unterminated value of 260 bytes", "ProgramFiles = C:\\Program Files\n",
       [](ShellBench& b) {
         // Fills a 260-byte buffer with no NUL, so the text has to end at the length read. It
         // names no file, and the page must still come up normally.
         b.registry().writeValue(kKey, RegValue{"QuarrowLPXProgram", REG_BINARY, std::vector<BYTE>(260, 'A')});
       },
       {false, false, true, true}},
  };
  for (const Case& c : cases) {
    ShellBench bench(c.environment);
    c.setup(bench);
    std::vector<ResourceId> cursors;
    // Set before the page is created, since both cursor changes happen during initialisation. It
    // is removed right after, because the lambda refers to a vector that lives only for this case.
    WindowTable::instance().watchCursor([&](ResourceId id) { cursors.push_back(id); });
    Provider p;
    PropertySheet sheet;
    HWND page = p.page(sheet);
    WindowTable::instance().watchCursor(nullptr);
    ASSERT_NE(page, nullptr) << c.what;
    EXPECT_EQ(shown(page), c.want) << c.what;
    EXPECT_EQ(cursors, (std::vector<ResourceId>{IDC_WAIT, IDC_ARROW})) << c.what << ": the wait cursor comes and goes";
    EXPECT_EQ(getWindowLongPtr(page, GWL_USERDATA), 0);
    // Detection reads the registry in every row, and whichever way it ends, the key has to be
    // closed.
    EXPECT_EQ(bench.registry().openKeyCount(), 0u) << c.what;
  }
}

// The same loaded library serves both pages, so a result remembered in the module from the first
// would show up in the second.
TEST(DiagPage, EachPageDetectsAfresh) {
  ShellBench bench;
  bench.installProbe("C:\\Program Files\\Velmora\\LPX\\LPXWin.exe");
  Provider p;
  {
    PropertySheet sheet;
    EXPECT_TRUE(shown(p.page(sheet)).lpxEnabled);
  }
  // The probe was installed as "LPXWin.exe", but its file on the host has no extension.
  std::filesystem::remove(bench.host("C:\\Program Files\\Velmora\\LPX\\LPXWin"));
  PropertySheet sheet;
  HWND page = p.page(sheet);
  EXPECT_FALSE(shown(page).lpxEnabled);
  EXPECT_TRUE(shown(page).lpxMissing);
}

// The tester comes from the registry and the diagnostic program from its default place, so both
// sources have to supply a working path and folder.
TEST(DiagPage, TheButtonsStartTheirProgramsInTheirFolders) {
  ShellBench bench;
  bench.installProbe("D:\\Tools\\Tester\\LPXWin.exe");
  bench.installProbe("C:\\Program Files\\Velmora\\DIAG\\quarrowDg.exe");
  bench.registry().writeString(kKey, "QuarrowLPXProgram", "D:\\Tools\\Tester\\LPXWin.exe");
  Provider p;
  PropertySheet sheet;
  HWND page = p.page(sheet);
  ASSERT_EQ(shown(page), (Shown{true, true, false, false}));

  EXPECT_EQ(clickButton(page, kRunLpx), TRUE);
  EXPECT_EQ(clickButton(page, kRunDiag), TRUE);
  auto log = launchLog();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].application, "D:\\Tools\\Tester\\LPXWin.exe");
  EXPECT_EQ(log[0].currentDirectory, "D:\\Tools\\Tester\\");
  EXPECT_EQ(log[0].commandLine, std::nullopt);
  // The page asks only for a new console, unlike the applet, which passes an error mode and a
  // priority.
  EXPECT_EQ(log[0].flags, CREATE_NEW_CONSOLE);
  EXPECT_EQ(log[1].application, "C:\\Program Files\\Velmora\\DIAG\\quarrowDg.exe");
  EXPECT_EQ(log[1].currentDirectory, "C:\\Program Files\\Velmora\\DIAG\\");
  EXPECT_EQ(openProcessHandles(), 0u);
  // The probe's second line; the first gives its working directory.
  EXPECT_EQ(bench.launched("D:\\Tools\\Tester\\")[1], "args=0");
  EXPECT_EQ(bench.launched("C:\\Program Files\\Velmora\\DIAG\\")[1], "args=0");

  // Other commands are not the page's.
  EXPECT_EQ(sendMessage(page, WM_COMMAND, MAKEWPARAM(kDiagMissing, BN_CLICKED), 0), FALSE);
  EXPECT_EQ(sendMessage(page, WM_COMMAND, MAKEWPARAM(1, BN_CLICKED), 0), FALSE);
  // Still the two launches from the buttons: neither of the other commands started anything.
  EXPECT_EQ(launchLog().size(), 2u);
}

// A window that is already open replaces the launch, separately for each button.
TEST(DiagPage, AnOpenWindowComesToTheFrontInstead) {
  struct Case {
    int button;
    const char* title;
    const char* windowClass;
  };
  // The tester is recognised by its title alone, so it is tried with two different classes. The
  // applet differs here: the window it looks for must also be a dialog.
  for (Case c : {Case{kRunLpx, "LPX Tester", "QWidget"}, Case{kRunLpx, "LPX Tester", "#32770"},
                 Case{kRunDiag, "Quarrow Diagnose v7.02", "ConsoleWindowClass"}}) {
    ShellBench bench;
    bench.installProbe("C:\\Program Files\\Velmora\\LPX\\LPXWin.exe");
    bench.installProbe("C:\\Program Files\\Velmora\\DIAG\\quarrowDg.exe");
    std::atomic<int> fronts{0};
    auto window = Desktop::current().announce(c.windowClass, c.title, [&] { ++fronts; });
    Provider p;
    PropertySheet sheet;
    HWND page = p.page(sheet);
    EXPECT_EQ(clickButton(page, c.button), TRUE);
    EXPECT_EQ(fronts, 1) << c.title;
    EXPECT_TRUE(launchLog().empty()) << c.title;
    // Presses the other button while the window is still announced, to show that it holds back
    // only its own program.
    EXPECT_EQ(clickButton(page, c.button == kRunLpx ? kRunDiag : kRunLpx), TRUE);
    EXPECT_EQ(launchLog().size(), 1u) << "the other program starts";
  }
}

// Nothing is installed, so the page has no usable path. The command must still count as handled
// and show its failure only in the log.
TEST(DiagPage, AStartWithoutAFolderFailsSilently) {
  ShellBench bench;
  Provider p;
  PropertySheet sheet;
  HWND page = p.page(sheet);
  // Only reachable through the command itself: the button is disabled.
  enableWindow(getDlgItem(page, kRunLpx), TRUE);
  EXPECT_EQ(clickButton(page, kRunLpx), TRUE);
  ASSERT_EQ(launchLog().size(), 1u);
  // The start was really attempted and failed in the system call; the page did not hold it back.
  EXPECT_EQ(launchLog()[0].error, ERROR_FILE_NOT_FOUND);
}

// Uses the default machine's own registry and files, so it also checks that its adapter entry
// names a provider that can be loaded.
TEST(DeviceProperties, TheDefaultMachinesAdapterShowsTheDiagnosticPage) {
  ShellBench bench("", sim::machine::TempMachine::From::Default);
  auto subkey = lpx::shell::firstAdapterWithPages(*bench.system);
  ASSERT_EQ(subkey, "0000");
  lpx::shell::DeviceProperties device;
  std::string why;
  ASSERT_TRUE(device.load(*bench.system, *subkey, &why)) << why;
  EXPECT_EQ(device.description(), "Norbeck NB8001 Gigabit Ethernet Controller");
  PropertySheet sheet;
  // The refusal for the basic properties comes first and must not spoil the request for the
  // advanced ones after it.
  EXPECT_EQ(device.requestPages(sheet, SPPSR_ENUM_BASIC_DEVICE_PROPERTIES), FALSE);
  ASSERT_EQ(device.requestPages(sheet), TRUE);
  auto pages = sheet.create(nullptr);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(windowText(pages[0]), "Diagnostic");
  EXPECT_EQ(shown(pages[0]), (Shown{false, true, true, false}))
      << "the tester is installed, the diagnostic program is not";

  // A fresh object, so the failure cannot be hidden by the provider loaded above. The reason is
  // checked to make sure it failed at the missing value and not later.
  lpx::shell::DeviceProperties none;
  EXPECT_FALSE(none.load(*bench.system, "0001", &why));
  EXPECT_NE(why.find("no property-page provider"), std::string::npos) << why;
}

// Shows the same page through Qt and checks that window records and widgets agree in size, text
// and state.
TEST(DeviceProperties, TheSheetShowsThePageAsWidgets) {
  ShellBench bench;
  bench.installProbe("C:\\Program Files\\Velmora\\LPX\\LPXWin.exe");
  followCursorWithToolkit();
  Provider p;
  PropertySheet sheet;
  ASSERT_TRUE(p.ask(sheet));
  {
    PropertySheetView view(sheet, "Norbeck NB8001 Properties");
    ASSERT_EQ(view.tabs()->count(), 1);
    EXPECT_EQ(view.tabs()->tabText(0), "Diagnostic");
    EXPECT_EQ(view.helpButton(), nullptr) << "no Help button that nothing answers";
    auto* pageView = qobject_cast<DialogView*>(view.tabs()->widget(0));
    ASSERT_NE(pageView, nullptr);
    // The template's size is in dialog units, which depend on the font, so the expected pixels are
    // computed by the view itself.
    EXPECT_EQ(pageView->size(), pageView->toPixels(0, 0, 257, 215).size());
    auto* lpx = qobject_cast<QPushButton*>(pageView->control(kRunLpx));
    auto* diag = qobject_cast<QPushButton*>(pageView->control(kRunDiag));
    ASSERT_TRUE(lpx && diag);
    EXPECT_EQ(lpx->text(), "(LPX) Line Probe X");
    EXPECT_EQ(lpx->geometry(), pageView->toPixels(73, 156, 98, 14));
    // Measured in the label's own font, so a font with wider letters makes this fail instead of
    // cutting off the text.
    EXPECT_GE(pageView->control(kDiagMissing)->width(),
              pageView->control(kDiagMissing)->fontMetrics().horizontalAdvance("Diagnostic not installed, please install first"))
        << "the text fits its place";
    EXPECT_TRUE(lpx->isEnabled());
    EXPECT_FALSE(diag->isEnabled());
    // isVisibleTo asks whether the label would show if the page did. Plain isVisible would be
    // false for both labels as long as the window is not on the screen.
    EXPECT_FALSE(pageView->control(kLpxMissing)->isVisibleTo(pageView));
    EXPECT_TRUE(pageView->control(kDiagMissing)->isVisibleTo(pageView));
    QLabel* logo = nullptr;
    // The logo is recognised by being the label that has a picture.
    for (auto* l : pageView->findChildren<QLabel*>())
      if (!l->pixmap().isNull()) logo = l;
    ASSERT_NE(logo, nullptr);
    EXPECT_EQ(logo->pixmap().size(), QSize(133, 88));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the wait cursor was restored";

    // A click on the widget has to reach the page's command handler and start the program, just as
    // the message does in the other tests.
    lpx->click();
    ASSERT_EQ(launchLog().size(), 1u);
    EXPECT_EQ(launchLog()[0].application, "C:\\Program Files\\Velmora\\LPX\\LPXWin.exe");
    // The record and the widget move together.
    enableWindow(getDlgItem(pageView->dialog(), kRunLpx), FALSE);
    // Only the window record was changed, so the widget must have followed it.
    EXPECT_FALSE(lpx->isEnabled());
  }
  EXPECT_EQ(sheet.pageCount(), 0u) << "closing the sheet releases its page";
  // Takes the cursor watcher off again, so later tests do not run with it.
  WindowTable::instance().watchCursor(nullptr);
}

// Here the window belongs to a real second process, so finding it and bringing it to the front
// have to work across the process boundary and not just inside the test.
TEST(DeviceProperties, ThePageBringsTheRunningTesterToTheFrontAcrossProcesses) {
  ShellBench bench("", sim::machine::TempMachine::From::Default);
  fs::path folder = bench.machine.dir() / LPX_MACHINE_FOLDER;
  fs::path log = bench.machine.dir() / "automation.log";
  // The settings must be in place before the tester starts, since it runs as a process of its own.
  sim::machine::ScopedEnv machineEnv("SIM_MACHINE", bench.machine.dir().string());
  sim::machine::ScopedEnv automate("SD_LPXWIN_AUTOMATE", log.string());
  sim::machine::ScopedEnv passive("SD_LPXWIN_AUTOMATE_PASSIVE", "1");
  auto tester = startProcess(folder / "LPXWin", {}, folder, nullptr, bench.machine.dir() / "tester-output.txt");
  ASSERT_TRUE(tester);
  // The page may only be used once the tester's window can be found; pressed earlier, the button
  // would start a second tester.
  ASSERT_TRUE(eventually([&] { return Desktop::current().find(std::nullopt, "LPX Tester").has_value(); }));
  // The process number shows that the window found is the tester started here and not one left by
  // something else.
  EXPECT_EQ(Desktop::current().find(std::nullopt, "LPX Tester")->pid, tester->pid());

  lpx::shell::DeviceProperties device;
  ASSERT_TRUE(device.load(*bench.system, "0000"));
  PropertySheet sheet;
  ASSERT_TRUE(device.requestPages(sheet));
  HWND page = sheet.create(nullptr).at(0);
  // Checks that the button is enabled first, so the click below is one a user could make.
  ASSERT_TRUE(isWindowEnabled(getDlgItem(page, kRunLpx)));
  EXPECT_EQ(clickButton(page, kRunLpx), TRUE);
  EXPECT_TRUE(launchLog().empty()) << "no second tester";
  // The log is read only after the tester has ended, so it is complete. The tester itself writes
  // the "brought to front" line, which shows that the request arrived there and was not merely
  // sent.
  EXPECT_EQ(tester->wait(std::chrono::seconds(120)), 0) << joinedLines(fileLines(log));
  auto lines = fileLines(log);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "brought to front"), lines.end()) << joinedLines(lines);
}

}  // namespace
