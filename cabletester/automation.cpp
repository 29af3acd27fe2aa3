/*
 * Drives the tester's page from a 20 ms timer and logs what it sees. Each tick looks afresh at the
 * top-level widgets, so no pointer to the page is kept between ticks. A visible message box is
 * answered first, and only a tick without one goes on to the page. There the display is flattened
 * to one text line, and the Run press and the ordinary end of the run are considered only when
 * that line has changed.
 */
#include "cabletester/automation.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QWidget>

#include "platform/win/qt_desktop.h"

namespace lpx {

namespace {

QString boxText(const QString& name, const QWidget* page) {
  auto* e = page->findChild<QLineEdit*>(name);
  return e ? e->text() : QStringLiteral("?");
}

// Keeps a box text of several lines on one line of the log.
QString escaped(QString s) { return s.replace(QLatin1Char('\n'), QLatin1String("\\n")); }

}  // namespace

std::unique_ptr<Automation> Automation::fromEnvironment() {
  QString file = qEnvironmentVariable(kAutomateEnvVar);
  if (file.isEmpty()) return nullptr;
  return std::make_unique<Automation>(file);
}

Automation::Automation(const QString& logFile) : log_(logFile) {
  // Zero when the variable is unset or not a number, which step() takes as no limit.
  rowLimit_ = qEnvironmentVariableIntValue(kAutomateRowsEnvVar);
  closeInstead_ = qEnvironmentVariableIsSet(kAutomateCloseEnvVar);
  passive_ = qEnvironmentVariableIsSet(kAutomatePassiveEnvVar);
  log_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
  connect(&timer_, &QTimer::timeout, this, &Automation::step);
  timer_.start(20);
}

void Automation::write(const QString& line) {
  log_.write(line.toUtf8() + '\n');
  // Flushed at once, so the log can be followed while the program runs.
  log_.flush();
}

void Automation::step() {
  const QWidgetList windows = QApplication::topLevelWidgets();
  for (QWidget* w : windows) {
    auto* box = qobject_cast<QMessageBox*>(w);
    if (!box || !box->isVisible()) continue;
    write(QStringLiteral("box ") + box->windowTitle() + QStringLiteral(" | ") + escaped(box->text()));
    if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
      ok->click();
    } else {
      box->accept();
    }
    // One box per tick: the slots run by the click may delete widgets the list still points to.
    return;
  }
  QWidget* page = nullptr;
  for (QWidget* w : windows) {
    if (w->objectName() == QLatin1String("LPXPage") && w->isVisible()) page = w;
  }
  // Once the end has been asked for, ticks still answer message boxes but leave the page alone.
  if (!page || quitting_) return;
  auto* run = page->findChild<QPushButton*>(QStringLiteral("buttonRun"));
  auto* quit = page->findChild<QPushButton*>(QStringLiteral("buttonQuit"));
  if (!run || !quit) return;
  // The page may have been brought to the front before this first look.
  if (auto* announcer = page->findChild<platform::win::DesktopAnnouncer*>();
      passive_ && announcer && announcer->broughtToFrontCount() > 0) {
    write(QStringLiteral("brought to front"));
    quitting_ = true;
    quit->click();
    return;
  }
  QString status = boxText(QStringLiteral("TextBoxTestStatus"), page);
  // An untranslated ready display gives "row LPX: Ready | no link | run=1 | no info / no info" and
  // so on for the four pairs.
  QString row = QStringLiteral("row ") + status + QStringLiteral(" | ") + boxText(QStringLiteral("TextBoxLink"), page) +
                QStringLiteral(" | run=") + (run->isEnabled() ? QLatin1Char('1') : QLatin1Char('0'));
  for (const char* pair : {"12", "34", "56", "78"}) {
    row += QStringLiteral(" | ") + boxText(QStringLiteral("TextBoxDistance") + QLatin1String(pair), page) +
           QStringLiteral(" / ") + boxText(QStringLiteral("TextBoxStatus") + QLatin1String(pair), page);
  }
  if (row == lastRow_) return;
  if (page->windowTitle() != lastTitle_) {
    lastTitle_ = page->windowTitle();
    write(QStringLiteral("title ") + lastTitle_);
  }
  write(row);
  lastRow_ = row;
  ++rows_;
  // Judged before the press below, so the row that leads to the press cannot count as the end of
  // the test.
  bool finished = pressedRun_ && run->isEnabled();
  bool failed = status == QCoreApplication::translate("LPXPage", "Error");
  if (passive_) return;
  if (finished || failed || (rowLimit_ > 0 && rows_ >= rowLimit_)) {
    quitting_ = true;
    if (closeInstead_) {
      write(QStringLiteral("close"));
      page->close();
    } else {
      write(QStringLiteral("press Quit"));
      quit->click();
    }
    return;
  }
  if (run->isEnabled() && !pressedRun_) {
    // Set before the click, because click() runs the page's slots at once and an event loop inside
    // them could bring in another tick.
    pressedRun_ = true;
    write(QStringLiteral("press Run"));
    run->click();
  }
}

}  // namespace lpx
