/*
 * Drives the CPU frequency worker through resume, pause and stop without waiting out its real
 * period. The worker calls a reader, stores the value in a shared atomic and then waits on its
 * pacer; StepPacer turns that wait into one the test releases by hand. A test lets the worker park
 * in the pacer, checks the state, then grants a permit for one further reading. The real pacer's
 * interrupt is tested separately at the end.
 */
#include "ocfrontend/core/cpu_freq_worker.h"

#include <gtest/gtest.h>

using namespace ferrox;

namespace {

// A pacer the test opens one wait at a time.
class StepPacer : public Pacer {
 public:
  void wait(std::chrono::milliseconds period) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    lastPeriod_ = period;
    cv_.notify_all();
    // Permits are counted, so one granted before the wait begins is not lost. The interrupt is
    // never reset, so after it each wait returns at once.
    cv_.wait(lock, [&] { return interrupted_ || permits_ > 0; });
    if (permits_ > 0) --permits_;
    --waiting_;
  }
  void interrupt() override {
    std::lock_guard lock(mutex_);
    interrupted_ = true;
    cv_.notify_all();
  }
  void permit() {
    std::lock_guard lock(mutex_);
    ++permits_;
    cv_.notify_all();
  }
  // Just after a permit, waiting_ can still be 1 from the wait being released, so this may return
  // for the old wait. A test that needs the next wait watches Readings() first.
  void awaitWaiter() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return waiting_ > 0; });
  }
  std::chrono::milliseconds lastPeriod() {
    std::lock_guard lock(mutex_);
    return lastPeriod_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int permits_ = 0;
  int waiting_ = 0;
  bool interrupted_ = false;
  std::chrono::milliseconds lastPeriod_{0};
};

TEST(CpuFreqWorker, ReadsAtOnceThenOncePerPeriodIntoTheSharedValue) {
  std::atomic<std::uint32_t> shared{0};
  std::atomic<std::uint32_t> next{300000};
  auto pacer = std::make_unique<StepPacer>();
  // Taken before the move, since the pacer belongs to the worker afterwards.
  StepPacer& steps = *pacer;
  TGetCPUFreq worker([&] { return next.load(); }, shared, std::move(pacer));
  EXPECT_FALSE(worker.Running()) << "made paused: nothing runs before Resume";
  worker.Resume();
  steps.awaitWaiter();
  EXPECT_EQ(shared.load(), 300000u);
  EXPECT_EQ(steps.lastPeriod(), std::chrono::milliseconds(3000));
  // Changed while the worker is parked, so 306000 can appear only in the second reading.
  next = 306000;
  steps.permit();
  while (worker.Readings() < 2) std::this_thread::yield();
  steps.awaitWaiter();
  EXPECT_EQ(shared.load(), 306000u);
  worker.Stop();
  EXPECT_FALSE(worker.Running());
}

TEST(CpuFreqWorker, APauseHoldsTheNextReadingUntilResumed) {
  std::atomic<std::uint32_t> shared{0};
  auto pacer = std::make_unique<StepPacer>();
  StepPacer& steps = *pacer;
  TGetCPUFreq worker([] { return 1u; }, shared, std::move(pacer));
  worker.Resume();
  steps.awaitWaiter();
  EXPECT_EQ(worker.Readings(), 1u);
  // The worker is inside its wait here, so once the permit below ends that wait, the pause alone
  // must hold back the second reading.
  worker.Pause();
  EXPECT_TRUE(worker.Paused());
  steps.permit();
  // The wait is over, but the pause holds the reading; give it every chance.
  for (int i = 0; i < 1000; ++i) std::this_thread::yield();
  EXPECT_EQ(worker.Readings(), 1u);
  worker.Resume();
  EXPECT_FALSE(worker.Paused());
  steps.awaitWaiter();
  while (worker.Readings() < 2) std::this_thread::yield();
  EXPECT_EQ(worker.Readings(), 2u);
}

TEST(CpuFreqWorker, AStopEndsAPausedOrWaitingWorkerPromptly) {
  for (bool paused : {true, false}) {
    std::atomic<std::uint32_t> shared{0};
    auto pacer = std::make_unique<StepPacer>();
    StepPacer& steps = *pacer;
    auto worker = std::make_unique<TGetCPUFreq>([] { return 7u; }, shared, std::move(pacer));
    worker->Resume();
    steps.awaitWaiter();
    // With the pause, the permit lets the worker leave the pacer and be held by the pause instead;
    // without it, the worker is still in the pacer when Stop comes.
    if (paused) {
      worker->Pause();
      steps.permit();
    }
    // The pacer never opens again on its own: only the stop can end the wait
    // or the pause, so a hang here is the fault.
    worker->Stop();
    EXPECT_FALSE(worker->Running());
    worker->Resume();
    EXPECT_FALSE(worker->Running()) << "a stopped worker stays stopped";
    worker.reset();
  }
  std::atomic<std::uint32_t> shared{0};
  TGetCPUFreq never([] { return 1u; }, shared, std::make_unique<SteadyPacer>());
  never.Stop();  // never started
  EXPECT_EQ(never.Readings(), 0u);
}

TEST(CpuFreqWorker, TheRealPacerIsInterruptible) {
  SteadyPacer pacer;
  std::thread t([&] { pacer.wait(std::chrono::hours(1)); });
  // This may run before the thread has entered its wait, so the interrupt has to be remembered, or
  // join would block for an hour.
  pacer.interrupt();
  t.join();
  pacer.wait(std::chrono::hours(1));  // every wait after the interrupt ends at once
}

}  // namespace
