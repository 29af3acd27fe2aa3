/*
 * Drives the help viewer as a user would, over two small pages in a temporary folder: following
 * links, choosing from the address box, History and bookmarks, printing, and opening files or
 * further windows. The viewer loads its history and bookmark lists when it is built and writes
 * them when it is destroyed, so a test deletes the viewer before it reads those files. Dialogs are
 * replaced through the viewer's function members. Prints and list files are also read by outside
 * programs, so that a mistake shared by the viewer's writing and reading would still show.
 */
#include "cabletester/help_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTranslator>
#include <QPrinter>
#include <QTest>
#include <QTextBrowser>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "cabletester/help_store.h"
#include "cabletester/translation.h"
#include "platform/win/process.h"
#include "platform/win/system.h"
#include "platform/win/tests/test_dir.h"
#include "sim/machine/temp_machine.h"

using namespace lpx;
namespace fs = std::filesystem;

namespace {

// Runs an outside checker to its end and gives what it printed. A checker
// that is missing or fails fails the test (scripts/install-deps installs
// every one), so a reading it could not make never passes for one it made.
std::optional<std::string> run(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd) {
  sim::machine::ProgramRun r = sim::machine::runProgram(program, args, cwd);
  if (r.code != 0) {
    // A negative code means that the program could not be run at all; a positive one is its own
    // exit code.
    ADD_FAILURE() << program.string() << (r.code < 0 ? " did not run: " : " failed: ") << r.output;
    return std::nullopt;
  }
  return r.output;
}

// The entries in menu order, without the separators, so that a test can compare a whole menu with
// a plain list.
QStringList menuTexts(QMenu* menu) {
  QStringList out;
  for (QAction* a : menu->actions())
    if (!a->isSeparator()) out.append(a->text());
  return out;
}

// The machine, the system on it and the scope that makes this system the current one each need the
// member before, so their order matters, both when they are built and when they are destroyed in
// reverse.
class HelpTest : public ::testing::Test {
 protected:
  TestDir dir;
  sim::machine::TempMachine machine;
  platform::win::System system{machine.dir()};
  platform::win::System::ScopedCurrent current{system};
  QString folder = QString::fromStdString(dir.path().string());

