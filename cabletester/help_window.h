// The help viewer: a small HTML browser window on the tester's manual.
#pragma once

#include <QMainWindow>
#include <QString>

class QTextBrowser;

namespace lpx {

class CHelpWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `home` is shown at once; relative names resolve against `path`.
  CHelpWindow(const QString& home, const QString& path, QWidget* parent = nullptr, const char* name = nullptr);
  ~CHelpWindow() override;

  QTextBrowser* browser() const { return viewer; }

 signals:
  // Emitted when the window goes (its destructor).
  void closeWindow();

 private:
  QTextBrowser* viewer;
};

}  // namespace lpx
