// Virtual time of the simulated machine, in microseconds. Nothing waits in
// real time: the port driver and the drivers' stalls move the clock on, and
// the hardware's timed behaviour (a device that answers later, a link that
// comes up after training) runs as events scheduled on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace sim::raid {

class VirtualClock {
 public:
  using EventId = std::uint64_t;

  std::uint64_t nowUs() const { return now_; }

  // Moves time on, running every event due on the way in time order (events
  // due at the same time in the order they were scheduled). An event may
  // schedule more events; those due before the target run too.
  void advance(std::uint64_t us) { advanceTo(now_ + us); }
  void advanceTo(std::uint64_t targetUs);

  // Runs `action` when the clock reaches `atUs` (at once on the next advance
  // when that time has already passed).
  EventId schedule(std::uint64_t atUs, std::function<void()> action);
  EventId scheduleIn(std::uint64_t delayUs, std::function<void()> action) {
    return schedule(now_ + delayUs, std::move(action));
  }
  bool cancel(EventId id);
  std::optional<std::uint64_t> nextEventUs() const;

  // Called after every change of the time (the port driver keeps the
  // kernel's tick count from it) until removed.
  using ObserverId = std::uint64_t;
  ObserverId onTimeChange(std::function<void(std::uint64_t nowUs)> observer);
  void removeObserver(ObserverId id) {
    observers_.erase(id);
    abandonObservers_.erase(id);
  }
  // Called when an event (or a time observer) throws, before the exception
  // leaves the clock: work that an event began, for a later event at the
  // same time to end, is brought to a safe point there. An observer's own
  // exception is dropped.
  ObserverId onAbandon(std::function<void()> observer);

 private:
  struct Key {
    std::uint64_t at;
    EventId id;
    bool operator<(const Key& o) const { return at != o.at ? at < o.at : id < o.id; }
  };
  std::uint64_t now_ = 0;
  EventId nextId_ = 1;
  std::map<Key, std::function<void()>> events_;
  std::map<ObserverId, std::function<void(std::uint64_t)>> observers_;
  std::map<ObserverId, std::function<void()>> abandonObservers_;
  ObserverId nextObserver_ = 1;
};

}  // namespace sim::raid