  void SetUp() override {
    // The viewers search in "." and keep .history and .bookmarks there, so the working directory
    // has to be this test's own folder; otherwise one test would find the lists of another.
    ASSERT_TRUE(QDir::setCurrent(folder));
    // The first page has a title and a link, the second has no title, which makes the caption fall
    // back to the file name.
    page("index.htm", "<html><head><title>Index</title></head><body><a href=\"second.htm\">next</a></body></html>");
    page("second.htm", "<html><body><p>The second page, without a title.</p></body></html>");
  }
  void page(const char* name, const std::string& html) { std::ofstream(dir.path() / name) << html; }
  // The caller owns the viewer and deletes it, unless the test closes it: a viewer deletes itself
  // on close.
  CHelpWindow* viewer(const QString& home = QStringLiteral("index.htm")) {
    return new CHelpWindow(home, QStringLiteral("."), nullptr, "xy");
  }
  QString file(const char* name) const { return folder + "/" + name; }
};

TEST_F(HelpTest, StartsOnTheHomePageWithItsCaptionAndAddress) {
  CHelpWindow* w = viewer();
  EXPECT_EQ(w->windowTitle(), "LPX - Helpviewer - Index");
  EXPECT_EQ(w->objectName(), "xy");
  EXPECT_EQ(w->size(), QSize(600, 400));
  ASSERT_EQ(w->address()->count(), 1);
  EXPECT_EQ(w->address()->itemText(0), "index.htm");
  EXPECT_TRUE(w->history()->actions().isEmpty()) << "the home page is no History item of its own";
  EXPECT_FALSE(w->backward()->isEnabled());
  EXPECT_FALSE(w->forward()->isEnabled());
  EXPECT_TRUE(w->testAttribute(Qt::WA_DeleteOnClose));
  delete w;

  CHelpWindow* untitled = viewer("second.htm");
  EXPECT_EQ(untitled->windowTitle(), "LPX - Helpviewer - second.htm");
  delete untitled;
  // Without a home page the address box still gets its one entry, an empty text.
  CHelpWindow* none = viewer(QString());
  EXPECT_EQ(none->address()->itemText(0), "");
  delete none;
}

// Placed where its frame would reach past the screen's edge (as a window
// manager put it at 2,639 with 600 x 400 on a 1280 x 1024 screen), the
// viewer moves wholly onto the screen; once it shows, a move the user
// makes is the user's.
TEST_F(HelpTest, OpensWhollyOnTheScreenItOpensOn) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  struct Case {
    QPoint placed;
  } cases[] = {{{2, area.bottom() - 200}}, {{area.right() - 100, 5}}, {{-300, -40}}, {{area.right(), area.bottom()}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.placed.x()) + "," + std::to_string(c.placed.y()));
    // These viewers are never closed, so their delete-on-close does not compete with the
    // unique_ptr.
    std::unique_ptr<CHelpWindow> w(viewer());
    w->move(c.placed);
    w->show();
    EXPECT_TRUE(area.contains(w->frameGeometry())) << "at show";
    // The window manager's own placement, before the window first paints.
    w->move(c.placed);
    QCoreApplication::processEvents();
    EXPECT_TRUE(area.contains(w->frameGeometry())) << "placed by the window manager";
    EXPECT_EQ(w->size(), QSize(600, 400));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
    for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  }
  std::unique_ptr<CHelpWindow> w(viewer());
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
  // Forces a paint before the move below. Until the first paint a move counts as the window
  // manager's and would be corrected.
  w->repaint();
  // Only 100 pixels in from the corner, so most of the viewer lies off the screen and a correction
  // could not go unnoticed.
  const QPoint dragged(area.right() - 100, area.bottom() - 100);
  w->move(dragged);
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  EXPECT_EQ(w->pos(), dragged) << "moved by the user once it shows";
}

TEST_F(HelpTest, NavigationFillsTheAddressBoxAndTheHistory) {
  CHelpWindow* w = viewer();
  // A new address goes in at the top of the address box, and the page joins the History.
  w->browser()->setSource(QUrl("second.htm"));  // a link followed
  EXPECT_EQ(w->address()->itemText(0), "second.htm");
  EXPECT_EQ(w->address()->currentIndex(), 0);
  EXPECT_EQ(menuTexts(w->history()), QStringList{"second.htm"});
  EXPECT_TRUE(w->backward()->isEnabled()) << "the browser's signal enables Backward";
  EXPECT_FALSE(w->forward()->isEnabled());

  // Going back changes the current page but adds nothing to the History, which is why "index.htm"
  // is still missing there and can be added further down.
  w->browser()->backward();
  EXPECT_TRUE(w->forward()->isEnabled());
  EXPECT_EQ(w->address()->count(), 2) << "a known address only moves the current item";
  EXPECT_EQ(w->address()->currentText(), "index.htm");
  EXPECT_EQ(menuTexts(w->history()), QStringList{"second.htm"});

  w->pathSelected("second.htm");
  EXPECT_EQ(w->browser()->source().toString(), "second.htm");
  EXPECT_EQ(menuTexts(w->history()), QStringList{"second.htm"}) << "no second History item";
  // Chosen from the address box, the home page becomes a History item like any other page.
  w->pathSelected("index.htm");
  EXPECT_EQ(menuTexts(w->history()), (QStringList{"second.htm", "index.htm"}));

  // The ids are the keys of the item map, so the test takes one from there and does not assume its
  // value.
  int id = w->historyItems().begin()->first;
  w->histChosen(id);
  EXPECT_EQ(w->browser()->source().toString(), w->historyItems().at(id));
  QString before = w->browser()->source().toString();
  // Ids that are in neither map must leave the page as it is, and not fail on the lookup.
  w->histChosen(12345);
  w->bookmChosen(-1);
  EXPECT_EQ(w->browser()->source().toString(), before) << "unknown ids do nothing";
  delete w;
}

