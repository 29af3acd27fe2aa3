// A window opens wholly on the screen it opens on. Where the window manager
// places a new window (or a program puts it) so that its frame reaches past
// the screen's free area, it moves in, as far as it takes, and shrinks to the
// area when it is larger. This holds until the window first paints: a window
// the user then moves partly off the screen stays where the user put it.
#pragma once

#include <QObject>

class QWidget;

namespace lpx {

class KeepOnScreen : public QObject {
 public:
  // Watches `window`, a top-level widget; owned by it.
  explicit KeepOnScreen(QWidget* window);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void fit();

  QWidget* window_;
  bool placed_ = false;
};

}  // namespace lpx
