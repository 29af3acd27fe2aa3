/*
 * Runs a reading callback on its own thread and publishes each value through an atomic. Resume,
 * Pause and Stop change flags under one mutex, Execute checks them between readings, and the pacer
 * spaces the readings. Stop is final: a later Resume returns without effect.
 */
#include "ocfrontend/core/cpu_freq_worker.h"

namespace ferrox {

void SteadyPacer::wait(std::chrono::milliseconds period) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, period, [&] { return interrupted_; });
}

void SteadyPacer::interrupt() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock so that a waiter between its test and its sleep cannot miss the
    // notification.
    interrupted_ = true;
  }
  cv_.notify_all();
}

TGetCPUFreq::TGetCPUFreq(Reading read, std::atomic<std::uint32_t>& target, std::unique_ptr<Pacer> pacer)
    : read_(std::move(read)), target_(target), pacer_(std::move(pacer)) {}

TGetCPUFreq::~TGetCPUFreq() { Stop(); }

void TGetCPUFreq::Resume() {
  std::lock_guard lock(mutex_);
  if (stop_) return;
  pause_ = false;
  if (!thread_.joinable()) {
    thread_ = std::thread([this] { Execute(); });
    return;
  }
  cv_.notify_all();
}

void TGetCPUFreq::Pause() {
  std::lock_guard lock(mutex_);
  pause_ = true;
}

bool TGetCPUFreq::Paused() const {
  std::lock_guard lock(mutex_);
  return pause_;
}

void TGetCPUFreq::Stop() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  pacer_->interrupt();
  // A thread cannot join itself, so a Stop made from inside the reading callback skips the join.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void TGetCPUFreq::Execute() {
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, [&] { return stop_ || !pause_; });
      if (stop_) return;
    }
    // The mutex is not held here, so Pause on the GUI thread does not wait for a slow reading.
    std::uint32_t value = read_ ? read_() : 0;
    target_.store(value);
    readings_.fetch_add(1);
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
    }
    pacer_->wait(kCpuFreqPeriod);
  }
}

}  // namespace ferrox
