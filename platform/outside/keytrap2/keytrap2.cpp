// The KEYTRAP2 stand-in. It watches the key presses that the window system
// delivers to this process's windows (an event filter on the application,
// which passes every key on) and posts the agreed message for each. It sees
// nothing of other programs, keeps no key codes and writes nothing down.
#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QWindow>

#include <mutex>

#include "platform/outside/keytrap2.h"
#include "platform/win/messages.h"

using platform::win::HWND;
using platform::win::UINT;
using namespace platform::outside;

namespace {

class KeyWatch : public QObject {
 public:
  KeyWatch(HWND window, UINT message) : window_(window), message_(message) {}

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // A key press reaches the window first and then its widgets; counting it
    // at the window counts each press once.
    if (event->type() == QEvent::KeyPress && qobject_cast<QWindow*>(watched)) {
      platform::win::postMessage(window_, message_, kKeyHookWParam, kKeyHookLParam);
    }
    return false;
  }

 private:
  HWND window_;
  UINT message_;
};

std::mutex gMutex;
QPointer<KeyWatch> gWatch;

void removeWatch() {
  if (!gWatch) return;
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(gWatch);
  delete gWatch.data();
  gWatch = nullptr;
}

// The filter's code lives in this library: it must not outlive an unload.
struct UnloadGuard {
  ~UnloadGuard() {
    std::lock_guard lock(gMutex);
    removeWatch();
  }
} gUnloadGuard;

}  // namespace

extern "C" int KeyboardHook_Start(HWND window, UINT message) {
  std::lock_guard lock(gMutex);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app || !window) return 0;
  removeWatch();
  gWatch = new KeyWatch(window, message);
  app->installEventFilter(gWatch);
  return 1;
}

extern "C" int KeyboardHook_Stop() {
  std::lock_guard lock(gMutex);
  removeWatch();
  return 1;
}
