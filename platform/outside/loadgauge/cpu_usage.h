// Processor usage from the kernel's counters ("/proc/stat"): busy and total
// time per processor, and the usage between two readings in percent.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace platform::outside {

struct CpuTimes {
  std::uint64_t busy = 0;
  std::uint64_t total = 0;
};

struct CpuSample {
  CpuTimes all;                // the "cpu" line
  std::vector<CpuTimes> cpus;  // "cpu0", "cpu1", ... by number
};

// Reads the "cpu" lines; nullopt when there is no "cpu" line.
std::optional<CpuSample> parseProcStat(std::string_view text);

// Busy share of the time between two readings, 0 to 100; 0 when no time
// passed or the counters went backwards.
float usagePercent(const CpuTimes& before, const CpuTimes& after);

// What lgUpdate reports from two readings: three values (the whole machine,
// processor 0, processor 1) and the processor count.
struct UsageReport {
  float usage[3] = {0, 0, 0};
  int count = 1;
};
UsageReport usageBetween(const CpuSample& before, const CpuSample& after);

}  // namespace platform::outside
