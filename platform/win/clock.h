// Time as the tools and the simulators see it: Sleep and a millisecond tick
// count. The process has one clock that every layer reads, so a tool's waits
// and a simulator's notion of elapsed time agree. Tests replace it with a
// virtual clock, on which a Sleep costs no real time and only moves the
// clock on.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win/types.h"

namespace platform::win {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since some fixed start, never going back.
  virtual std::uint64_t nowMs() = 0;
  virtual void sleepMs(DWORD ms) = 0;
  // What was slept on this clock since it was made, from every thread
  // (tests assert waits; a benchmark tells a program's waits from its work).
  virtual std::uint64_t sleptMs() const = 0;
};

// The steady clock of the host.
class SystemClock final : public Clock {
 public:
  std::uint64_t nowMs() override;
  void sleepMs(DWORD ms) override;
  std::uint64_t sleptMs() const override { return slept_.load(); }

 private:
  std::atomic<std::uint64_t> slept_{0};
};

// A clock that only moves when someone sleeps on it or advances it.
class VirtualClock final : public Clock {
 public:
  explicit VirtualClock(std::uint64_t startMs = 0) : now_(startMs) {}
  std::uint64_t nowMs() override { return now_.load(); }
  void sleepMs(DWORD ms) override { advance(ms); }
  void advance(std::uint64_t ms) {
    now_ += ms;
    slept_ += ms;
    ++sleeps_;
  }
  std::uint64_t sleptMs() const override { return slept_.load(); }
  std::uint64_t sleepCount() const { return sleeps_.load(); }

 private:
  std::atomic<std::uint64_t> now_;
  std::atomic<std::uint64_t> slept_{0};
  std::atomic<std::uint64_t> sleeps_{0};
};

// The process's clock: the system clock unless a ScopedClock replaced it.
Clock& processClock();

class ScopedClock {
 public:
  explicit ScopedClock(Clock& clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock* previous_;
};

// Sleep and GetTickCount on the process's clock.
void Sleep(DWORD ms);
DWORD GetTickCount();

}  // namespace platform::win
