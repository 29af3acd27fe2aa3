// The loadgauge stand-in: CPU usage from the kernel's counters, measured
// between one call and the next.
#include <cstdint>
#include <cstring>
#include <mutex>

#include "platform/outside/loadgauge.h"
#include "platform/outside/loadgauge/cpu_usage.h"
#include "platform/win/fs.h"

using namespace platform::outside;

namespace {

// Guards gLast, which both entry points read and replace.
std::mutex gMutex;
std::optional<CpuSample> gLast;

std::optional<CpuSample> readSample() {
  auto text = platform::win::readFileCapped("/proc/stat", 1 << 20);
  if (!text) return std::nullopt;
  return parseProcStat(*text);
}

}  // namespace

extern "C" int lgInit(void* state) {
  std::lock_guard lock(gMutex);
  // The first reading is the baseline for the first lgUpdate; when it fails, the state still
  // receives a count of 1.
  gLast = readSample();
  if (state) {
    std::uint32_t count = gLast && !gLast->cpus.empty() ? static_cast<std::uint32_t>(gLast->cpus.size()) : 1;
    std::memcpy(state, &count, sizeof count);
  }
  return gLast ? 1 : 0;
}

extern "C" int lgUpdate(float* usage, int* count) {
  std::lock_guard lock(gMutex);
  auto now = readSample();
  if (!now) return 0;
  // Without a baseline the reading is compared with itself, which gives 0 percent.
  CpuSample before = gLast ? *gLast : *now;
  UsageReport r = usageBetween(before, *now);
  // Moving the baseline makes each call measure the time since the last successful one. A failed
  // reading returns earlier and leaves both baseline and outputs untouched.
  gLast = now;
  if (usage) {
    for (int i = 0; i < kUsageSlots; ++i) usage[i] = r.usage[i];
  }
  if (count) *count = r.count;
  return 1;
}
