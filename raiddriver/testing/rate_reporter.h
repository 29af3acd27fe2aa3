// A benchmark reporter that keeps each benchmark's byte rate, for the
// closing lines that compare them.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace kalvport::testing {

class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      // Of a benchmark's repetitions, the fastest: the others ran while
      // more of the machine was taken by other work.
      if (r.run_type != Run::RT_Iteration) continue;
      auto it = r.counters.find("bytes_per_second");
      if (it == r.counters.end()) continue;
      double& best = rates_[r.benchmark_name()];
      best = std::max(best, double(it->second));
    }
  }
  // Bytes per second; 0 for a benchmark that did not run.
  double rate(const std::string& name) const {
    auto it = rates_.find(name);
    return it == rates_.end() ? 0.0 : double(it->second);
  }

 private:
  std::map<std::string, double> rates_;  // bytes per second
};

}  // namespace kalvport::testing
