/*
 * Builds a fixed-size dialog for testing network cables and keeps its fields up to date from one
 * adapter's driver. The constructor creates the widgets, sets their texts, connects the signals
 * and then looks for adapters, in that order. After that a timer drives the page: onTimer reads
 * the driver into readings, and updateDisplay turns them into field texts and the state of Run.
 * currentAdapter points into adapters or is null, and polling, Run and the adapter choice all go
 * through it. Once the timer runs, polls also happen while a message box is open, so
 * currentAdapter must be right before one is shown.
 */
#include "cabletester/lpx_page.h"

#include <QApplication>
#include <QCoreApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSpacerItem>
#include <QTimer>

#include "cabletester/help_window.h"
#include "cabletester/on_screen.h"
#include "cabletester/start_contract.h"
#include "platform/win/qt_desktop.h"
#include "platform/win/window_types.h"

namespace lpx {

namespace {

// The pair states as the adapter reports them, marked for the translation
// tools: the done row shows their translation.
[[maybe_unused]] const char* const kPairStateTexts[] = {
    QT_TRANSLATE_NOOP("LPXPage", "Normal cable"), QT_TRANSLATE_NOOP("LPXPage", "Short cable"),
    QT_TRANSLATE_NOOP("LPXPage", "Open cable"), QT_TRANSLATE_NOOP("LPXPage", "Test failed"),
    QT_TRANSLATE_NOOP("LPXPage", "Impedance mismatch")};

QLabel* label(QWidget* parent, const char* name, QRect geometry, int pointSize, bool centred) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setGeometry(geometry);
  QFont f = l->font();
  f.setPointSize(pointSize);
  l->setFont(f);
  if (centred) l->setAlignment(Qt::AlignCenter);
  return l;
}

// The places of the page's labels of 13 points.
const QRect kTestStatusPlace(10, 150, 121, 26), kLinkPlace(380, 150, 52, 26);
const QRect kPairPlace(320, 180, 60, 30), kDistancePlace(380, 180, 100, 30), kStatusPlace(500, 180, 120, 30);

// A translated text longer than its label's place is shown whole in the
// same font: the label is made just wide enough, growing away from the
// field it names (a label left of its box keeps its right edge, a centred
// heading its centre). A text that fits leaves the place as it is.
enum class Grow { Right, Left, Both };
void fitText(QLabel* l, const QRect& place, Grow grow) {
  // The text must be set before this call, since the size hint is measured from it.
  const int needed = l->sizeHint().width();
  // Starting from place and not from the current geometry lets a shorter text shrink the label
  // back, and keeps repeated calls from adding up.
  QRect r = place;
  if (needed > place.width()) {
    const int more = needed - place.width();
    if (grow == Grow::Left) r.setLeft(place.left() - more);
    if (grow == Grow::Right) r.setRight(place.right() + more);
    // An odd surplus puts the extra pixel on the left: a place 60 wide that needs 65 moves its
    // left edge by 3 and its right edge by 2.
    if (grow == Grow::Both) r.adjust(-(more + 1) / 2, 0, more / 2, 0);
  }
  l->setGeometry(r);
}

QLineEdit* box(QWidget* parent, const char* name, QRect geometry) {
  auto* e = new QLineEdit(parent);
  e->setObjectName(QString::fromLatin1(name));
  e->setGeometry(geometry);
  e->setReadOnly(true);
  // Tab skips these fields, as they only show readings.
  e->setFocusPolicy(Qt::NoFocus);
  e->setAlignment(Qt::AlignHCenter);
  return e;
}

QLabel* picture(QWidget* parent, const char* name, QRect geometry, const char* resource) {
  auto* l = new QLabel(parent);
  l->setObjectName(QString::fromLatin1(name));
  l->setGeometry(geometry);
  l->setPixmap(QPixmap(QString::fromLatin1(resource)));
  l->setScaledContents(true);
  return l;
}

QPushButton* button(QWidget* parent, const char* name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setAutoDefault(true);
  return b;
}

// The page's texts through the translation lookup, in the page's context.
QString text(const char* source) { return QCoreApplication::translate("LPXPage", source); }

}  // namespace

