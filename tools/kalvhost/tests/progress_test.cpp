#include <gtest/gtest.h>

#include "tools/kalvhost/progress.h"

using raidhost::ProgressBar;
using raidhost::choreLine;
using raidhost::progressLine;
using namespace std::chrono_literals;

TEST(ProgressBar, TheLineNamesBytesRateAndTimeLeft) {
  struct Case {
    std::uint64_t done, total;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {96ull << 20, 256ull << 20, 2.0,
       "  96.0 MiB of 256.0 MiB  37% [=======>            ] 48.0 MiB/s  0:00:03 left"},
      {0, 256ull << 20, 1.0, "  0.0 MiB of 256.0 MiB   0% [>                   ] 0.0 MiB/s  --:--:-- left"},
      {256ull << 20, 256ull << 20, 4.0, "  256.0 MiB of 256.0 MiB 100% [====================] 64.0 MiB/s  0:00:00 left"},
      {20ull << 30, 40ull << 30, 3600.0, "  20.0 GiB of 40.0 GiB  50% [==========>         ] 5.7 MiB/s  1:00:00 left"},
      // More done than the total (a file that grew) shows as all of it.
      {300ull << 20, 256ull << 20, 1.0, "  256.0 MiB of 256.0 MiB 100% [====================] 256.0 MiB/s  0:00:00 left"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressLine(c.done, c.total, c.seconds), c.line);
}

// A chore's line: its name, the percent the driver reports, and the bar.
TEST(ProgressBar, AChoresLineShowsItsPercent) {
  EXPECT_EQ(choreLine("rebuild of array 0.1", 0, 100), "  rebuild of array 0.1   0% [>                   ]");
  EXPECT_EQ(choreLine("check of array 1.3", 45, 100), "  check of array 1.3  45% [=========>          ]");
  EXPECT_EQ(choreLine("conversion of array 0.0", 100, 100), "  conversion of array 0.0 100% [====================]");
  // A percent above 100 (a byte the driver never sends) stays at the end.
  EXPECT_EQ(choreLine("rebuild of array 0.1", 120, 100), "  rebuild of array 0.1 100% [====================]");
}

// The bar shows on a terminal only, and only once the work has gone on
// past its delay; it redraws in place, and finish() leaves a clean line.
TEST(ProgressBar, ShowsOnATerminalOnceTheWorkTakesLong) {
  auto now = std::chrono::steady_clock::time_point{};
  auto clock = [&] { return now; };
  for (bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "a terminal" : "a pipe");
    std::string shown;
    {
      ProgressBar bar(1000 << 20, terminal, [&](const std::string& s) { shown += s; }, clock, 2s);
      now += 1s;
      bar.update(100 << 20);
      EXPECT_EQ(shown, "") << "nothing in the first seconds";
      now += 2s;
      bar.update(300 << 20);
      now += 100ms;
      bar.update(310 << 20);  // too soon to redraw
      now += 1s;
      bar.update(600 << 20);
      bar.finish();
      bar.update(600 << 20);  // after finish: nothing drawn again within the redraw time
    }
    if (!terminal) {
      EXPECT_EQ(shown, "");
      continue;
    }
    std::string first = "\r" + progressLine(300 << 20, 1000 << 20, 3.0);
    ASSERT_EQ(shown.rfind(first, 0), 0u) << shown;
    std::string second = "\r" + progressLine(600 << 20, 1000 << 20, 4.1);
    EXPECT_NE(shown.find(second, first.size()), std::string::npos) << shown;
    EXPECT_EQ(shown.find("310.0 MiB"), std::string::npos) << shown;
    EXPECT_EQ(shown.substr(shown.size() - second.size() - 1), "\r" + std::string(second.size() - 1, ' ') + "\r") << shown;
  }
}

// A bar left by an exception (a stop signal, a failure) ends its line where
// it stands, so that what follows starts on a line of its own; one that
// finishes clears its line.
TEST(ProgressBar, ABarLeftByAnExceptionEndsItsLine) {
  for (bool thrown : {false, true}) {
    SCOPED_TRACE(thrown ? "left by an exception" : "finished");
    std::string shown;
    try {
      ProgressBar bar(100, true, [&](const std::string& s) { shown += s; }, std::chrono::steady_clock::now, 0ms,
                      [](std::uint64_t done, std::uint64_t total, double) { return choreLine("check of array 0.0", done, total); });
      bar.update(40);
      if (thrown) throw std::runtime_error("stopped");
    } catch (const std::runtime_error&) {
    }
    const std::string drawn = "\r" + choreLine("check of array 0.0", 40, 100);
    ASSERT_EQ(shown.rfind(drawn, 0), 0u) << shown;
    EXPECT_EQ(shown.substr(drawn.size()), thrown ? "\n" : "\r" + std::string(drawn.size() - 1, ' ') + "\r") << shown;
  }
}
