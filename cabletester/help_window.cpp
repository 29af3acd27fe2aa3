/*
 * Builds a window around one QTextBrowser and keeps the caption, address box and history menu in
 * step with it. Addresses from the menus, the box and the file dialog go through showAddress() to
 * the browser, whose signal comes back to sourceChanged(), where the caption is set and new
 * addresses are recorded. A history entry or bookmark is a menu action plus a map entry under the
 * same id. The constructor reads the stored lists before it builds the menus from them, and the
 * destructor writes the maps back.
 */
#include "cabletester/help_window.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QIcon>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTextDocument>
#include <QToolBar>
#include <memory>

#include "cabletester/help_store.h"
#include "cabletester/on_screen.h"
#include "platform/win/qt_desktop.h"
#include "platform/win/window_types.h"

namespace lpx {

namespace {

// Applied when the file is read; the menu may grow past it while the window is open.
constexpr int kHistoryLength = 20;
const char* const kCaptionPrefix = "LPX - Helpviewer - ";

// Menu items get ids from one counter of the program, from -2 downwards, so
// a newer item has a smaller id.
int nextItemId() {
  // Shared by both maps and by all viewer windows, so no id is given out twice: -2, then -3, then
  // -4.
  static int next = -2;
  return next--;
}

QString text(const char* source) { return QCoreApplication::translate("CHelpWindow", source); }

// An address as the browser takes it: an absolute file name as a file.
QUrl toUrl(const QString& address) {
  // Parsed as a URL, a path such as C:/docs/a.html would get "c" as its scheme.
  if (QDir::isAbsolutePath(address)) return QUrl::fromLocalFile(address);
  return QUrl(address);
}

// The addresses of a map in the order their items were made (oldest first).
QStringList inInsertionOrder(const std::map<int, QString>& map) {
  QStringList out;
  // A map runs by ascending key, which is newest first here: -4, -3, -2. The reverse walk gives
  // -2, -3, -4.
  for (auto it = map.rbegin(); it != map.rend(); ++it) out.append(it->second);
  return out;
}

}  // namespace

// The working directory is asked for at each call, so the lists are written to the one that is
// current when the window is destroyed.
QString CHelpWindow::historyFile() { return QDir::currentPath() + QStringLiteral("/.history"); }
QString CHelpWindow::bookmarkFile() { return QDir::currentPath() + QStringLiteral("/.bookmarks"); }

CHelpWindow::CHelpWindow(const QString& home, const QString& path, QWidget* parent, const char* name)
    : QMainWindow(parent), path_(path) {
  // Closing deletes the window and so runs the destructor that saves the lists. A window that gets
  // closed must therefore come from new.
  setAttribute(Qt::WA_DeleteOnClose);
  if (name) setObjectName(QString::fromLatin1(name));
  printerSetup = [this](QPrinter& printer) {
    QPrintDialog dialog(&printer, this);
    return dialog.exec() == QDialog::Accepted;
  };
  chooseFile = [this] { return QFileDialog::getOpenFileName(this); };
  showAbout = [this] {
    QMessageBox::about(this, QStringLiteral("HelpViewer"), QStringLiteral("<p>Help Viewer for LPX-Tester</p>"));
  };

  readHistory();
  readBookmarks();

  viewer = new QTextBrowser(this);
  viewer->setObjectName(QStringLiteral("viewer"));
  viewer->setSearchPaths({path});
  viewer->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  // Connected before the first page is loaded, so that page already sets the caption.
  connect(viewer, &QTextBrowser::sourceChanged, this, [this](const QUrl& url) { sourceChanged(url.toString()); });
  setCentralWidget(viewer);
  // The address box and the menus do not exist yet: only the caption follows.
  if (!home.isEmpty()) showAddress(home);
  // The status bar has its place from the start: the first hover over a
  // link must not shrink the page under the pointer.
  statusBar();
  connect(viewer, qOverload<const QUrl&>(&QTextBrowser::highlighted), this,
          [this](const QUrl& link) { statusBar()->showMessage(link.toString()); });
  resize(600, 400);
  new KeepOnScreen(this);
  buildMenus();
  new platform::win::DesktopAnnouncer(this, QString::fromLatin1(platform::win::kToolkitWindowClass));
  // The first page was loaded before the box existed, so it is entered by hand. It gets no history
  // entry here.
  addressBox->insertItem(0, home);
  addressBox->setCurrentIndex(0);
  viewer->setFocus();
}

CHelpWindow::~CHelpWindow() {
  // Taken from the map, because entries added while the window was open went there and not into
  // the list.
  historyList = inInsertionOrder(historyMap);
  writeTextList(historyFile(), historyList);
  bookmarkList = inInsertionOrder(bookmarkMap);
  writeTextList(bookmarkFile(), bookmarkList);
  // Sent from inside the destructor, so a receiver must not hold on to the window.
  emit closeWindow();
}

void CHelpWindow::readHistory() {
  if (!QFileInfo::exists(historyFile())) return;
  // The file holds the oldest address first, so the surplus goes from the front: of 23 entries the
  // first 3 are dropped.
  historyList = readTextList(historyFile());
  while (historyList.size() > kHistoryLength) historyList.removeFirst();
}

void CHelpWindow::readBookmarks() {
  if (!QFileInfo::exists(bookmarkFile())) return;
  bookmarkList = readTextList(bookmarkFile());
}

// The action carries only the id, and the chosen slot looks the address up in the map. The menu
// text and the address may therefore differ, as they do for a bookmark added under its caption.
int CHelpWindow::addItem(QMenu* menu, std::map<int, QString>& map, const QString& itemText, const QString& address,
                         void (CHelpWindow::*chosen)(int)) {
  int id = nextItemId();
  QAction* a = menu->addAction(itemText);
  a->setData(id);
  connect(a, &QAction::triggered, this, [this, id, chosen] { (this->*chosen)(id); });
  map[id] = address;
  return id;
}

void CHelpWindow::buildMenus() {
  QMenu* go = menuBar()->addMenu(text("&Go"));
  backwardItem = go->addAction(QIcon(QStringLiteral(":/lpx/back.bmp")), text("&Backward"), viewer,
                               &QTextBrowser::backward);
  backwardItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Left));
  forwardItem = go->addAction(QIcon(QStringLiteral(":/lpx/forward.bmp")), text("&Forward"), viewer,
                              &QTextBrowser::forward);
  forwardItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Right));
  QAction* home = go->addAction(QIcon(QStringLiteral(":/lpx/home.bmp")), text("&Home"), viewer, &QTextBrowser::home);
  // The first page was loaded before the connections below, so the starting state is set by hand:
  // there is nothing yet to go back or forward to.
  backwardItem->setEnabled(false);
  forwardItem->setEnabled(false);
  connect(viewer, &QTextBrowser::backwardAvailable, this, &CHelpWindow::setBackwardAvailable);
  connect(viewer, &QTextBrowser::forwardAvailable, this, &CHelpWindow::setForwardAvailable);

  historyMenu = menuBar()->addMenu(text("History"));
  for (const QString& address : historyList) addItem(historyMenu, historyMap, address, address, &CHelpWindow::histChosen);

  bookmarkMenu = menuBar()->addMenu(text("Bookmarks"));
  bookmarkMenu->addAction(text("Add Bookmark"), this, &CHelpWindow::addBookmark);
  bookmarkMenu->addSeparator();
  // The file holds addresses alone, so a bookmark added under a caption comes back with its
  // address as the menu text.
  for (const QString& address : bookmarkList)
    addItem(bookmarkMenu, bookmarkMap, address, address, &CHelpWindow::bookmChosen);

  menuBar()->addSeparator();
  QMenu* help = menuBar()->addMenu(text("&Help"));
  help->addAction(text("&About"), this, &CHelpWindow::about);

  // The File menu is never shown; its shortcuts work anywhere in the window.
  auto* file = new QMenu(text("&File"), this);
  file->setObjectName(QStringLiteral("fileMenu"));
  auto shortcut = [&](const char* label, QKeySequence keys, auto slot) {
    QAction* a = file->addAction(text(label), this, slot);
    a->setShortcut(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    // A shortcut works only through a widget that has the action. This menu is not in the menu
    // bar, so the window itself takes the action.
    addAction(a);
  };
  shortcut("&New Window", QKeySequence(Qt::CTRL | Qt::Key_N), &CHelpWindow::newWindow);
  shortcut("&Open File", QKeySequence(Qt::CTRL | Qt::Key_O), &CHelpWindow::openFile);
  shortcut("&Print", QKeySequence(Qt::CTRL | Qt::Key_P), &CHelpWindow::print);
  file->addSeparator();
  shortcut("&Close", QKeySequence(Qt::CTRL | Qt::Key_Q), &QWidget::close);

  QToolBar* toolbar = addToolBar(QStringLiteral("Toolbar"));
  toolbar->setObjectName(QStringLiteral("Toolbar"));
  toolbar->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
  // These are the same action objects as in the Go menu, so enabling or disabling one shows in
  // both places.
  toolbar->addAction(backwardItem);
  toolbar->addAction(forwardItem);
  toolbar->addAction(home);
  toolbar->addSeparator();
  addressBox = new QComboBox(toolbar);
  addressBox->setObjectName(QStringLiteral("addressBox"));
  addressBox->setEditable(true);
  addressBox->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  toolbar->addWidget(addressBox);
  // This signal comes from the user's choices alone; the setCurrentIndex() calls in this class do
  // not load a page through it.
  connect(addressBox, &QComboBox::textActivated, this, &CHelpWindow::pathSelected);
}

