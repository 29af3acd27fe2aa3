/*
 * Keeps the process's clock behind one atomic pointer that starts at the system clock; ScopedClock
 * swaps in another and restores the previous one, so nested scopes must end in reverse order.
 */
#include "platform/win/clock.h"

#include <chrono>
#include <thread>

namespace platform::win {

namespace {
SystemClock gSystemClock;
std::atomic<Clock*> gClock{&gSystemClock};
}  // namespace

std::uint64_t SystemClock::nowMs() {
  using namespace std::chrono;
  return static_cast<std::uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

void SystemClock::sleepMs(DWORD ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  slept_ += ms;
}

Clock& processClock() { return *gClock.load(); }

ScopedClock::ScopedClock(Clock& clock) : previous_(gClock.exchange(&clock)) {}
ScopedClock::~ScopedClock() { gClock.store(previous_); }

void Sleep(DWORD ms) { processClock().sleepMs(ms); }
// Keeps the low 32 bits, so the count wraps after about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(processClock().nowMs()); }

}  // namespace platform::win