TEST_F(HelpTest, ABookmarkIsTheCaptionAndTheDocumentsFullName) {
  CHelpWindow* w = viewer();
  w->addBookmark();
  ASSERT_EQ(w->bookmarkItems().size(), 1u);
  EXPECT_EQ(menuTexts(w->bookmarks()), (QStringList{"Add Bookmark", "LPX - Helpviewer - Index"}));
  EXPECT_EQ(w->bookmarkItems().begin()->second, QFileInfo(file("index.htm")).absoluteFilePath());
  // Leaves the bookmarked page first; otherwise the bookmark would seem to work without loading
  // anything.
  w->browser()->setSource(QUrl("second.htm"));
  int id = w->bookmarkItems().begin()->first;
  w->bookmChosen(id);
  EXPECT_EQ(w->windowTitle(), "LPX - Helpviewer - Index") << "the bookmark leads back";
  delete w;
  // Only the full name is written, not the caption shown in the menu.
  EXPECT_EQ(readTextList(file(".bookmarks")), QStringList{QFileInfo(file("index.htm")).absoluteFilePath()});
}

TEST_F(HelpTest, TheHistoryKeepsTheNewestTwentyAcrossRuns) {
  QStringList old;
  // Five more than the viewer keeps. Reading drops page1 to page5 and leaves page6 to page25,
  // twenty items.
  for (int i = 1; i <= 25; ++i) old.append(QStringLiteral("page%1.htm").arg(i));
  ASSERT_TRUE(writeTextList(file(".history"), old));
  CHelpWindow* w = viewer();
  EXPECT_EQ(menuTexts(w->history()), old.mid(5)) << "the first five are dropped on reading";
  w->browser()->setSource(QUrl("second.htm"));
  delete w;
  QStringList written = readTextList(file(".history"));
  // The limit applies on reading, not on writing: the twenty items and the new visit are all
  // written. The next viewer reads these 21, drops page6 and starts with page7.
  ASSERT_EQ(written.size(), 21);
  EXPECT_EQ(written.front(), "page6.htm") << "written oldest first";
  EXPECT_EQ(written.back(), "second.htm");

  CHelpWindow* again = viewer();
  QStringList kept = menuTexts(again->history());
  ASSERT_EQ(kept.size(), 20);
  EXPECT_EQ(kept.back(), "second.htm") << "the newest visit survives";
  EXPECT_EQ(kept.front(), "page7.htm");
  delete again;
  EXPECT_EQ(readTextList(file(".history")), kept) << "the order stays from run to run";
}

TEST_F(HelpTest, TheListFilesKeepTheToolkitsFormat) {
  // The middle text is null, not just empty. It is stored as the length 0xffffffff with no bytes
  // behind it, and must come back as an entry, so the list keeps its three places.
  QStringList list{QStringLiteral("index.htm"), QString(), QStringLiteral("M\u00fcller \u20ac.htm")};
  ASSERT_TRUE(writeTextList(file("list"), list));
  // An independent reading: big-endian count, then length-prefixed UTF-16BE.
  const char* decoder =
      "import struct,sys\n"
      "d=open(sys.argv[1],'rb').read()\n"
      "n=struct.unpack('>I',d[:4])[0]; p=4\n"
      "for i in range(n):\n"
      "  l=struct.unpack('>I',d[p:p+4])[0]; p+=4\n"
      "  if l==0xffffffff: print('<null>'); continue\n"
      "  print(d[p:p+l].decode('utf-16-be')); p+=l\n"
      "assert p==len(d)\n";
  auto out = run("/usr/bin/python3", {"-c", decoder, (dir.path() / "list").string()}, dir.path());
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, "index.htm\n<null>\nM\u00fcller \u20ac.htm\n");
  EXPECT_EQ(readTextList(file("list")), list);
}

