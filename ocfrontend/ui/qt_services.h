// The real services of the environment, on Qt: timers, message boxes, the
// main and modal loops, and the delivery of posted messages in the GUI loop.
#pragma once

#include <QEventLoop>
#include <QTimer>

#include "ocfrontend/ui/environment.h"

namespace ferrox {

class QtTimerFactory : public TimerFactory {
 public:
  std::unique_ptr<Timer> newTimer() override;
  void sleep(unsigned ms) override;
};

class QtMessageBoxes : public MessageBoxes {
 public:
  void Plain(const std::string& caption, const std::string& text) override;
  void System(const std::string& caption, const std::string& text) override;
  void Exception(const std::string& caption, const std::string& text) override;
  void Timed(const std::string& caption, const std::string& text, unsigned ms) override;
};

class QtLoops : public Loops {
 public:
  void Run() override;
  void Quit() override;
  void RunModal(SkinnedForm& form) override;

 private:
  bool quit_ = false;
};

// Makes posted messages arrive in the GUI loop: each post wakes the loop,
// which then dispatches the queue.
void DeliverPostedMessagesInQtLoop(platform::win::MessageQueue& queue);

}  // namespace ferrox
