// The real program with the real AFerrox, on copies of the default machine
// and its simulated board, under the offscreen platform.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "platform/win/named_lock.h"
#include "platform/win/process.h"
#include "sim/machine/temp_machine.h"

namespace fs = std::filesystem;
using sim::machine::ScopedEnv;
using sim::machine::TempMachine;

namespace {

// A file that is missing or can't be opened gives an empty string, so a trace can be polled before
// the program has created it.
std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A run of Ferrox on `machine`, with its start-up milestones in a trace file.
class FerroxRun {
 public:
  FerroxRun(TempMachine& machine, const std::vector<std::string>& args)
      : machine_(machine), traceFile_(machine.dir() / "ferrox-trace.txt"), outputFile_(machine.dir() / "ferrox-out.txt") {
    // Both variables are locals of this constructor, so the process has to be started before it
    // returns.
    ScopedEnv m("SIM_MACHINE", machine.dir().string());
    ScopedEnv t("FERROX_TRACE", traceFile_.string());
    fs::path folder = machine.dir() / SD_FERROX_FOLDER;
    process_ = platform::win::startProcess(folder / "Ferrox", args, folder, nullptr, outputFile_);
  }
  // A failed ASSERT leaves a test early with the program still running. Tests declare the machine
  // before the run, so the process is killed and waited for before its machine is destroyed.
  ~FerroxRun() {
    if (process_ && process_->valid()) {
      ::kill(process_->pid(), SIGKILL);
      process_->wait();
    }
  }
  // Check this before awaitLine() or end(), which use process_ without testing it.
  bool started() const { return process_.has_value(); }
  // Waits (with a generous bound) until the trace holds a line that starts with `prefix`.
  std::string awaitLine(const std::string& prefix) {
    for (int i = 0; i < 6000; ++i) {
      std::istringstream lines(trace());
      for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, prefix.size(), prefix) == 0) return line;
      }
      // This wait is also the pause between polls: 6000 rounds of 10 ms give about a minute. An
      // exit code seen here is kept for end().
      if (auto code = process_->wait(std::chrono::milliseconds(10))) {
        exit_ = code;
        break;
      }
    }
    // The program may have written the line between the last poll and its exit, so the trace is
    // read once more.
    std::istringstream lines(trace());
    for (std::string line; std::getline(lines, line);) {
      if (line.compare(0, prefix.size(), prefix) == 0) return line;
    }
    return {};
  }
  // With `ask` the program is told to quit by SIGTERM; without it, it must end by itself. A run
  // that outlasts the minute yields no value, which fails a comparison with 0.
  std::optional<int> end(bool ask) {
    if (exit_) return exit_;
    if (ask) ::kill(process_->pid(), SIGTERM);
    return process_->wait(std::chrono::seconds(60));
  }
  std::string trace() const { return slurp(traceFile_); }
  std::string output() const { return slurp(outputFile_); }

 private:
  TempMachine& machine_;
  fs::path traceFile_, outputFile_;
  std::optional<platform::win::Process> process_;
  std::optional<int> exit_;
};

void setBoard(TempMachine& machine, const std::string& key, const std::string& value) {
  std::string ini = slurp(machine.dir() / "machine.ini");
  std::size_t board = ini.find("[board]");
  ASSERT_NE(board, std::string::npos);
  // The leading newline makes the key match only at the start of a line, not inside a longer key.
  std::size_t at = ini.find("\n" + key + " = ", board);
  ASSERT_NE(at, std::string::npos) << key;
  std::size_t end = ini.find('\n', at + 1);
  // `at` is the newline before the key, so both newlines stay. For "\nproduct = QX710-E\n" found
  // at 0, `end` is 18 and the 17 characters from 1 are replaced.
  ini.replace(at + 1, end - at - 1, key + " = " + value);
  machine.writeDescription(ini);
}

TEST(FerroxProgram, StartsOnTheDefaultMachinePassesTheBoardCheckAndReadsTheClock) {
  TempMachine machine(TempMachine::From::Default);
  FerroxRun run(machine, {});
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.awaitLine("board "), "board \"QX710-E\" supported") << run.output();
  std::string clock = run.awaitLine("cpu clock ");
  ASSERT_FALSE(clock.empty()) << run.output();
  EXPECT_EQ(clock, "cpu clock 280000") << "14 x 200 MHz, in 10 kHz";
  EXPECT_EQ(run.end(true), 0) << run.output();
  EXPECT_NE(run.trace().find("\nend\n"), std::string::npos) << "the orderly end ran";
  std::string config = slurp(machine.dir() / SD_FERROX_FOLDER / "Config.ini");
  EXPECT_NE(config.find("bListExternalFrequency=1"), std::string::npos) << config;
  EXPECT_NE(config.find("bListMemoryVoltage=1"), std::string::npos);
}

struct RefusedBoard {
  const char* key;
  const char* value;
  const char* line;
};

TEST(FerroxProgram, AnUnsupportedBoardOrAnOldBiosIsRefused) {
  const RefusedBoard cases[] = {
      {"product", "QX999", "board \"QX999\" refused: This Application does not support this model."},
      {"bios_version", "1000.001",
       "board \"QX710-E\" refused: The BIOS version is too old, please update greater than 1001."},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh machine; the BIOS case relies on the product name being the default
    // again.
    TempMachine machine(TempMachine::From::Default);
    setBoard(machine, c.key, c.value);
    FerroxRun run(machine, {});
    ASSERT_TRUE(run.started());
    EXPECT_EQ(run.awaitLine("board "), c.line) << run.output();
    // The refusal shows for about a second, then the program ends by itself.
    EXPECT_EQ(run.end(false), 0) << run.output();
    EXPECT_EQ(run.trace().find("cpu clock"), std::string::npos) << "no worker was started";
  }
}

TEST(FerroxProgram, ASecondInstanceAndAnUnknownArgumentEndWithoutAWindow) {
  TempMachine machine(TempMachine::From::Default);
  {
    // The inner scope frees the name before the next run, which must end because of its argument
    // and not because of this lock.
    platform::win::NamedLock first("VANO_OverClock_2580", machine.dir());
    ASSERT_TRUE(first.tryAcquire());
    FerroxRun second(machine, {});
    EXPECT_EQ(second.end(false), 0);
    EXPECT_EQ(second.trace(), "") << "it ended before it loaded anything";
  }
  FerroxRun unknown(machine, {"01"});
  EXPECT_EQ(unknown.end(false), 0);
  EXPECT_EQ(unknown.trace(), "");
}

}  // namespace