TEST_F(HelpTest, CorruptListFilesReadAsEmpty) {
  auto bytes = [&](const QByteArray& b) {
    // Opening for writing cuts the old content off, and the file is closed when the lambda
    // returns, so the readers below see exactly these bytes.
    QFile f(file(".history"));
    f.open(QIODevice::WriteOnly);
    f.write(b);
  };
  const QByteArray cases[] = {
      QByteArray("\x00\x00", 2),                                     // a cut count
      QByteArray("\xff\xff\xff\xf0", 4),                             // a count far past the file
      QByteArray("\x00\x00\x00\x01\x7f\xff\xff\xfe", 8),             // a text far past the file
      QByteArray("\x00\x00\x00\x01\x00\x00\x00\x03\x00\x41\x00", 11),  // an odd byte length
      QByteArray(2 << 20, 'x'),                                      // too large a file
  };
  for (const QByteArray& b : cases) {
    bytes(b);
    EXPECT_TRUE(readTextList(file(".history")).isEmpty()) << b.left(12).toHex().toStdString();
    // The viewer must also start on such a file, with an empty History. Its deletion may write the
    // list anew, which is why each case puts its own bytes there first.
    CHelpWindow* w = viewer();
    EXPECT_TRUE(w->history()->actions().isEmpty());
    delete w;
  }
  // The last case is a file that does not exist, which also reads as an empty list.
  QFile::remove(file(".history"));
  EXPECT_TRUE(readTextList(file(".history")).isEmpty());
}

// The number behind "Pages:" in pdfinfo's output; the 6 skips that word and std::stoi the blanks
// after it. Gives -1 when pdfinfo fails or prints no such line, a value no real print can have.
int pdfPages(const fs::path& pdf, const fs::path& cwd) {
  auto info = run("/usr/bin/pdfinfo", {pdf.string()}, cwd);
  if (!info) return -1;
  auto at = info->find("Pages:");
  return at == std::string::npos ? -1 : std::stoi(info->substr(at + 6));
}

TEST_F(HelpTest, PrintsTheShownPageOnPagesOfTheBodysHeight) {
  CHelpWindow* w = viewer();
  // Set up like the printers below, so that its page has the same height. The body is that height
  // less one logical inch at the top and one at the bottom.
  QPrinter probe(QPrinter::ScreenResolution);
  probe.setFullPage(true);
  probe.setOutputFormat(QPrinter::PdfFormat);
  const int body = probe.height() - 2 * probe.logicalDpiY();
  // Keeps the block height below positive: a body of 101 would still give 101 / 10 - 8 = 2.
  ASSERT_GT(body, 100);
  struct Case {
    const char* what;
    int blocks;  // blocks of a tenth of the body's height
    int pages;
  };
  // In tenths of a body, 2 blocks fill 0.2 of a page, 11 fill 1.1 and need a second page, and 25
  // fill 2.5 and need a third.
  for (Case c : {Case{"a short page", 2, 1}, Case{"a little more than a body", 11, 2}, Case{"two bodies and a half", 25, 3}}) {
    std::string html = "<html><body>";
    for (int i = 0; i < c.blocks; ++i)
      html += "<table height=\"" + std::to_string(body / 10 - 8) + "\" width=\"100\"><tr><td>" + std::to_string(i) +
              "</td></tr></table>";
    html += "</body></html>";
    // The page is set in the browser and has no file, so the print must come from the shown
    // document.
    w->browser()->setHtml(QString::fromStdString(html));
    fs::path pdf = dir.path() / "printed.pdf";
    QPrinter printer(QPrinter::ScreenResolution);
    printer.setFullPage(true);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    w->printTo(printer);
    int pages = pdfPages(pdf, dir.path());
    ASSERT_GE(pages, 0) << c.what << ": pdfinfo gave no page count";
    EXPECT_EQ(pages, c.pages) << c.what;
    auto text = run("/usr/bin/pdftotext", {"-layout", pdf.string(), "-"}, dir.path());
    ASSERT_TRUE(text);
    EXPECT_NE(text->find(std::to_string(c.pages)), std::string::npos) << c.what << ": the last page's number";
  }
  delete w;
}