void CHelpWindow::showAddress(const QString& address) { viewer->setSource(toUrl(address)); }

void CHelpWindow::setBackwardAvailable(bool available) {
  if (backwardItem) backwardItem->setEnabled(available);
}

void CHelpWindow::setForwardAvailable(bool available) {
  if (forwardItem) forwardItem->setEnabled(available);
}

void CHelpWindow::sourceChanged(const QString& address) {
  QString title = viewer->documentTitle();
  setWindowTitle(QString::fromLatin1(kCaptionPrefix) + (title.isEmpty() ? address : title));
  if (!addressBox || address.isEmpty()) return;
  // The box, not the history, decides whether an address is new. A known one is just selected; a
  // new one enters both the box and the history.
  for (int i = 0; i < addressBox->count(); ++i) {
    if (addressBox->itemText(i) == address) {
      addressBox->setCurrentIndex(i);
      return;
    }
  }
  addressBox->insertItem(0, address);
  addressBox->setCurrentIndex(0);
  addItem(historyMenu, historyMap, address, address, &CHelpWindow::histChosen);
}

void CHelpWindow::about() {
  if (showAbout) showAbout();
}

void CHelpWindow::aboutQt() {}

void CHelpWindow::openFile() {
  QString file = chooseFile ? chooseFile() : QString();
  if (!file.isEmpty()) showAddress(file);
}

