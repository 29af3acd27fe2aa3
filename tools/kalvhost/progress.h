// The progress bar of a long read or write: bytes moved, the rate and the
// time left, redrawn in place on one line of a terminal. Nothing is shown
// when the output is no terminal (a pipe, a file), nor for work that ends
// within the first few seconds.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

namespace raidhost {

// One line of the bar: "  96.0 MiB of 256.0 MiB  37% [=======>      ]  412.3 MiB/s  0:00:01 left".
std::string progressLine(std::uint64_t done, std::uint64_t total, double seconds);
// A chore's line, done of total percent: "  rebuild of array 0.0  40% [========>           ]".
std::string choreLine(const std::string& what, std::uint64_t done, std::uint64_t total);

class ProgressBar {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  using Sink = std::function<void(const std::string&)>;
  // The line drawn for done of total after `seconds`.
  using Line = std::function<std::string(std::uint64_t done, std::uint64_t total, double seconds)>;
  // `terminal`: whether the sink is a terminal; without one the bar stays
  // silent. The first line is drawn once `delay` has passed.
  ProgressBar(std::uint64_t totalBytes, bool terminal, Sink sink, Clock clock = std::chrono::steady_clock::now,
              std::chrono::milliseconds delay = std::chrono::seconds(2), Line line = progressLine);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(std::uint64_t bytesDone);
  // Clears the bar's line (when one was drawn), so the report that follows
  // starts on a clean line.
  void finish();
  // Ends the bar's line where it stands (when one was drawn): what it
  // showed last stays, and what follows starts on a new line. A bar left
  // by an exception (a stop signal, a failure) ends so.
  void endLine();

  // A bar on standard error, when `show` (standard error is a terminal).
  static ProgressBar onStandardError(std::uint64_t totalBytes, bool show);
  // A chore's bar (0-100 percent) on standard error, when `show`, drawn
  // from the first update.
  static ProgressBar choreOnStandardError(const std::string& what, bool show);

 private:
  std::uint64_t total_;
  bool terminal_;
  Sink sink_;
  Clock clock_;
  std::chrono::milliseconds delay_;
  Line line_;
  std::chrono::steady_clock::time_point start_, lastDrawn_;
  bool drawn_ = false;
  std::size_t width_ = 0;
  int exceptions_;  // those in flight when the bar was made
};

}  // namespace raidhost