// Lines of text print whole: a line that would cross a page's foot starts
// the next page, so every line is on one page only and no sliver of the
// next one shows below a page's body.
TEST_F(HelpTest, ALineIsNeverCutAtAPagesFoot) {
  CHelpWindow* w = viewer();
  std::string html = "<html><body>";
  // The numbers run from 1000 to 1159, so every line is different and can be counted by its text.
  for (int i = 0; i < 160; ++i) html += "<p>line " + std::to_string(1000 + i) + " of the manual</p>";
  html += "</body></html>";
  w->browser()->setHtml(QString::fromStdString(html));
  const fs::path pdf = dir.path() / "lines.pdf";
  QPrinter printer(QPrinter::ScreenResolution);
  printer.setFullPage(true);
  printer.setOutputFormat(QPrinter::PdfFormat);
  printer.setOutputFileName(QString::fromStdString(pdf.string()));
  w->printTo(printer);
  const int pages = pdfPages(pdf, dir.path());
  // At least three pages means at least two feet that a line could cross; on a single page the
  // test would prove nothing.
  ASSERT_GE(pages, 3) << "pdfinfo (poppler-utils, scripts/install-deps) could not read the print";
  std::map<std::string, int> seen;  // a line drawn on two pages is seen twice
  // Each page is extracted by itself. A line cut at a foot would be drawn on both pages and so be
  // counted once for each.
  for (int page = 1; page <= pages; ++page) {
    auto text = run("/usr/bin/pdftotext",
                    {"-f", std::to_string(page), "-l", std::to_string(page), pdf.string(), "-"}, dir.path());
    ASSERT_TRUE(text) << "pdftotext (poppler-utils) is missing";
    std::istringstream lines(*text);
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("line ", 0) == 0) ++seen[l];
  }
  // All 160 found means that none was lost at a page break; the loop below then shows that none
  // came twice.
  EXPECT_EQ(seen.size(), 160u);
  for (const auto& [line, n] : seen) EXPECT_EQ(n, 1) << line << " is on " << n << " pages";
  delete w;
}

// The status bar is there from the start: hovering a link shows its target
// there without shrinking the page under the pointer.
TEST_F(HelpTest, HoveringALinkDoesNotResizeThePage) {
  CHelpWindow* w = viewer();
  w->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
  // Taken once the window is exposed, when its layout is settled; an earlier geometry could differ
  // for reasons that have nothing to do with the link.
  const QRect before = w->browser()->geometry();
  // Sends the browser's own signal, which stands for the pointer over a link and needs no mouse
  // position.
  emit w->browser()->highlighted(QUrl(QStringLiteral("second.htm")));
  QCoreApplication::processEvents();
  EXPECT_EQ(w->statusBar()->currentMessage(), "second.htm");
  EXPECT_EQ(w->browser()->geometry(), before);
  delete w;
}

// The menus follow the translation, as the page's own texts do.
TEST_F(HelpTest, TheMenusAreTranslated) {
  QTranslator german;
  ASSERT_TRUE(loadTranslation(german, "de_DE", SD_TEST_QM_DIR));
  // Installed before the viewer is built, so that its menus are made with the German texts.
  QCoreApplication::installTranslator(&german);
  CHelpWindow* w = viewer();
  QStringList titles;
  for (QAction* a : w->menuBar()->actions())
    if (!a->isSeparator()) titles.append(a->text());
  EXPECT_EQ(titles, (QStringList{"&Gehe zu", "Verlauf", "Lesezeichen", "&Hilfe"}));
  QMenu* go = w->menuBar()->actions().front()->menu();
  EXPECT_EQ(menuTexts(go), (QStringList{"&Zurück", "&Vorwärts", "&Startseite"}));
  EXPECT_EQ(menuTexts(w->bookmarks()).front(), "Lesezeichen hinzufügen");
  QStringList file;
  // The file commands are actions of the window itself and appear in no menu title above, so they
  // are read from there.
  for (QAction* a : w->actions()) file.append(a->text());
  EXPECT_EQ(file, (QStringList{"&Neues Fenster", "Datei ö&ffnen", "&Drucken", "&Schließen"}));
  delete w;
  // The other tests compare English texts, and this translator ends with the test.
  QCoreApplication::removeTranslator(&german);
}