// The new window has no parent, so it stays open when this one closes and is deleted on its own
// closing.
void CHelpWindow::newWindow() {
  // The new window resolves names against this window's folder.
  auto* w = new CHelpWindow(viewer->source().toString(), path_, nullptr, nullptr);
  w->show();
}

void CHelpWindow::print() {
  QPrinter printer(QPrinter::ScreenResolution);
  // Puts the painter's origin at the paper's edge, from where printTo() counts its own margins.
  printer.setFullPage(true);
  if (!printerSetup || !printerSetup(printer)) return;
  printTo(printer);
}

void CHelpWindow::printTo(QPrinter& printer) {
  QPainter p;
  if (!p.begin(&printer)) return;
  const int dpiX = printer.logicalDpiX();
  const int dpiY = printer.logicalDpiY();
  const int width = printer.width();
  const int height = printer.height();
  // A margin of one inch, 72 points of 1/72 inch: at 96 dpi it is 96 * 72 / 72 = 96 pixels.
  const int marginX = dpiX * 72 / 72;
  const int marginY = dpiY * 72 / 72;
  const QRect body(marginX, marginY, width - 2 * marginX, height - 2 * marginY);
  // A page smaller than its margins has no body, and with a height of zero the loop below would
  // not move forward.
  if (body.width() <= 0 || body.height() <= 0) return;

  // Font and page size are changed on a copy, so the document on the screen keeps its layout.
  std::unique_ptr<QTextDocument> doc(viewer->document()->clone());
  doc->setDefaultFont(QFont());
  // A page size of the body's width and height lays the text out in pages:
  // a line that would cross a page's foot starts the next page, so no
  // sliver of it shows at the foot. (Setting a text width afterwards would
  // take the page height away again.)
  doc->setPageSize(QSizeF(body.width(), body.height()));
  const qreal docHeight = doc->size().height();
  const QFontMetrics metrics(p.font());
  QRect view = body;
  int page = 1;
  for (;;) {
    // How far into the text this page starts: with a body 800 high it is 0, 800, 1600 and so on.
    const int offset = view.top() - body.top();
    p.save();
    // Shifts the text up so that this page's slice lands in the body. With a margin of 96, page 2
    // draws from 96 - 800 = -704, and the rectangle passed to drawContents() limits the drawing to
    // the slice.
    p.translate(body.left(), body.top() - offset);
    doc->drawContents(&p, QRectF(0, offset, body.width(), body.height()));
    p.restore();
    // Moved on before the end test, which comes after the drawing, so an empty document still
    // prints a page. With a text height of 2400 and a body of 800 the test sees 800, 1600 and
    // 2400, and stops after page 3.
    view.translate(0, body.height());
    const QString number = QString::number(page);
    // Just below the body's bottom right corner.
    p.drawText(body.right() - metrics.horizontalAdvance(number), body.bottom() + metrics.ascent() + 5, number);
    // The view's top counts from the page's edge; the text from the body's.
    if (view.top() - marginY >= docHeight) break;
    printer.newPage();
    ++page;
  }
}

