// The CPU-clock worker: a thread that reads the CPU clock from the library
// every 3000 ms into one value it shares with the GUI thread. The GUI thread
// may pause it between two readings and resume it; a stop wakes it from a
// pause or a wait and waits for it to end, so it is never stopped in the
// middle of a library call and never keeps the program from ending.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ferrox {

inline constexpr std::chrono::milliseconds kCpuFreqPeriod{3000};

// The wait between two readings. interrupt() ends a wait at once, and every
// wait after it.
class Pacer {
 public:
  virtual ~Pacer() = default;
  virtual void wait(std::chrono::milliseconds period) = 0;
  virtual void interrupt() = 0;
};

// Waits in real time.
class SteadyPacer : public Pacer {
 public:
  void wait(std::chrono::milliseconds period) override;
  void interrupt() override;

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool interrupted_ = false;
};

class TGetCPUFreq {
 public:
  using Reading = std::function<std::uint32_t()>;
  // Made paused: nothing runs until Resume().
  TGetCPUFreq(Reading read, std::atomic<std::uint32_t>& target, std::unique_ptr<Pacer> pacer);
  ~TGetCPUFreq();
  TGetCPUFreq(const TGetCPUFreq&) = delete;
  TGetCPUFreq& operator=(const TGetCPUFreq&) = delete;

  // Starts the thread the first time, then lifts a pause.
  void Resume();
  // Takes effect before the next reading; a reading under way is stored.
  void Pause();
  bool Paused() const;
  // Ends the thread and waits for it; wakes it from a pause or a wait.
  void Stop();
  bool Running() const { return thread_.joinable(); }
  std::uint64_t Readings() const { return readings_.load(); }

 private:
  void Execute();

  Reading read_;
  std::atomic<std::uint32_t>& target_;
  std::unique_ptr<Pacer> pacer_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool pause_ = false;
  bool stop_ = false;
  std::atomic<std::uint64_t> readings_{0};
  std::thread thread_;
};

}  // namespace ferrox
