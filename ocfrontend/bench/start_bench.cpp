// Ferrox's start and end beside an empty Qt window's, in the same run, on
// copies of the default machine: the time from starting the program until
// its first window is shown, and from asking it to end until it has ended.
// Ferrox waits where its hardware wants it to (the port-access driver's
// start, the SMBus transactions of the memory modules' SPD, the fan): the
// program says how long it waited before its window showed, and the rest
// is what the program costs. At its end it waits once for the driver's
// stop. Not a test: run it from the release build,
//   build/default/bin/ferrox_start_bench [rounds]
// It prints each run, then the medians, their difference and the ratio.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win/process.h"
#include "sim/machine/temp_machine.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double kDriverStopWaitS = 0.5;  // the driver client's poll after the driver's stop

struct Times {
  double start = -1, end = -1;  // seconds; -1 when it did not happen within the bound
  double waited = 0;            // the waits before the window showed, as the program said
};

std::string textOf(const fs::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// "main window shown after N ms of waits" in a trace: N in seconds.
double waitsIn(const fs::path& file) {
  std::ifstream in(file);
  const std::string key = "main window shown after ";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(key, 0) == 0) return std::atof(line.c_str() + key.size()) / 1000.0;
  return 0;
}

// Starts `program`, waits for `marker` in `file`, asks it to end (SIGTERM)
// and waits for its end.
Times measure(const fs::path& program, const std::vector<std::string>& args, const fs::path& cwd, const fs::path& file,
              const std::string& marker) {
  Times t;
  fs::remove(file);
  const auto begin = Clock::now();
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(program, args, cwd, &error, cwd / "bench-output.txt");
  if (!p) {
    std::fprintf(stderr, "cannot start %s (%u)\n", program.c_str(), error);
    return t;
  }
  while (Clock::now() - begin < std::chrono::seconds(30)) {
    if (textOf(file).find(marker) != std::string::npos) {
      t.start = std::chrono::duration<double>(Clock::now() - begin).count();
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Settled first, so that the end is measured alone.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto ending = Clock::now();
  ::kill(p->pid(), SIGTERM);
  if (p->wait(std::chrono::seconds(30))) t.end = std::chrono::duration<double>(Clock::now() - ending).count();
  t.waited = waitsIn(file);
  return t;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? -1 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  sim::machine::ScopedEnv platform("QT_QPA_PLATFORM", "offscreen");
  std::vector<double> emptyStart, emptyEnd, ferroxStart, ferroxEnd, ferroxWaits;
  for (int round = 0; round < rounds; ++round) {
    // A fresh machine each round: the driver's service is installed anew.
    sim::machine::TempMachine machine(sim::machine::TempMachine::From::Default);
    sim::machine::ScopedEnv m("SIM_MACHINE", machine.dir().string());
    const fs::path folder = machine.drivePath("Program Files/Ferrox");
    const Times e = measure(SD_EMPTY_WINDOW, {(machine.dir() / "empty.txt").string()}, machine.dir(),
                            machine.dir() / "empty.txt", "shown");
    const fs::path trace = machine.dir() / "trace.txt";
    sim::machine::ScopedEnv traced("FERROX_TRACE", trace.string());
    const Times f = measure(folder / "Ferrox", {}, folder, trace, "main window shown");
    std::printf("round %d: empty window shown %.3f s, ended %.3f s; Ferrox shown %.3f s (%.3f s of it waits), "
                "ended %.3f s\n",
                round + 1, e.start, e.end, f.start, f.waited, f.end);
    emptyStart.push_back(e.start);
    emptyEnd.push_back(e.end);
    ferroxStart.push_back(f.start);
    ferroxEnd.push_back(f.end);
    ferroxWaits.push_back(f.waited);
  }
  const double es = median(emptyStart), ee = median(emptyEnd), fs_ = median(ferroxStart), fe = median(ferroxEnd);
  const double fw = median(ferroxWaits);
  std::printf("median over %d rounds\n", rounds);
  std::printf("  first window: empty Qt window %.3f s, Ferrox %.3f s, ratio %.2f; Ferrox - empty = %.3f s, "
              "of which its waits %.3f s, so %.3f s beyond them\n",
              es, fs_, es > 0 ? fs_ / es : 0.0, fs_ - es, fw, fs_ - es - fw);
  std::printf("  end:          empty Qt window %.3f s, Ferrox %.3f s, ratio %.2f; Ferrox - empty = %.3f s, "
              "of which the driver's stop wait %.3f s, so %.3f s beyond it\n",
              ee, fe, ee > 0 ? fe / ee : 0.0, fe - ee, kDriverStopWaitS, fe - ee - kDriverStopWaitS);
  return 0;
}
