/*
 * Ties a window to its desktop entry in both directions. A raise request is queued to the
 * application object's thread, which calls raiseWindow(), while an event filter passes title
 * changes on to the entry.
 */
#include "platform/win/qt_desktop.h"

#include <QCoreApplication>
#include <QEvent>
#include <QMetaObject>
#include <QWidget>

namespace platform::win {

DesktopAnnouncer::DesktopAnnouncer(QWidget* window, const QString& windowClass, Desktop& desktop)
    : QObject(window), window_(window) {
  setObjectName(QStringLiteral("desktopAnnouncer"));
  QPointer<DesktopAnnouncer> self(this);
  entry_ = desktop.announce(windowClass.toStdString(), window->windowTitle().toStdString(), [self] {
    // On the desktop's thread: the raise itself happens on the window's.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [self] {
          // Tested when the queued call runs, as the announcer may have been destroyed in between.
          if (self) self->raiseWindow();
        },
        Qt::QueuedConnection);
  });
  window->installEventFilter(this);
}

DesktopAnnouncer::~DesktopAnnouncer() = default;

bool DesktopAnnouncer::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::WindowTitleChange && entry_)
    entry_->setTitle(window_->windowTitle().toStdString());
  return QObject::eventFilter(watched, event);
}

void DesktopAnnouncer::raiseWindow() {
  if (!window_) return;
  // raise() alone would not bring a window out of its minimized state.
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
  ++count_;
  emit broughtToFront();
}

}  // namespace platform::win
