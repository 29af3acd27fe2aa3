// Timers and waits as the class library offers them. A timer fires its
// handler every Interval milliseconds while it is enabled; an interval of 0,
// a disabled timer or a timer without a handler does not fire. Changing the
// interval, the handler or enabling it again starts the period afresh.
// Programs get their timers from a factory, so that tests can run them on a
// virtual clock.
#pragma once

#include <functional>
#include <memory>

namespace ferrox {

class Timer {
 public:
  virtual ~Timer() = default;

  void setInterval(unsigned ms);
  unsigned interval() const { return interval_; }
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  void setOnTimer(std::function<void()> handler);
  bool running() const { return enabled_ && interval_ > 0 && static_cast<bool>(handler_); }

 protected:
  // (Re)starts the period when running(), else stops.
  virtual void update() = 0;
  // One period passed: runs the handler (which may change the timer).
  void fire();

 private:
  unsigned interval_ = 1000;
  bool enabled_ = false;
  std::function<void()> handler_;
};

class TimerFactory {
 public:
  virtual ~TimerFactory() = default;
  virtual std::unique_ptr<Timer> newTimer() = 0;
  // Sleep on the calling (GUI) thread: no timer fires meanwhile.
  virtual void sleep(unsigned ms) = 0;
};

}  // namespace ferrox
