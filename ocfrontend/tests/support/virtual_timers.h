// Timers on a virtual clock: nothing fires until the test advances the
// clock, and then every timer due fires in time order, as the message loop
// would deliver them.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "ocfrontend/core/timer.h"

namespace ferrox::testing {

class VirtualTimers : public TimerFactory {
 public:
  std::unique_ptr<Timer> newTimer() override;
  // A sleep of the GUI thread: the clock moves on, nothing fires meanwhile.
  void sleep(unsigned ms) override;

  // Moves the clock on by `ms`, firing what falls due.
  void advance(unsigned ms);
  std::uint64_t now() const { return now_; }
  const std::vector<unsigned>& sleeps() const { return sleeps_; }
  std::size_t runningCount() const { return due_.size(); }

 private:
  friend class VirtualTimer;
  struct Due {
    std::uint64_t at;
    std::uint64_t order;
  };
  void schedule(class VirtualTimer* t, unsigned interval);
  void cancel(class VirtualTimer* t);

  std::uint64_t now_ = 0;
  std::uint64_t order_ = 0;
  std::map<class VirtualTimer*, Due> due_;
  std::vector<unsigned> sleeps_;
};

}  // namespace ferrox::testing