TEST_F(HelpTest, ControlPPrintsWithoutAVisibleFileMenu) {
  CHelpWindow* w = viewer();
  int asked = 0;
  fs::path pdf = dir.path() / "keys.pdf";
  // Takes the place of the print dialog: it directs the print into a file, and its result says
  // whether to print at all.
  w->printerSetup = [&](QPrinter& printer) {
    ++asked;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(pdf.string()));
    return true;
  };
  w->show();
  w->activateWindow();
  // A shortcut reaches only the active window, so the key press has to wait for this.
  ASSERT_TRUE(QTest::qWaitForWindowActive(w));
  QTest::keyClick(w, Qt::Key_P, Qt::ControlModifier);
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(fs::exists(pdf));
  for (QMenu* m : w->findChildren<QMenu*>()) {
    if (m->objectName() == "fileMenu") {
      EXPECT_FALSE(m->isVisible());
    }
  }

  w->printerSetup = [&](QPrinter&) { return false; };
  fs::remove(pdf);
  QTest::keyClick(w, Qt::Key_P, Qt::ControlModifier);
  EXPECT_FALSE(fs::exists(pdf)) << "a cancelled set-up prints nothing";

  bool closed = false;
  QObject::connect(w, &CHelpWindow::closeWindow, [&] { closed = true; });
  QTest::keyClick(w, Qt::Key_Q, Qt::ControlModifier);
  // Closing only schedules the deletion; this carries it out now. The viewer is gone afterwards,
  // so there is no delete at the end of this test.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(closed) << "Ctrl+Q closes and deletes the viewer";
}

TEST_F(HelpTest, ASecondWindowResolvesNamesInTheSameFolder) {
  fs::create_directories(dir.path() / "elsewhere");
  // The working directory holds no pages here, so they can be found only through the search path
  // given to the viewer, which the second window has to take over.
  ASSERT_TRUE(QDir::setCurrent(QString::fromStdString((dir.path() / "elsewhere").string())));
  CHelpWindow* w = new CHelpWindow("index.htm", folder, nullptr, "xy");
  w->browser()->setSource(QUrl("second.htm"));
  w->newWindow();
  CHelpWindow* second = nullptr;
  // The new window is not handed back to the caller, so it is looked up among the top-level
  // widgets as the viewer that is not the first.
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* v = qobject_cast<CHelpWindow*>(top); v && v != w) second = v;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->searchPath(), folder);
  EXPECT_EQ(second->browser()->source().toString(), "second.htm");
  EXPECT_FALSE(second->browser()->toPlainText().isEmpty()) << "the page was found";
  // A further page must load as well: the second viewer needs the folder itself, not just the page
  // it was opened with.
  second->browser()->setSource(QUrl("index.htm"));
  EXPECT_EQ(second->windowTitle(), "LPX - Helpviewer - Index");
  delete second;
  delete w;
}

TEST_F(HelpTest, OpenFileShowsTheChosenFile) {
  CHelpWindow* w = viewer();
  w->chooseFile = [&] { return file("second.htm"); };
  w->openFile();
  EXPECT_FALSE(w->browser()->toPlainText().isEmpty());
  EXPECT_NE(w->windowTitle().indexOf("second.htm"), -1);
  // An empty name is what a cancelled dialog gives, and it must leave the shown page alone.
  w->chooseFile = [] { return QString(); };
  QString before = w->windowTitle();
  w->openFile();
  EXPECT_EQ(w->windowTitle(), before);
  int abouts = 0;
  // Counts the calls in place of showing a box, which would wait for a user.
  w->showAbout = [&] { ++abouts; };
  w->about();
  EXPECT_EQ(abouts, 1);
  delete w;
}

}  // namespace
