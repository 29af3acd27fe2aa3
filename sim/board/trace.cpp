/*
 * Collects what a simulated board does as two lists behind one mutex: accesses, kept while
 * recording is switched on, and complaints, kept regardless of that switch. Both lists stop
 * growing at a cap and keep their oldest entries. Readers get copies taken under the lock, so a
 * caller can walk a result while other threads go on recording. The free functions turn accesses
 * and numbers into short hex text.
 */
#include "sim/board/trace.h"

#include <cstdio>

namespace sim::board {

namespace {
// A trace that nobody reads must not grow without end.
constexpr std::size_t kMaxRecords = 4'000'000;
constexpr std::size_t kMaxProblems = 1000;
}  // namespace

std::string describe(const Access& a) {
  const char* name = "?";
  switch (a.kind) {
    case Access::Kind::In8: name = "in8"; break;
    case Access::Kind::Out8: name = "out8"; break;
    case Access::Kind::In32: name = "in32"; break;
    case Access::Kind::Out32: name = "out32"; break;
    case Access::Kind::Map: name = "map"; break;
    case Access::Kind::Unmap: name = "unmap"; break;
    case Access::Kind::Cpuid: name = "cpuid"; break;
    case Access::Kind::Msr: name = "msr"; break;
    case Access::Kind::CpuFrequency: name = "cpufreq"; break;
  }
  char buf[64];
  // The longest line, "cpufreq 0xffffffff 0xffffffff", has 29 characters, so 64 bytes hold any
  // access.
  std::snprintf(buf, sizeof buf, "%s 0x%x 0x%x", name, a.where, a.value);
  return buf;
}

std::string describe(const std::vector<Access>& accesses) {
  std::string out;
  for (const Access& a : accesses) out += describe(a) + "\n";
  return out;
}

std::string hexText(std::uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

void Trace::setEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void Trace::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
  problems_.clear();
}

void Trace::record(const Access& access) {
  std::lock_guard lock(mutex_);
  if (enabled_ && records_.size() < kMaxRecords) records_.push_back(access);
}

void Trace::problem(std::string what) {
  // Printed before the cap is looked at, so a problem past the first 1000 still reaches stderr
  // though it is not stored.
  std::fprintf(stderr, "board: %s\n", what.c_str());
  std::lock_guard lock(mutex_);
  if (problems_.size() < kMaxProblems) problems_.push_back(std::move(what));
}

std::vector<Access> Trace::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<Access> Trace::portRecords(std::uint32_t first, std::uint32_t last) const {
  std::lock_guard lock(mutex_);
  std::vector<Access> out;
  for (const Access& a : records_) {
    bool port = a.kind == Access::Kind::In8 || a.kind == Access::Kind::Out8 || a.kind == Access::Kind::In32 ||
                a.kind == Access::Kind::Out32;
    // Both ends count: first 0x295 and last 0x296 give the accesses to those two ports.
    if (port && a.where >= first && a.where <= last) out.push_back(a);
  }
  return out;
}

std::vector<std::string> Trace::problems() const {
  std::lock_guard lock(mutex_);
  return problems_;
}

}  // namespace sim::board
