// A top-level toolkit window on the machine's desktop: announced by class
// and title while it exists, its title followed as it changes, and raised
// and activated on the window's own thread when another process brings it
// to the front.
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>

#include "platform/win/desktop.h"

class QWidget;

namespace platform::win {

class DesktopAnnouncer : public QObject {
  Q_OBJECT

 public:
  // Becomes a child of `window`, so it goes with it.
  DesktopAnnouncer(QWidget* window, const QString& windowClass, Desktop& desktop = Desktop::current());
  ~DesktopAnnouncer() override;

  const Desktop::Entry* entry() const { return entry_.get(); }
  unsigned broughtToFrontCount() const { return count_; }

 signals:
  // After the window was raised and activated at another process's request.
  void broughtToFront();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void raiseWindow();

  QPointer<QWidget> window_;
  std::unique_ptr<Desktop::Entry> entry_;
  unsigned count_ = 0;
};

}  // namespace platform::win