// scanner takes its references from services and not from s, which has been moved from by then.
// This relies on services being declared before scanner in the class.
LPXPage::LPXPage(PageServices s, QWidget* parent, const char* name)
    : QDialog(parent), services(std::move(s)), scanner(services.registry, services.devices) {
  setObjectName(QString::fromLatin1(name ? name : "LPXPage"));
  buildForm();
  languageChange();
  resize(640, 480);
  new KeepOnScreen(this);
  // Other programs find the tester by its caption on the desktop.
  new platform::win::DesktopAnnouncer(this, QString::fromLatin1(platform::win::kToolkitWindowClass));
  connect(buttonRun, &QPushButton::clicked, this, &LPXPage::onButtonRunClick);
  connect(buttonQuit, &QPushButton::clicked, this, &LPXPage::onButtonQuitClick);
  connect(buttonHelp, &QPushButton::clicked, this, &LPXPage::onButtonHelpClick);
  // textActivated fires only when the user picks an entry, so filling the list in initPage does
  // not run this slot.
  connect(comboBoxSelectAdapter, &QComboBox::textActivated, this, &LPXPage::comboBoxSelectAdapter_activated);
  // Runs last because it may show modal boxes, and because it fills VersionString, which
  // languageChange clears.
  initPage();
}

LPXPage::~LPXPage() {
  // The adapters close their driver handles as they go.
  currentAdapter = nullptr;
  // Clearing here destroys the adapters while every other member still exists; left to the member
  // order, scanner would be gone before them.
  adapters.clear();
}

void LPXPage::buildForm() {
  setFixedSize(640, 480);
  setSizeGripEnabled(false);
  QPalette p = palette();
  p.setColor(QPalette::Window, QColor(192, 192, 192));
  setPalette(p);
  setAutoFillBackground(true);

  pixmapLabel1 = picture(this, "pixmapLabel1", {0, 0, 640, 95}, ":/lpx/VelmoraIlvanne.bmp");
  comboBoxSelectAdapter = new QComboBox(this);
  comboBoxSelectAdapter->setObjectName(QStringLiteral("comboBoxSelectAdapter"));
  comboBoxSelectAdapter->setGeometry(10, 110, 620, 20);
  comboBoxSelectAdapter->setEditable(false);
  TestStatus = label(this, "TestStatus", kTestStatusPlace, 13, false);
  TextBoxTestStatus = box(this, "TextBoxTestStatus", {130, 150, 180, 21});
  Link = label(this, "Link", kLinkPlace, 13, false);
  TextBoxLink = box(this, "TextBoxLink", {430, 150, 140, 22});
  VersionString = label(this, "VersionString", {20, 180, 280, 20}, font().pointSize(), false);
  Pair = label(this, "Pair", kPairPlace, 13, true);
  Distance = label(this, "Distance", kDistancePlace, 13, true);
  Status = label(this, "Status", kStatusPlace, 13, true);
  pixmapLabel2 = picture(this, "pixmapLabel2", {10, 200, 290, 223}, ":/lpx/VelmoraCable.bmp");

  static constexpr const char* kPairNames[] = {"text12", "text34", "text56", "text78"};
  static constexpr const char* kDistanceNames[] = {"TextBoxDistance12", "TextBoxDistance34", "TextBoxDistance56",
                                                   "TextBoxDistance78"};
  static constexpr const char* kStatusNames[] = {"TextBoxStatus12", "TextBoxStatus34", "TextBoxStatus56",
                                                 "TextBoxStatus78"};
  std::array<QLabel*, 4> pairs{};
  // Rows are 60 pixels apart, at y = 220, 280, 340 and 400, so the last one ends above the buttons
  // at 440. updateDisplay uses the same index k for the distance and status of a pair.
  for (int k = 0; k < 4; ++k) {
    int y = 220 + 60 * k;
    pairs[k] = label(this, kPairNames[k], {320, y, 50, 25}, 12, true);
    pairs[k]->setLineWidth(2);
    TextBoxDistance[k] = box(this, kDistanceNames[k], {380, y, 120, 22});
    TextBoxStatus[k] = box(this, kStatusNames[k], {510, y, 120, 22});
  }
  text12 = pairs[0];
  text34 = pairs[1];
  text56 = pairs[2];
  text78 = pairs[3];

  Layout1 = new QWidget(this);
  Layout1->setObjectName(QStringLiteral("Layout1"));
  Layout1->setGeometry(10, 440, 570, 33);
  Layout1Layout = new QHBoxLayout(Layout1);
  Layout1Layout->setContentsMargins(0, 0, 0, 0);
  Layout1Layout->setSpacing(6);
  buttonHelp = button(Layout1, "buttonHelp");
  Layout1Layout->addWidget(buttonHelp);
  Layout1Layout->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
  buttonRun = button(Layout1, "buttonRun");
  buttonRun->setDefault(true);
  // Run stays disabled until updateDisplay gets a row that allows a test.
  buttonRun->setEnabled(false);
  Layout1Layout->addWidget(buttonRun);
  buttonQuit = button(Layout1, "buttonQuit");
  Layout1Layout->addWidget(buttonQuit);
  // Tab goes from Run to Quit to Help, although Help stands leftmost in the layout.
  setTabOrder(buttonRun, buttonQuit);
  setTabOrder(buttonQuit, buttonHelp);
}

