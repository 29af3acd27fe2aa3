/*
 * Runs timers on a clock that moves by request: a timer's update() enters or removes itself in the
 * hub's due table, and advance() picks the earliest entry again after each tick, since a tick may
 * change the table.
 */
#include "ocfrontend/tests/support/virtual_timers.h"

namespace ferrox::testing {

class VirtualTimer : public Timer {
 public:
  explicit VirtualTimer(VirtualTimers& hub) : hub_(hub) {}
  ~VirtualTimer() override { hub_.cancel(this); }
  void tick() { fire(); }

 protected:
  void update() override {
    if (running()) {
      hub_.schedule(this, interval());
    } else {
      hub_.cancel(this);
    }
  }

 private:
  VirtualTimers& hub_;
};

std::unique_ptr<Timer> VirtualTimers::newTimer() { return std::make_unique<VirtualTimer>(*this); }

void VirtualTimers::sleep(unsigned ms) {
  sleeps_.push_back(ms);
  now_ += ms;
}

void VirtualTimers::schedule(VirtualTimer* t, unsigned interval) { due_[t] = Due{now_ + interval, order_++}; }

void VirtualTimers::cancel(VirtualTimer* t) { due_.erase(t); }

void VirtualTimers::advance(unsigned ms) {
  const std::uint64_t target = now_ + ms;
  for (;;) {
    VirtualTimer* next = nullptr;
    Due best{};
    for (const auto& [timer, due] : due_) {
      if (due.at > target) continue;
      if (!next || due.at < best.at || (due.at == best.at && due.order < best.order)) {
        next = timer;
        best = due;
      }
    }
    if (!next) break;
    // A sleep may have carried the clock past this due time; the overdue timer then fires late,
    // without turning the clock back.
    if (best.at > now_) now_ = best.at;
    // Re-armed before the tick, so that a handler which stops the timer or changes its interval
    // has the last word.
    schedule(next, next->interval());
    next->tick();
  }
  now_ = target;
}

}  // namespace ferrox::testing
