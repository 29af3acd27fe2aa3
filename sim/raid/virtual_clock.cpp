/*
 * Drives simulated time from a map sorted by due time, then by id, so its first entry is the next
 * event. Advancing takes entries off the front until none is due by the target, telling the
 * observers the time before each action and once more at the target.
 */
#include "sim/raid/virtual_clock.h"

namespace sim::raid {

void VirtualClock::advanceTo(std::uint64_t targetUs) {
  if (targetUs < now_) targetUs = now_;
  while (!events_.empty() && events_.begin()->first.at <= targetUs) {
    auto it = events_.begin();
    if (it->first.at > now_) now_ = it->first.at;
    // Moved out and erased before it runs, so the action may schedule or cancel events without
    // disturbing the entry in use.
    std::function<void()> action = std::move(it->second);
    events_.erase(it);
    try {
      for (auto& [id, o] : observers_) o(now_);
      action();
    } catch (...) {
      for (auto& [id, o] : abandonObservers_) {
        try {
          o();
        } catch (...) {
        }
      }
      throw;
    }
  }
  now_ = targetUs;
  for (auto& [id, o] : observers_) o(now_);
}

VirtualClock::EventId VirtualClock::schedule(std::uint64_t atUs, std::function<void()> action) {
  EventId id = nextId_++;
  events_.emplace(Key{atUs, id}, std::move(action));
  return id;
}

VirtualClock::ObserverId VirtualClock::onTimeChange(std::function<void(std::uint64_t)> observer) {
  ObserverId id = nextObserver_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

VirtualClock::ObserverId VirtualClock::onAbandon(std::function<void()> observer) {
  ObserverId id = nextObserver_++;
  abandonObservers_.emplace(id, std::move(observer));
  return id;
}

bool VirtualClock::cancel(EventId id) {
  // The map is sorted by time first, so finding an id alone takes a linear search.
  for (auto it = events_.begin(); it != events_.end(); ++it) {
    if (it->first.id == id) {
      events_.erase(it);
      return true;
    }
  }
  return false;
}

std::optional<std::uint64_t> VirtualClock::nextEventUs() const {
  if (events_.empty()) return std::nullopt;
  return events_.begin()->first.at;
}

}  // namespace sim::raid