void LPXPage::languageChange() {
  // The caption stays as it is in every language (see start_contract.h).
  setWindowTitle(QString::fromLatin1(kTesterCaption));
  comboBoxSelectAdapter->setToolTip(text("Select Adapter"));
  TestStatus->setText(text("Test Status:"));
  fitText(TestStatus, kTestStatusPlace, Grow::Right);
  Link->setText(text("Link:"));
  fitText(Link, kLinkPlace, Grow::Left);
  VersionString->clear();
  Pair->setText(text("Pair"));
  fitText(Pair, kPairPlace, Grow::Both);
  Distance->setText(text("Distance"));
  fitText(Distance, kDistancePlace, Grow::Both);
  Status->setText(text("Status"));
  fitText(Status, kStatusPlace, Grow::Both);
  text12->setText(text("1 - 2"));
  text34->setText(text("3 - 6"));
  text56->setText(text("4 - 5"));
  text78->setText(text("7 - 8"));
  buttonHelp->setText(text("&Help"));
  // On each button setShortcut has to follow setText, because setText replaces the shortcut with
  // the one marked by '&'. Here F1 takes the place of Alt+H.
  buttonHelp->setShortcut(QKeySequence(text("F1")));
  buttonHelp->setToolTip(text("Help"));
  buttonRun->setText(text("&Run"));
  buttonRun->setShortcut(QKeySequence(text("Alt+R")));
  buttonRun->setToolTip(text("Run LPX"));
  buttonQuit->setText(text("&Quit"));
  buttonQuit->setShortcut(QKeySequence(text("Alt+Q")));
  buttonQuit->setToolTip(text("End Programm"));
}

// Fills the adapter list and opens the first supported adapter. A scan step that fails shows its
// box and the method still goes on, so a second box may follow. It creates the timer and must
// therefore run only once.
void LPXPage::initPage() {
  const QString caption = QString::fromLatin1(kMessageCaption);
  // errorFlag is a reference to readings.errorFlag, so setting it here or in onTimer changes what
  // displayRow is given.
  errorFlag = true;
  currentAdapter = nullptr;
  helpWindow = nullptr;
  VersionString->setText(text("Version: ") + QString::fromLatin1(kVersion));
  pollTimer = new QTimer(this);
  pollTimer->setObjectName(QStringLiteral("Intervall Timer"));
  connect(pollTimer, &QTimer::timeout, this, &LPXPage::onTimer);

  if (!scanner.loadAdapterIds(supportedIds, services.adapterList))
    services.boxes.critical(this, caption, text("Unable to read Adapter Identifier \nNo Adapters available"));
  if (!scanner.enumerateAdapters(kNetClassKey, supportedIds, adapters))
    services.boxes.critical(this, caption, text("Unable to read from the registry \nNo Adapters available"));

  if (!adapters.empty()) {
    CAdapter* first = nullptr;
    for (const auto& a : adapters) {
      // Unsupported adapters stay in adapters but get no entry, so an entry's index counts
      // supported adapters only. comboBoxSelectAdapter_activated has to count the same way.
      if (!a->isSupported()) continue;
      comboBoxSelectAdapter->addItem(QString::fromStdU16String(a->driverDesc()) + QStringLiteral(" - ") +
                                     QString::fromStdU16String(a->subkeyName()));
      if (!first) first = a.get();
    }
    if (first) {
      currentAdapter = first;
      if (!currentAdapter->openDriver()) openFailed();
      // Shows the first readings, or the error state after a failed open, without waiting for the
      // timer.
      onTimer();
    }
    // The timer also starts when adapters were found but none is supported; with no adapter at all
    // it never starts.
    pollTimer->start(kPollMilliseconds);
    if (first) return;
  }
  services.boxes.information(this, caption, text("No matching Adapters found for LPX-Test"));
}

