/*
 * Supplies timers, message boxes and event loops from Qt. Quit sets a lasting flag and tells the
 * application to exit; Run looks at that flag before it enters the main loop. Posted messages take
 * another way in: the queue's wake hook schedules a dispatch on the application object, so they
 * are handled between other GUI events.
 */
#include "ocfrontend/ui/qt_services.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

#include "ocfrontend/ui/skinned_form.h"
#include "platform/win/clock.h"
#include "platform/win/messages.h"

namespace ferrox {

namespace {

class QtTimer : public Timer {
 public:
  QtTimer() {
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { fire(); });
  }

 protected:
  void update() override {
    if (running()) {
      // Starting a QTimer that already runs restarts it, so a changed interval counts in full from
      // this moment.
      timer_.start(static_cast<int>(interval()));
    } else {
      timer_.stop();
    }
  }

 private:
  QTimer timer_;
};

// Plain text only: a translation with markup is shown as it is written.
void box(QMessageBox::Icon icon, const std::string& caption, const std::string& text, unsigned closeAfterMs = 0) {
  QMessageBox b(icon, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok);
  b.setTextFormat(Qt::PlainText);
  // The box is the context object of the shot: if the user closes it first, the shot is dropped
  // with it and never touches a dead box. A time of 0 leaves the box open until it is answered.
  if (closeAfterMs) QTimer::singleShot(static_cast<int>(closeAfterMs), &b, [&b] { b.done(QMessageBox::Ok); });
  b.exec();
}

}  // namespace

std::unique_ptr<Timer> QtTimerFactory::newTimer() { return std::make_unique<QtTimer>(); }

// On the process's clock, with the library's waits.
void QtTimerFactory::sleep(unsigned ms) { platform::win::Sleep(ms); }

void QtMessageBoxes::Plain(const std::string& caption, const std::string& text) {
  box(QMessageBox::NoIcon, caption, text);
}

void QtMessageBoxes::System(const std::string& caption, const std::string& text) {
  box(QMessageBox::NoIcon, caption, text);
}

void QtMessageBoxes::Exception(const std::string& caption, const std::string& text) {
  box(QMessageBox::Critical, caption, text);
}

void QtMessageBoxes::Timed(const std::string& caption, const std::string& text, unsigned ms) {
  box(QMessageBox::Warning, caption, text, ms);
}

void QtLoops::Run() {
  // An exit asked for before exec() has no loop to end, so without the flag the program would
  // start its loop and stay.
  if (!quit_) QApplication::exec();
}

void QtLoops::Quit() {
  // Every loop ends, a message box's or a modal form's too, and no later
  // one starts.
  quit_ = true;
  QCoreApplication::exit(0);
}

void QtLoops::RunModal(SkinnedForm& form) {
  QEventLoop loop;
  // The form's own handler is kept, called first, and put back after the loop. The temporary one
  // refers to the local loop and must not outlive this call.
  auto previous = form.OnClosed;
  form.OnClosed = [&] {
    if (previous) previous();
    loop.quit();
  };
  form.setWindowModality(Qt::ApplicationModal);
  form.show();
  loop.exec();
  form.OnClosed = previous;
}

void DeliverPostedMessagesInQtLoop(platform::win::MessageQueue& queue) {
  queue.setWakeHook([&queue] {
    if (QCoreApplication* app = QCoreApplication::instance()) {
      // Queued even when posted from the GUI thread, so a dispatch never runs inside the post
      // itself. The queue is held by reference and must outlive pending calls.
      QMetaObject::invokeMethod(app, [&queue] { queue.dispatchPending(); }, Qt::QueuedConnection);
    }
  });
}

}  // namespace ferrox
