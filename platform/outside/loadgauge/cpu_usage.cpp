/*
 * Turns the text of the kernel's counter file into busy and total times, and two such readings
 * into percentages. parseProcStat takes the text line by line and has parseTimes reduce the fields
 * of a processor line to one pair of times. usageBetween then sets two samples side by side and
 * leaves the arithmetic to usagePercent. Nothing is kept between calls, so the caller must hold on
 * to the earlier sample.
 */
#include "platform/outside/loadgauge/cpu_usage.h"

#include <charconv>

namespace platform::outside {

namespace {

// Takes one line off the front of the text, without its line break. A last line that has no break
// empties the text, which is what ends the caller's loop.
std::string_view nextLine(std::string_view& text) {
  std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  return line;
}

// user nice system idle iowait irq softirq steal: guest time is already
// counted in user and nice, so the later fields are left out.
std::optional<CpuTimes> parseTimes(std::string_view fields) {
  // Fields that a short line lacks stay 0, so a line of four fields simply has no iowait.
  std::uint64_t v[8] = {};
  int n = 0;
  while (n < 8) {
    while (!fields.empty() && fields.front() == ' ') fields.remove_prefix(1);
    if (fields.empty()) break;
    auto [ptr, ec] = std::from_chars(fields.data(), fields.data() + fields.size(), v[n]);
    if (ec != std::errc()) return std::nullopt;
    fields.remove_prefix(static_cast<std::size_t>(ptr - fields.data()));
    ++n;
  }
  if (n < 4) return std::nullopt;
  CpuTimes t;
  for (int i = 0; i < n; ++i) t.total += v[i];
  // Waiting for a disk counts as idle: "55 0 55 480 10" has a total of 600, 490 of it idle, so 110
  // is busy.
  std::uint64_t idle = v[3] + v[4];
  t.busy = t.total >= idle ? t.total - idle : 0;
  return t;
}

}  // namespace

std::optional<CpuSample> parseProcStat(std::string_view text) {
  CpuSample sample;
  bool haveAll = false;
  while (!text.empty()) {
    std::string_view line = nextLine(text);
    if (line.substr(0, 3) != "cpu") continue;
    std::string_view rest = line.substr(3);
    std::size_t space = rest.find(' ');
    if (space == std::string_view::npos) continue;
    std::string_view number = rest.substr(0, space);
    auto times = parseTimes(rest.substr(space));
    if (!times) continue;
    if (number.empty()) {
      sample.all = *times;
      haveAll = true;
      continue;
    }
    unsigned index = 0;
    auto [ptr, ec] = std::from_chars(number.data(), number.data() + number.size(), index);
    // The whole suffix must be a number, so "cpu7x" is passed over; the upper bound limits how far
    // one line can grow the vector.
    if (ec != std::errc() || ptr != number.data() + number.size() || index > 4095) continue;
    // Numbers skipped in the text leave entries with zero times, so an index is still the
    // processor's number.
    if (sample.cpus.size() <= index) sample.cpus.resize(index + 1);
    sample.cpus[index] = *times;
  }
  if (!haveAll) return std::nullopt;
  return sample;
}

float usagePercent(const CpuTimes& before, const CpuTimes& after) {
  // The counters are unsigned: a difference below zero would wrap to a huge value, and equal
  // totals would divide by zero.
  if (after.total <= before.total || after.busy < before.busy) return 0.0f;
  double busy = static_cast<double>(after.busy - before.busy);
  double total = static_cast<double>(after.total - before.total);
  double p = busy * 100.0 / total;
  if (p < 0) p = 0;
  if (p > 100) p = 100;
  return static_cast<float>(p);
}

UsageReport usageBetween(const CpuSample& before, const CpuSample& after) {
  UsageReport r;
  r.usage[0] = usagePercent(before.all, after.all);
  for (std::size_t i = 0; i < 2; ++i) {
    if (i < after.cpus.size() && i < before.cpus.size()) r.usage[i + 1] = usagePercent(before.cpus[i], after.cpus[i]);
  }
  r.count = after.cpus.empty() ? 1 : static_cast<int>(after.cpus.size());
  return r;
}

}  // namespace platform::outside
