// The engine's timed enclosure check on the simulated chip, for an enclosure
// whose bay holds a disk the engine keeps no entry for: the disk of a fifth
// array on a controller that holds four, in a drive box. The check reads the
// box as for any bay: the enclosure record, its alarms, and the bay's status
// LED from the disk's array, which is none (a healthy, idle bay).
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/management/array_leds.h"
#include "raiddriver/testing/array_blocks.h"
#include "raiddriver/testing/engine_rig.h"
#include "raiddriver/testing/image_machine.h"
#include "sim/raid/controller.h"
#include "sim/raid/drive_box.h"

using namespace kalvport;
using namespace kalvport::testing;

namespace {

constexpr ULONG kDisk = 1008 * 4;
constexpr unsigned kBoxed = 3;          // disk 3: channel 3, device 0, read fifth
constexpr unsigned kFirstCheck = 61;    // timer passes to the first enclosure check
constexpr unsigned kCheckPeriod = 30;  // and between checks

// The console ring's records now, as (code, channel), taken as read.
std::vector<std::array<ULONG, 2>> ringNow(Engine& e) {
  std::vector<std::array<ULONG, 2>> records;
  for (const auto& r : consoleRing(e)) records.push_back({r[0], r[1]});
  return records;
}

TEST(EnclosureCheckEndToEnd, ABayWhoseDiskTheEngineDoesNotKnowIsCheckedAsAnIdleBay) {
  struct Case {
    const char* what;
    bool drifts;  // the box's 12 V rail drifts out of its range before the first check
    std::vector<std::array<ULONG, 2>> alarms;
    UCHAR led;  // the box's LED after the check: colour 3 (value 2) as discovery lit it, or 4 (value 3)
  };
  const Case cases[] = {
      {"every reading good: the LED stays as it was", false, {{kEvEnclosureRead.code, 0}}, 2},
      {"12 V out of range: alarmed, the bay shows colour 4", true,
       {{kEvEnclosureRead.code, 0}, {kEv12VoltOutOfRange.code, kBoxed}}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EngineSwitches s;
    s.DisableHotSpare = 1;
    ImageMachine m(std::vector<ULONG>(5, kDisk), s, sim::raid::ChipKind::Parallel);
    sim::raid::DriveBoxConfig box;
    box.name = "box";
    box.port = m.slot(kBoxed).channel;
    if (c.drifts) {
      box.faults.voltageDrifts = sim::raid::Rail::V12;
      box.faults.voltageDriftPerMinute = -1000;
    }
    m.boxes = {box};
    // Five arrays of one disk each: the one read fifth finds no room.
    for (unsigned k = 0; k < 5; ++k) {
      BlockArray a = oneDiskStripe(k, {m.slot(k).channel, m.slot(k).device, kDisk});
      m.write(k, reservedLba(kDisk), memberBlock(a, 0));
    }
    m.start();
    Engine& e = m.e();
    const UCHAR ch = m.slot(kBoxed).channel;
    ASSERT_TRUE(channelHasEnclosure(e, ch)) << "the box is found";
    ASSERT_EQ(bFindAssociatedBlock(e, 0, ch, 0), kNoDisk) << "the boxed disk has no entry";
    ASSERT_EQ(m.chip().driveBox(ch)->led(), 2) << "lit as found";
    ringNow(e);

    m.h().passes(kFirstCheck);
    EXPECT_EQ(ringNow(e), c.alarms);
    EXPECT_EQ(m.chip().driveBox(ch)->led(), c.led);
    // The enclosure record the program reads: a drive box on its channel,
    // its bay not empty.
    const UCHAR* info = e.console.enclosureInfo.data() + std::size_t(ch) * enclosureinfo::kBytes;
    EXPECT_EQ(info[enclosureinfo::kChannelByte], ch);
    EXPECT_EQ(info[enclosureinfo::kKind], 0x12);
    EXPECT_EQ(info[enclosureinfo::kStatusByte1], 0);

    // The next check: the alarm is not raised again while the rail stays out.
    m.h().passes(kCheckPeriod);
    EXPECT_EQ(ringNow(e), (std::vector<std::array<ULONG, 2>>{{kEvEnclosureRead.code, 0}}));
    EXPECT_EQ(m.chip().driveBox(ch)->led(), c.led);
    EXPECT_EQ(bFindAssociatedBlock(e, 0, ch, 0), kNoDisk);
  }
}

}  // namespace
