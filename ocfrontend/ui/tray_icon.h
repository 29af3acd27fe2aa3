// The tray icon (the class library's sample component TTrayIcon): an icon
// with a hint and a popup menu; a left-button release restores the program,
// a right-button release opens the menu. Where the desktop has no tray, the
// icon cannot be shown: Available() is false, and the program then keeps its
// window reachable instead of hiding it into the tray.
#pragma once

#include <QMenu>
#include <QObject>
#include <QSystemTrayIcon>

#include <functional>
#include <memory>
#include <optional>

namespace ferrox {

class TrayIcon : public QObject {
 public:
  explicit TrayIcon(QObject* parent = nullptr);

  static bool Available();
  // Tests choose whether there is a tray; nullopt asks the desktop again.
  static void SetAvailableForTest(std::optional<bool> available);
  void SetHint(const QString& hint);
  const QString& Hint() const { return hint_; }
  void SetPopupMenu(QMenu* menu);
  void SetVisible(bool visible);
  bool Visible() const { return visible_; }
  void SetIcon(const QIcon& icon) { icon_.setIcon(icon); }

  // A left-button release (a restore).
  std::function<void()> OnRestore;
  // What a click does: the tray's own, or a test's.
  void Clicked(QSystemTrayIcon::ActivationReason reason);

 private:
  QSystemTrayIcon icon_;
  QMenu* menu_ = nullptr;
  QString hint_;
  bool visible_ = false;
};

}  // namespace ferrox
