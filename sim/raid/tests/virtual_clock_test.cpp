/*
 * Steps the clock by hand and checks order through a string: each event appends a letter, so the
 * log shows which events ran and in what sequence, and a second test records the times an observer
 * is told.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/raid/virtual_clock.h"

using sim::raid::VirtualClock;

TEST(VirtualClock, EventsRunInTimeOrderAndMayScheduleMore) {
  VirtualClock clock;
  std::string log;
  std::uint64_t seenAt = 0;
  clock.schedule(300, [&] { log += "c"; });
  clock.schedule(100, [&] {
    log += "a";
    // Scheduled from inside the event at 100, so it is due at 150 and still runs within the same
    // advance to 299.
    clock.scheduleIn(50, [&] { log += "b"; seenAt = clock.nowUs(); });
  });
  clock.schedule(100, [&] { log += "A"; });
  auto gone = clock.schedule(200, [&] { log += "x"; });
  EXPECT_TRUE(clock.cancel(gone));
  EXPECT_FALSE(clock.cancel(gone));
  clock.advance(299);
  EXPECT_EQ(log, "aAb");
  EXPECT_EQ(seenAt, 150u);
  EXPECT_EQ(clock.nowUs(), 299u);
  EXPECT_EQ(clock.nextEventUs(), 300u);
  clock.advanceTo(10);  // never backwards
  EXPECT_EQ(clock.nowUs(), 299u);
  clock.advance(1);
  EXPECT_EQ(log, "aAbc");
  EXPECT_FALSE(clock.nextEventUs());
}

TEST(VirtualClock, ObserversSeeEveryStep) {
  VirtualClock clock;
  std::vector<std::uint64_t> seen;
  clock.onTimeChange([&](std::uint64_t t) { seen.push_back(t); });
  clock.schedule(40, [] {});
  clock.advance(100);
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{40, 100}));
}