// A text typed into the box is already one of its items when this runs, so sourceChanged() can
// find it there and add no history entry. The search below comes after loading, so it also sees an
// entry that sourceChanged() did add.
void CHelpWindow::pathSelected(const QString& address) {
  showAddress(address);
  for (const auto& [id, a] : historyMap)
    if (a == address) return;
  addItem(historyMenu, historyMap, address, address, &CHelpWindow::histChosen);
}

void CHelpWindow::histChosen(int id) {
  auto it = historyMap.find(id);
  if (it != historyMap.end()) showAddress(it->second);
}

// The id leads to the stored address; the caption shown in the menu plays no part. An unknown id
// does nothing.
void CHelpWindow::bookmChosen(int id) {
  auto it = bookmarkMap.find(id);
  if (it != bookmarkMap.end()) showAddress(it->second);
}

// Makes the address independent of the search path where it can. A local file becomes absolute,
// and a relative name is tried in each search folder in order: "index.html" found in C:/help gives
// C:/help/index.html. A name found nowhere is returned unchanged.
QString CHelpWindow::documentFullName() const {
  QUrl source = viewer->source();
  if (source.isLocalFile()) return QFileInfo(source.toLocalFile()).absoluteFilePath();
  QString name = source.toString();
  if (QDir::isAbsolutePath(name)) return name;
  for (const QString& folder : viewer->searchPaths()) {
    QFileInfo info(QDir(folder), name);
    if (info.exists()) return info.absoluteFilePath();
  }
  return name;
}

void CHelpWindow::addBookmark() {
  // The menu text is the whole caption, prefix included. Existing bookmarks are not searched, so
  // adding the same page twice gives two entries.
  addItem(bookmarkMenu, bookmarkMap, windowTitle(), documentFullName(), &CHelpWindow::bookmChosen);
}

}  // namespace lpx