// The adapter keeps its place in adapters and in the list, so picking its entry again makes
// another attempt to open it. Both callers run onTimer afterwards to refresh the fields.
void LPXPage::openFailed() {
  // No adapter is current while the box is up: the polls that run inside
  // its event loop show the error row.
  currentAdapter = nullptr;
  services.boxes.information(this, QString::fromLatin1(kMessageCaption),
                             text("Unable to open Adapter. Possible reason: \nThe driver for the device is disabled."));
}

void LPXPage::onTimer() {
  if (currentAdapter) {
    // A failed read only raises errorFlag here; the display is refreshed either way, so the fields
    // follow the failure at the next poll.
    errorFlag = !currentAdapter->readStatus(readings.linkUp, readings.linkSpeed, readings.testStatus,
                                            readings.cableLength, readings.distance, readings.pairState);
  } else {
    errorFlag = true;
  }
  updateDisplay();
}

QString LPXPage::cellText(const Cell& cell) const {
  // Only cells marked for translation go through the lookup; the others are shown as they stand.
  if (cell.translate) return text(cell.text.c_str());
  return QString::fromStdString(cell.text);
}

void LPXPage::updateDisplay() {
  DisplayRow row = displayRow(readings);
  TextBoxLink->setText(cellText(row.link));
  // The row alone decides whether Run is enabled, so each poll overrides what onButtonRunClick
  // set.
  buttonRun->setEnabled(row.runEnabled);
  TextBoxTestStatus->setText(cellText(row.testStatus));
  for (std::size_t k = 0; k < 4; ++k) {
    TextBoxDistance[k]->setText(cellText(row.distance[k]));
    TextBoxStatus[k]->setText(cellText(row.status[k]));
  }
}

void LPXPage::onButtonRunClick() {
  // Disabled at once so that a second click cannot start another test before the next poll, up to
  // a second later, sets the button from fresh readings.
  buttonRun->setEnabled(false);
  if (currentAdapter) currentAdapter->startTest();
}

void LPXPage::comboBoxSelectAdapter_activated(const QString&) {
  // The old driver is closed before the new one is opened, and also when the user picks the same
  // entry again, which reopens it.
  if (currentAdapter) currentAdapter->closeDriver();
  currentAdapter = nullptr;
  int n = comboBoxSelectAdapter->currentIndex();
  int seen = 0;
  for (const auto& a : adapters) {
    if (!a->isSupported()) continue;
    // With adapters A (unsupported), B and C and entry 1 chosen, A is skipped, B is compared as 0
    // and C as 1, so C becomes current. If nothing matches, currentAdapter stays null and onTimer
    // reports an error.
    if (seen++ == n) {
      currentAdapter = a.get();
      break;
    }
  }
  if (currentAdapter && !currentAdapter->openDriver()) openFailed();
  onTimer();
}

void LPXPage::onButtonHelpClick() {
  // The viewer gets no parent, which makes it a top-level window of its own; onButtonQuitClick
  // therefore has to delete it explicitly.
  helpWindow = new CHelpWindow(services.helpHome, services.helpPath, nullptr, "xy");
  connect(helpWindow, &CHelpWindow::closeWindow, this, &LPXPage::onHelpWindowClose);
  helpWindow->show();
  // Keeps a second click from overwriting helpWindow while the viewer is open; onHelpWindowClose
  // enables the button again.
  buttonHelp->setEnabled(false);
}

void LPXPage::onHelpWindowClose() {
  helpWindow = nullptr;
  buttonHelp->setEnabled(true);
}

void LPXPage::onButtonQuitClick() {
  delete helpWindow;  // its closeWindow reaches onHelpWindowClose
  // Viewers opened from the viewer go too, so that each saves its lists.
  QList<QPointer<CHelpWindow>> viewers;
  // The viewers are collected before any is deleted, so the deletions do not disturb the list
  // being walked.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* v = qobject_cast<CHelpWindow*>(w)) viewers.append(v);
  // If deleting one viewer also destroys another, its QPointer has become null, and deleting null
  // does nothing.
  for (const QPointer<CHelpWindow>& v : viewers) delete v.data();
  if (services.quit) {
    services.quit();
  } else {
    QApplication::quit();
  }
}

}  // namespace lpx
