/*
 * Wraps Qt's tray icon and keeps the hint, the menu and the wanted visibility itself, so they can
 * be read or used where there is no tray.
 */
#include "ocfrontend/ui/tray_icon.h"

#include <QCursor>

namespace ferrox {

namespace {

std::optional<bool> gAvailableForTest;

}  // namespace

bool TrayIcon::Available() {
  if (gAvailableForTest) return *gAvailableForTest;
  return QSystemTrayIcon::isSystemTrayAvailable();
}

void TrayIcon::SetAvailableForTest(std::optional<bool> available) { gAvailableForTest = available; }

TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
  connect(&icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason r) { Clicked(r); });
}

void TrayIcon::SetHint(const QString& hint) {
  hint_ = hint;
  icon_.setToolTip(hint);
}

void TrayIcon::SetPopupMenu(QMenu* menu) {
  menu_ = menu;
  icon_.setContextMenu(menu);
}

void TrayIcon::SetVisible(bool visible) {
  visible_ = visible;
  // The wish is recorded either way; a tray that turns up later shows the icon only at the next
  // call.
  if (Available()) icon_.setVisible(visible);
}

void TrayIcon::Clicked(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::Trigger) {
    if (OnRestore) OnRestore();
  } else if (reason == QSystemTrayIcon::Context && menu_ && !Available()) {
    // With a tray, Qt opens the context menu by itself, so it is opened here only when there is
    // none.
    menu_->popup(QCursor::pos());
  }
}

}  // namespace ferrox
