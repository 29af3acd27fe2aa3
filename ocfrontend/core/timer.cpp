#include "ocfrontend/core/timer.h"

namespace ferrox {

void Timer::setInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  update();
}

void Timer::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  update();
}

void Timer::setOnTimer(std::function<void()> handler) {
  handler_ = std::move(handler);
  update();
}

void Timer::fire() {
  if (!running()) return;
  auto handler = handler_;
  handler();
}

}  // namespace ferrox
