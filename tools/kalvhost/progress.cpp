/*
 * Formats progress lines and redraws one of them in place through a sink. update() takes the
 * amount done so far and draws when the start delay and the redraw interval allow it; finish()
 * erases the line and endLine() leaves it standing. They meet in drawn_: until a line has been
 * drawn neither end call writes anything, and after one of them the other does nothing.
 */
#include "tools/kalvhost/progress.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <exception>

namespace raidhost {

namespace {

std::string mib(double bytes) {
  char t[32];
  double m = bytes / (1024.0 * 1024.0);
  if (m >= 10240) std::snprintf(t, sizeof t, "%.1f GiB", m / 1024);
  else std::snprintf(t, sizeof t, "%.1f MiB", m);
  return t;
}

std::string clockText(double seconds) {
  // Negative input counts as zero and the half second rounds to the nearest whole one: 3661.4
  // gives 3661, shown as 1:01:01.
  auto s = static_cast<unsigned long long>(std::max(0.0, seconds) + 0.5);
  char t[32];
  std::snprintf(t, sizeof t, "%llu:%02llu:%02llu", s / 3600, s / 60 % 60, s % 60);
  return t;
}

constexpr int kBarCells = 20;
constexpr auto kRedraw = std::chrono::milliseconds(250);

// The bar's cells for a part done (0-1): "=======>            ".
std::string barCells(double part) {
  // Rounded down: 0.37 of 20 cells is 7.4, so seven '=' and then the '>'. Only a full bar has no
  // '>'.
  int cells = int(part * kBarCells);
  std::string bar(std::size_t(cells), '=');
  if (cells < kBarCells) bar += '>';
  bar.resize(kBarCells, ' ');
  return bar;
}

}  // namespace

std::string progressLine(std::uint64_t done, std::uint64_t total, double seconds) {
  // A count past the total would wrap the unsigned total - done below into a huge time left.
  done = std::min(done, total);
  double part = total ? double(done) / double(total) : 1.0;
  std::string bar = barCells(part);
  double rate = seconds > 0 ? double(done) / seconds : 0;
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", int(part * 100));
  std::string left = rate > 0 ? clockText(double(total - done) / rate) + " left" : "--:--:-- left";
  return "  " + mib(double(done)) + " of " + mib(double(total)) + " " + pct + " [" + bar + "] " + mib(rate) + "/s  " +
         left;
}

std::string choreLine(const std::string& what, std::uint64_t done, std::uint64_t total) {
  done = std::min(done, total);
  double part = total ? double(done) / double(total) : 1.0;
  char pct[8];
  std::snprintf(pct, sizeof pct, "%3d%%", int(part * 100));
  return "  " + what + " " + pct + " [" + barCells(part) + "]";
}

ProgressBar::ProgressBar(std::uint64_t totalBytes, bool terminal, Sink sink, Clock clock, std::chrono::milliseconds delay,
                         Line line)
    : total_(totalBytes), terminal_(terminal), sink_(std::move(sink)), clock_(std::move(clock)), delay_(delay),
      line_(std::move(line)), exceptions_(std::uncaught_exceptions()) {
  start_ = clock_();
}

ProgressBar::~ProgressBar() {
  // More exceptions in flight than at construction means this bar is being unwound by one, so its
  // last line stays visible.
  if (std::uncaught_exceptions() > exceptions_) endLine();
  else finish();
}

void ProgressBar::endLine() {
  if (!drawn_) return;
  sink_("\n");
  drawn_ = false;
}

void ProgressBar::update(std::uint64_t done) {
  if (!terminal_) return;
  auto now = clock_();
  if (now - start_ < delay_) return;
  // Redraws closer than kRedraw are dropped, except at the total, so the last state is shown.
  if (drawn_ && now - lastDrawn_ < kRedraw && done < total_) return;
  std::string line = line_(done, total_, std::chrono::duration<double>(now - start_).count());
  std::string padded = line;
  if (padded.size() < width_) padded.resize(width_, ' ');  // a shorter line covers the longer one before it
  width_ = line.size();
  sink_("\r" + padded);
  drawn_ = true;
  lastDrawn_ = now;
}

void ProgressBar::finish() {
  if (!drawn_) return;
  sink_("\r" + std::string(width_, ' ') + "\r");
  drawn_ = false;
}

namespace {
void toStandardError(const std::string& s) {
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
}
}  // namespace

ProgressBar ProgressBar::onStandardError(std::uint64_t totalBytes, bool show) {
  return ProgressBar(totalBytes, show, &toStandardError);
}

ProgressBar ProgressBar::choreOnStandardError(const std::string& what, bool show) {
  // The total of 100 makes update()'s argument a percentage.
  return ProgressBar(100, show, &toStandardError, std::chrono::steady_clock::now,
                     std::chrono::milliseconds(0),
                     [what](std::uint64_t done, std::uint64_t total, double) { return choreLine(what, done, total); });
}

}  // namespace raidhost
