// The pull matrix end to end: every member of every redundant layout (a
// mirror, a mirrored stripe, both parity layouts of 3 to 5 members) pulled
// while reads run and while writes run, on SATA ports and on parallel
// channels whose other device is a member of the same array or not. SCSI
// requests go through the port driver, the engine, the driver's controller
// layer and the simulated chip onto image-file disks. The driver never
// stops; every request in flight is served, as the array still holds all
// its data; every acknowledged write reads back; the array goes on degraded
// without the member; the images, read with the layouts' own formulas (the
// parity oracle with the member rebuilt, the surviving mirror halves), hold
// what was written.
#include <gtest/gtest.h>

#include <ostream>
#include <random>
#include <string>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/tests/array_io.h"
#include "sim/raid/controller.h"

using namespace kalvport;
using namespace kalvport::testing;
using sim::raid::ChipKind;

namespace {

constexpr ULONG kDisk = 1008 * 2;  // 2 cylinders of 16 heads, 63 sectors: 1,953 usable
constexpr USHORT kBlock = 16;

// Where the members sit: a SATA port each; parallel channels in pairs (each
// member's cable partner another member where the count allows); parallel
// channels one member each (the partners are disks of no array).
enum class Seat { Sata, ParallelPairs, ParallelApart };

struct Layout {
  UCHAR mode;
  unsigned members;
};

std::string layoutName(UCHAR mode, unsigned members) {
  return mode == kModeMirror ? (members == 2 ? "mirror" : "mirrored stripe")
         : mode == kModeParity ? "parity"
                               : "rotating parity";
}
void PrintTo(const Layout& l, std::ostream* out) { *out << layoutName(l.mode, l.members) << " of " << l.members; }

struct SweepCase {
  UCHAR mode;
  unsigned members;
  Seat seat;
  bool writes;  // the pull comes during writes, else during reads
  unsigned pulled;  // the member pulled
};

std::string nameOf(const SweepCase& c) {
  std::string layout = layoutName(c.mode, c.members);
  const char* seat = c.seat == Seat::Sata ? "SATA" : c.seat == Seat::ParallelPairs ? "parallel, in pairs" : "parallel, apart";
  return layout + " of " + std::to_string(c.members) + ", " + seat + ", member " + std::to_string(c.pulled) +
         " pulled during " + (c.writes ? "writes" : "reads");
}

// The machine's disks of the members: a parallel chip's disk i is on
// channel i mod 4, device i / 4, so disks i and i + 4 share a cable.
std::vector<unsigned> seats(const SweepCase& c) {
  static constexpr unsigned pairs[] = {0, 4, 1, 5, 2};
  std::vector<unsigned> disks;
  for (unsigned k = 0; k < c.members; ++k) disks.push_back(c.seat == Seat::ParallelPairs ? pairs[k] : k);
  return disks;
}


// Every member of the layout, on each seat its member count allows, pulled
// during reads and during writes.
std::vector<SweepCase> sweepOf(const Layout& l) {
  std::vector<SweepCase> cases;
  for (Seat seat : {Seat::Sata, Seat::ParallelPairs, Seat::ParallelApart}) {
    // Four SATA ports, four parallel channels.
    if (seat != Seat::ParallelPairs && l.members > 4) continue;
    for (bool writes : {false, true}) {
      for (unsigned pulled = 0; pulled < l.members; ++pulled) cases.push_back({l.mode, l.members, seat, writes, pulled});
    }
  }
  return cases;
}

void pullDuring(const SweepCase& c) {
  const bool sata = c.seat == Seat::Sata;
  ArrayRig rig(sata ? ChipKind::Sata : ChipKind::Parallel, sata ? c.members : 8, kDisk, c.mode, seats(c), kBlock);
  const ULONG rowData = c.mode == kModeMirror ? (c.members / 2) * ULONG(kBlock) : (c.members - 1) * ULONG(kBlock);
  Model model(rig.capacity);
  std::mt19937 rng(c.members * 100 + c.pulled * 10 + unsigned(c.seat) * 2 + c.writes);
  // The first part of the array written, in requests of 128 sectors.
  const ULONG used = std::min<ULONG>(rig.capacity, 24 * rowData);
  for (ULONG lba = 0; lba < used; lba += 128)
    writeAndModel(rig.m, model, lba, randomBytes(rng, std::min<ULONG>(128, used - lba) * 512));
  // Twelve requests over it, a row apart so that none overlaps another,
  // from a sector to several rows each: on every member.
  std::vector<Io> ios;
  for (unsigned i = 0; i < 12; ++i) {
    ULONG lba = i * 2 * rowData + rng() % rowData;
    USHORT count = USHORT(1 + rng() % rowData);
    Io io{lba, count, c.writes, {}, nullptr};
    if (c.writes) io.data = randomBytes(rng, count * 512u);
    ios.push_back(std::move(io));
  }
  const unsigned disk = rig.disks[c.pulled];
  pullWhileRunning(rig.m, ios, disk, sata ? c.members : 8);
  for (Io& io : ios) {
    ASSERT_EQ(io.request->srb.SrbStatus, SRB_STATUS_SUCCESS)
        << (io.write ? "write " : "read ") << io.lba << "+" << io.count << ", sense " << int(io.request->sense[2]) << "/"
        << int(io.request->sense[12]);
    if (io.write) model.put(io.lba, io.data);
    else ASSERT_TRUE(model.holds(io.lba, io.request->data)) << "read " << io.lba << "+" << io.count;
  }
  rig.m.h().passes(2);
  ASSERT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
  ASSERT_FALSE(rig.array().members[c.pulled].state & kStateInService);
  readsBackEqual(rig.m, model, used, 128);
  rig.m.stop();
  rig.imagesHold(model, int(c.pulled));
}

class PullSweepEndToEnd : public ::testing::TestWithParam<Layout> {};

TEST_P(PullSweepEndToEnd, EveryMemberPulledDuringReadsAndWrites) {
  for (const SweepCase& c : sweepOf(GetParam())) {
    SCOPED_TRACE(nameOf(c));
    pullDuring(c);
  }
}

// One instance a layout, so that they run side by side.
INSTANTIATE_TEST_SUITE_P(Layouts, PullSweepEndToEnd,
                         ::testing::Values(Layout{kModeMirror, 2}, Layout{kModeMirror, 4}, Layout{kModeParity, 3},
                                           Layout{kModeParity, 4}, Layout{kModeParity, 5},
                                           Layout{kModeRotatingParity, 3}, Layout{kModeRotatingParity, 4},
                                           Layout{kModeRotatingParity, 5}),
                         [](const ::testing::TestParamInfo<Layout>& info) {
                           const Layout& l = info.param;
                           const char* name = l.mode == kModeMirror ? (l.members == 2 ? "Mirror" : "MirroredStripe")
                                              : l.mode == kModeParity ? "Parity"
                                                                      : "RotatingParity";
                           return name + std::to_string(l.members);
                         });

}  // namespace
