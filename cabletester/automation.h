// A hands-free run of the tester for the end-to-end tests of the real
// program, switched on only by the environment variable SD_LPXWIN_AUTOMATE
// (the file to write to). It writes every message box and every change of
// the display to that file, accepts each box with OK, presses Run once when
// Run is enabled, and presses Quit when Run is enabled again after that (the
// test is done), when the display shows the error row, or after as many
// display changes as SD_LPXWIN_AUTOMATE_ROWS says (when set). With
// SD_LPXWIN_AUTOMATE_CLOSE set it closes the page's window instead of pressing
// Quit. With SD_LPXWIN_AUTOMATE_PASSIVE set it presses nothing and quits once
// another process has brought the page to the front. Without
// SD_LPXWIN_AUTOMATE nothing of this exists.
#pragma once

#include <QFile>
#include <QObject>
#include <QString>
#include <QTimer>
#include <memory>

namespace lpx {

inline constexpr const char* kAutomateEnvVar = "SD_LPXWIN_AUTOMATE";
inline constexpr const char* kAutomateRowsEnvVar = "SD_LPXWIN_AUTOMATE_ROWS";
inline constexpr const char* kAutomateCloseEnvVar = "SD_LPXWIN_AUTOMATE_CLOSE";
inline constexpr const char* kAutomatePassiveEnvVar = "SD_LPXWIN_AUTOMATE_PASSIVE";

class Automation : public QObject {
  Q_OBJECT

 public:
  // Null unless the environment asks for it.
  static std::unique_ptr<Automation> fromEnvironment();
  explicit Automation(const QString& logFile);

 private:
  void step();
  void write(const QString& line);

  QFile log_;
  QTimer timer_;
  QString lastRow_;
  QString lastTitle_;
  int rows_ = 0;
  int rowLimit_ = 0;
  bool closeInstead_ = false;
  bool passive_ = false;
  bool pressedRun_ = false;
  bool quitting_ = false;
};

}  // namespace lpx
