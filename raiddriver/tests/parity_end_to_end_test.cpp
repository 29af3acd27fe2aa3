// The parity layouts end to end: SCSI requests through the port driver, the
// engine, the driver's controller layer and the simulated chip onto
// image-file disks. After the writes, every stripe row's XOR is zero and
// the array holds what was written, both read independently from the member
// images by testing/parity_oracle.py (the layouts' formulas and nothing of
// the driver's), and every sector reads back through the driver. A member
// pulled or failing is rebuilt on reads and writes; a second one takes the
// array offline with a clear status and leaves the disks as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <span>

#include "raiddriver/engine/configuration/arrays.h"
#include "raiddriver/engine/chores/events.h"
#include "raiddriver/engine/layouts/stripe_layouts.h"
#include "raiddriver/engine/configuration/member_states.h"
#include "raiddriver/engine/base/work_record.h"
#include "raiddriver/tests/array_io.h"
#include "raiddriver/testing/layout_oracle.h"
#include "raiddriver/engine/configuration/tables_edit.h"
#include "sim/machine/temp_machine.h"
#include "sim/raid/controller.h"
#include "raiddriver/engine/chores/chore_state_edit.h"

using namespace kalvport;
using namespace kalvport::testing;
namespace fs = std::filesystem;

namespace {

constexpr ULONG kDisk = 1008 * 8;  // 8 cylinders of 16 heads, 63 sectors

struct Shape {
  UCHAR mode;
  unsigned members;
  USHORT block;
};

std::string nameOf(const Shape& s) {
  return std::string(s.mode == kModeParity ? "parity" : "rotating parity") + " of " + std::to_string(s.members) +
         ", blocks of " + std::to_string(s.block);
}

// An array of the shape on blank image disks, its blocks written, the
// driver started: a SATA chip for up to four members, a parallel one for more.
struct ParityRig {
  explicit ParityRig(const Shape& s)
      : shape(s),
        m(std::vector<ULONG>(s.members, kDisk),
          {}, s.members > 4 ? sim::raid::ChipKind::Parallel : sim::raid::ChipKind::Sata) {
    a.mode = s.mode;
    a.blockSize = s.block;
    for (unsigned k = 0; k < s.members; ++k) a.members.push_back({m.slot(k).channel, m.slot(k).device, kDisk});
    for (unsigned k = 0; k < s.members; ++k) m.write(k, reservedLba(kDisk), memberBlock(a, k));
    capacity = fullCapacity(a);
    m.start();
  }
  // From now on, request buffers in pages that are not adjacent.
  void scatterBuffers() {
    m.stop();
    m.scatterBuffers = true;
    m.start();
  }
  ULONG rowData() const { return (shape.members - 1) * ULONG(shape.block); }
  ULONG rows() const { return capacity / rowData(); }
  ARY_DEF& array() { return editTables(m.e()).aryDef[0]; }

  Shape shape;
  ImageMachine m;
  BlockArray a;
  ULONG capacity = 0;
};

// The oracle over the rig's images (the machine stopped or not: the
// simulator writes its images through).
OracleRun oracle(ParityRig& rig, std::vector<std::string> options = {}, ULONG rows = 0) {
  std::vector<fs::path> images;
  for (unsigned k = 0; k < rig.shape.members; ++k) images.push_back(rig.m.image(k));
  return parityOracle(rig.shape.mode, rig.shape.block, rows ? rows : rig.rows(), images, options);
}

// Every row is consistent, and the array's data, read by the oracle from
// the images (member `missing` rebuilt from the others when it is named),
// is the model's.
void imagesHoldTheModel(ParityRig& rig, const Model& model, int missing = -1) {
  fs::path out = rig.m.image(0).parent_path() / "array.bin";
  std::vector<std::string> options = {"--array", out.string()};
  if (missing >= 0) options.insert(options.end(), {"--missing", std::to_string(missing)});
  OracleRun run = oracle(rig, options);
  ASSERT_EQ(run.code, 0) << run.output;
  std::vector<UCHAR> data = fileBytes(out);
  ASSERT_EQ(data.size(), std::size_t(rig.capacity) * 512);
  for (ULONG x = 0; x < rig.capacity; ++x) {
    ASSERT_TRUE(std::equal(data.begin() + std::size_t(x) * 512, data.begin() + std::size_t(x + 1) * 512,
                           model.bytes.begin() + std::size_t(x) * 512))
        << "array sector " << x << " as the images hold it";
  }
}

// Writes of one sector to several rows, at random places, at block and row
// starts, and just before them.
void mixedWrites(ParityRig& rig, Model& model, std::mt19937& rng, unsigned n) {
  const ULONG row = rig.rowData(), b = rig.shape.block;
  for (unsigned i = 0; i < n; ++i) {
    ULONG count;
    switch (i % 4) {
      case 0: count = 1 + rng() % 8; break;
      case 1: count = 1 + rng() % b; break;
      case 2: count = 1 + rng() % std::min<ULONG>(2 * row, 128); break;
      default: count = 1 + rng() % std::min<ULONG>(4 * row, 128); break;
    }
    ULONG lba;
    switch (rng() % 4) {
      case 0: lba = ULONG(rng() % (rig.capacity - count)); break;
      case 1: lba = ULONG(rng() % (rig.capacity / b)) * b; break;
      case 2: lba = ULONG(rng() % (rig.capacity / row)) * row; break;
      default: lba = ULONG(rng() % (rig.capacity / row)) * row + row - 1; break;
    }
    lba = std::min<ULONG>(lba, rig.capacity - count);
    writeAndModel(rig.m, model, lba, randomBytes(rng, count * 512));
  }
}

// The array's first `sectors` written in requests of 128 sectors.
void fill(ParityRig& rig, Model& model, std::mt19937& rng, ULONG sectors) {
  for (ULONG lba = 0; lba < sectors; lba += 128)
    writeAndModel(rig.m, model, lba, randomBytes(rng, std::min<ULONG>(128, sectors - lba) * 512));
}

const Shape kShapes[] = {
    {kModeParity, 3, 4},          {kModeParity, 4, 16},         {kModeParity, 5, 128},
    {kModeRotatingParity, 3, 128}, {kModeRotatingParity, 4, 4},  {kModeRotatingParity, 5, 16},
    {kModeRotatingParity, 4, 128}, {kModeParity, 5, 8},
};

TEST(ParityEndToEnd, RandomWritesKeepEveryRowsParityAndReadBack) {
  for (const Shape& s : kShapes) {
    SCOPED_TRACE(nameOf(s));
    ParityRig rig(s);
    ASSERT_EQ(rig.array().flags & kAryFunctional, kAryFunctional);
    Model model(rig.capacity);
    std::mt19937 rng(s.members * 1000 + s.block + s.mode);
    mixedWrites(rig, model, rng, 48);
    readsBackEqual(rig.m, model, rig.capacity, 100);
    imagesHoldTheModel(rig, model);
  }
}

// The oracle sees a row that one flipped bit breaks: it checks, it does not
// agree.
TEST(ParityEndToEnd, TheOracleFindsABrokenRow) {
  ParityRig rig({kModeRotatingParity, 3, 8});
  Model model(rig.capacity);
  std::mt19937 rng(5);
  mixedWrites(rig, model, rng, 8);
  rig.m.stop();
  ASSERT_EQ(oracle(rig).code, 0);
  std::vector<UCHAR> sector = rig.m.read(1, 5 * 8 + 3, 1);
  sector[100] ^= 0x10;
  rig.m.write(1, 5 * 8 + 3, sector);
  OracleRun broken = oracle(rig);
  EXPECT_EQ(broken.code, 1);
  EXPECT_NE(broken.output.find("row 5:"), std::string::npos) << broken.output;
}

// A read-modify-write of two blocks from an offset inside one block: the
// parts of the two blocks it does not write enter both of their source
// slots and cancel, so the parity stays whole over the block, in both layouts.
TEST(ParityEndToEnd, AReadModifyWriteOfTwoBlocksFromAnOffsetKeepsTheParity) {
  for (UCHAR mode : {kModeParity, kModeRotatingParity}) {
    Shape s{mode, 5, 16};
    SCOPED_TRACE(nameOf(s));
    ParityRig rig(s);
    Model model(rig.capacity);
    std::mt19937 rng(mode);
    mixedWrites(rig, model, rng, 12);
    const ULONG row = rig.rowData();
    for (ULONG r = 0; r < 6; ++r) {
      for (ULONG o : {1u, 7u, 15u}) {
        // From column (r mod 3) at offset o to a sector short of the next
        // block's end: at most two blocks, the half of the row's data.
        ULONG lba = r * row + (r % 3) * 16 + o, count = 32 - o - 1;
        writeAndModel(rig.m, model, lba, randomBytes(rng, count * 512));
      }
    }
    readsBackEqual(rig.m, model, rig.capacity, 48);
    imagesHoldTheModel(rig, model);
  }
}

// A member goes: a SATA disk is pulled while the array is idle (its port
// reports it); a parallel channel reports no pull, so there the member's
// disk fails every write from now on and the next write over it takes it
// out of service.
void loseMember(ParityRig& rig, Model& model, std::mt19937& rng, unsigned member) {
  if (rig.shape.members <= 4) {
    rig.m.chip().unplug(rig.m.slot(member).channel, rig.m.slot(member).device);
  } else {
    rig.m.disk(member)->faults.writeFaults.push_back({0, kDisk});
    writeAndModel(rig.m, model, 0, randomBytes(rng, rig.rowData() * 512));  // a whole row: every member
  }
  rig.m.h().passes(2);
}

// Each member in turn goes missing (pulled while the array is idle): every
// sector still reads back, the rebuilt member's in reads of every size and
// place (inside one of its blocks, partial rows, reads ending before its
// block); writes go on without it; the images, with the missing member
// rebuilt from the others by the oracle, hold everything; and the pulled
// disk's image is as it was when it went.
TEST(ParityEndToEnd, EveryMissingMemberIsRebuiltOnReadsAndWrites) {
  const Shape shapes[] = {{kModeParity, 3, 8}, {kModeRotatingParity, 4, 16}, {kModeRotatingParity, 5, 4}};
  for (const Shape& s : shapes) {
    for (unsigned missing = 0; missing < s.members; ++missing) {
      SCOPED_TRACE(nameOf(s) + ", member " + std::to_string(missing) + " missing");
      ParityRig rig(s);
      Model model(rig.capacity);
      std::mt19937 rng(s.members * 10 + missing);
      mixedWrites(rig, model, rng, 16);
      loseMember(rig, model, rng, missing);
      ASSERT_EQ(rig.array().flags & (kAryFunctional | kAryDegraded), kAryFunctional | kAryDegraded);
      ASSERT_FALSE(rig.array().members[missing].state & kStateInService);
      std::vector<UCHAR> pulled = rig.m.read(missing, 0, reservedLba(kDisk));
      for (ULONG step : {ULONG(7), ULONG(s.block), ULONG(37)})
        readsBackEqual(rig.m, model, std::min<ULONG>(rig.capacity, 1600), step);
      mixedWrites(rig, model, rng, 16);
      readsBackEqual(rig.m, model, rig.capacity, 53);
      rig.m.stop();
      EXPECT_TRUE(rig.m.read(missing, 0, reservedLba(kDisk)) == pulled) << "nothing is written to the missing member";
      imagesHoldTheModel(rig, model, int(missing));
    }
  }
}

// Writes (and reads) in flight while a member is pulled: each ends well,
// those that reached the pulled disk mapped anew without it; what is
// written while it is gone reads back and is in the images with the
// member rebuilt from the others; the survivors' blocks record the loss.
TEST(ParityEndToEnd, AMemberPulledDuringWritesIsRebuiltOnReads) {
  for (const Shape& s : {Shape{kModeRotatingParity, 4, 16}, Shape{kModeParity, 5, 8}}) {
    SCOPED_TRACE(nameOf(s));
    ParityRig rig(s);
    Model model(rig.capacity);
    std::mt19937 rng(s.members);
    mixedWrites(rig, model, rng, 12);
    std::vector<Io> ios;
    const ULONG apart = rig.capacity / 12;
    for (unsigned i = 0; i < 12; ++i) {
      // Requests of whole rows apart: their rows never overlap.
      Io io{ULONG(i * apart / rig.rowData() * rig.rowData() + rng() % 40), USHORT(1 + rng() % 100), i % 3 != 2, {},
            nullptr};
      if (io.write) io.data = randomBytes(rng, io.count * 512u);
      ios.push_back(std::move(io));
    }
    const unsigned pulled = 1;
    pullWhileRunning(rig.m, ios, pulled, s.members);
    for (Io& io : ios) {
      ASSERT_EQ(io.request->srb.SrbStatus, SRB_STATUS_SUCCESS)
          << (io.write ? "write " : "read ") << io.lba << "+" << io.count << ", sense " << int(io.request->sense[2]) << "/"
          << int(io.request->sense[12]);
      if (io.write) model.put(io.lba, io.data);
      else EXPECT_TRUE(model.holds(io.lba, io.request->data)) << "read " << io.lba;
    }
    rig.m.h().passes(2);
    EXPECT_TRUE(rig.array().flags & kAryDegraded);
    mixedWrites(rig, model, rng, 12);
    readsBackEqual(rig.m, model, rig.capacity, 64);
    rig.m.stop();
    imagesHoldTheModel(rig, model, int(pulled));
    sim::raid::BlockReading kept = blockOn(rig.m, 0);
    ASSERT_TRUE(kept.member());
    ASSERT_EQ(kept.members.size(), s.members);
    EXPECT_NE(kept.members[pulled].state & 0x02, 0x02) << "the pulled member is out of service on the survivors' blocks";
  }
}

// A sector of one member that no longer reads: a read over it is rebuilt
// from the others and the rebuilt sectors are written back to that member;
// a reconstruct-write and a read-modify-write whose old data lies there
// rebuild it instead of failing. The parity stays whole throughout.
TEST(ParityEndToEnd, AnUnreadableSectorIsRebuilt) {
  enum class Over { Read, ReconstructWrite, ReadModifyWrite, OldParity };
  struct Case {
    const char* name;
    Shape shape;
    Over over;
  };
  const Case cases[] = {
      {"a read", {kModeRotatingParity, 4, 16}, Over::Read},
      {"a reconstruct-write's old data", {kModeRotatingParity, 4, 16}, Over::ReconstructWrite},
      {"a read-modify-write's old data", {kModeParity, 5, 16}, Over::ReadModifyWrite},
      {"a read-modify-write's old parity", {kModeRotatingParity, 5, 16}, Over::OldParity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ParityRig rig(c.shape);
    Model model(rig.capacity);
    std::mt19937 rng(int(c.over) + 3);
    fill(rig, model, rng, std::min<ULONG>(rig.capacity, 8 * rig.rowData()));
    // Row 2, column 1, sector 5 of its block: array sector 2 x row + 16 + 5.
    const ULONG row = rig.rowData(), x = 2 * row + 16 + 5;
    MemberSector at = locate(LayoutShape{c.shape.mode, c.shape.members, c.shape.block, {}}, x);
    unsigned bad = at.member;
    ULONG badSector = at.sector;
    if (c.over == Over::OldParity) {
      bad = parityMember(LayoutShape{c.shape.mode, c.shape.members, c.shape.block, {}}, x);
      badSector = 2 * c.shape.block + 5;
    }
    rig.m.disk(bad)->faults.mediumErrors.push_back({badSector, 1});
    std::size_t commandsBefore = rig.m.disk(bad)->commands().size();
    switch (c.over) {
      case Over::Read: {
        auto r = rig.m.run(0, read10(x - 3, 10), 10 * 512, false);
        ASSERT_EQ(r->srb.SrbStatus, SRB_STATUS_SUCCESS);
        EXPECT_TRUE(model.holds(x - 3, r->data));
        break;
      }
      case Over::ReconstructWrite:
        // Column 0 of row 2: the write reads column 1's old data.
        writeAndModel(rig.m, model, 2 * row + 2, randomBytes(rng, 6 * 512));
        break;
      case Over::ReadModifyWrite:
        writeAndModel(rig.m, model, x - 1, randomBytes(rng, 4 * 512));
        break;
      case Over::OldParity:
        writeAndModel(rig.m, model, x - 2, randomBytes(rng, 3 * 512));
        break;
    }
    // The member that failed was written over the sector (written back, or
    // given the rebuilt old data along with the new).
    bool rewritten = false;
    const auto& commands = rig.m.disk(bad)->commands();
    for (std::size_t i = commandsBefore; i < commands.size(); ++i) {
      const sim::raid::DiskCommand& k = commands[i];
      bool write = k.code == 0xCA || k.code == 0x35 || k.code == 0x30;
      rewritten = rewritten || (write && k.lba <= badSector && badSector < k.lba + k.count);
    }
    EXPECT_TRUE(rewritten) << "the sector on member " << bad << " was written";
    readsBackEqual(rig.m, model, std::min<ULONG>(rig.capacity, 10 * row), 25);
    rig.m.stop();
    imagesHoldTheModel(rig, model);
  }
}

// A second member lost while one is missing takes the array offline: every
// request then ends not ready, and nothing on the disks changes.
TEST(ParityEndToEnd, ASecondMissingMemberTakesTheArrayOffline) {
  for (const Shape& s : {Shape{kModeParity, 3, 16}, Shape{kModeRotatingParity, 4, 8}}) {
    SCOPED_TRACE(nameOf(s));
    ParityRig rig(s);
    Model model(rig.capacity);
    std::mt19937 rng(s.members + 50);
    mixedWrites(rig, model, rng, 10);
    for (unsigned gone : {0u, s.members - 1}) loseMember(rig, model, rng, gone);
    EXPECT_FALSE(rig.array().flags & (kAryAccessible | kAryReady)) << "offline";
    std::vector<std::vector<UCHAR>> before;
    for (unsigned k = 0; k < s.members; ++k) before.push_back(rig.m.read(k, 0, reservedLba(kDisk)));
    auto data = randomBytes(rng, 16 * 512);
    for (bool write : {true, false}) {
      auto r = rig.m.run(0, write ? write10(100, 16) : read10(100, 16), 16 * 512, write, write ? data : std::vector<UCHAR>{});
      EXPECT_EQ(r->srb.SrbStatus, 0x84) << (write ? "write" : "read");
      EXPECT_EQ(r->sense[2], 2) << "not ready";
      EXPECT_EQ(r->sense[12], 0x04);
    }
    rig.m.stop();
    for (unsigned k = 0; k < s.members; ++k)
      EXPECT_TRUE(rig.m.read(k, 0, reservedLba(kDisk)) == before[k]) << "member " << k << "'s data are as they were";
  }
}

// A write that straddles the watermark of a paused rebuild: the lock lowers
// the disk's watermark and the array's to the write's first row, so the
// write runs without the member being rebuilt, whose old data above the
// watermark (not rebuilt yet) it never reads. The array reads back, and the
// member's rows from the lowered watermark on, rebuilt from the others (as
// the resumed rebuild will), hold what they should.
TEST(ParityEndToEnd, AWriteStraddlingAPausedRebuildLowersItsWatermarks) {
  Shape s{kModeRotatingParity, 4, 16};
  ParityRig rig(s);
  Model model(rig.capacity);
  std::mt19937 rng(77);
  fill(rig, model, rng, 20 * rig.rowData());
  constexpr unsigned kTarget = 3;
  const ULONG W = 11 * 16;  // member 3 is rebuilt up to row 11
  // What it holds from there on is not its data yet.
  rig.m.shutdown();
  rig.m.write(kTarget, W, randomBytes(rng, 19 * 16 * 512));
  rig.m.start();
  Engine& e = rig.m.e();
  ARY_DEF& d = rig.array();
  UCHAR disk = d.members[kTarget].disk;
  d.members[kTarget].state = kMemberRebuilding;
  editTables(e).blkDisk[disk].state = kMemberRebuilding;
  editTables(e).blkDisk[disk].watermark = W;
  d.flags |= kAryDegraded;
  d.watermark = wReverseStripe(e, &d, disk, W);
  ENGINE_EVENT paused{};
  paused.flags = kEventInUse | 0x04;  // stopped, still registered
  paused.type = kEventRebuild;
  paused.array = 0;
  paused.member = kTarget;
  paused.disk = disk;
  editChores(e).p_evMaintenanceEvent[0] = &paused;
  // Row 10 whole and the first 20 sectors of row 11, whose column 2 (member
  // 3) the write leaves as it was.
  writeAndModel(rig.m, model, 10 * rig.rowData(), randomBytes(rng, (48 + 20) * 512));
  EXPECT_EQ(e.tables.blkDisk[disk].watermark, 10u * 16);
  EXPECT_EQ(d.watermark, wReverseStripe(e, &d, disk, 10 * 16));
  readsBackEqual(rig.m, model, 20 * rig.rowData(), 48);
  editChores(e).p_evMaintenanceEvent[0] = nullptr;
  rig.m.stop();
  // Below the watermark member 3 is valid: those rows are whole as they
  // stand. Above it, member 3 rebuilt from the others gives the array.
  OracleRun below = oracle(rig, {}, 10);
  EXPECT_EQ(below.code, 0) << below.output;
  imagesHoldTheModel(rig, model, int(kTarget));
}

// Read-modify-writes over data written before: writes of up to two blocks
// from any offset, so that a written block's head or tail keeps old bytes
// that are not zero, on arrays wide enough for the method. Every row's
// parity and the data stay right.
TEST(ParityEndToEnd, ReadModifyWritesOverWrittenDataKeepEveryRowsParity) {
  const Shape shapes[] = {{kModeParity, 5, 8}, {kModeRotatingParity, 5, 16}, {kModeRotatingParity, 6, 8}};
  for (const Shape& s : shapes) {
    SCOPED_TRACE(nameOf(s));
    ParityRig rig(s);
    Model model(rig.capacity);
    std::mt19937 rng(s.members * 100 + s.block);
    const ULONG region = 24 * rig.rowData();
    fill(rig, model, rng, region);
    for (unsigned i = 0; i < 60; ++i) {
      ULONG count = 2 + rng() % (2 * s.block - 1);
      ULONG lba = ULONG(rng() % (region - count));
      writeAndModel(rig.m, model, lba, randomBytes(rng, count * 512));
    }
    readsBackEqual(rig.m, model, region, 128);
    rig.m.stop();
    OracleRun rows = oracle(rig, {}, 24);
    EXPECT_EQ(rows.code, 0) << rows.output;
  }
}

// The largest passes, over eight members in blocks of four, with request
// buffers in pages that are not adjacent: every PRD list fits its room.
TEST(ParityEndToEnd, TheLargestPassesFitTheirLists) {
  Shape s{kModeRotatingParity, 8, 4};
  ParityRig rig(s);
  rig.scatterBuffers();
  Model model(rig.capacity);
  std::mt19937 rng(8);
  for (unsigned i = 0; i < 24; ++i) {
    ULONG count = 100 + rng() % 29;
    ULONG lba = ULONG(rng() % (rig.capacity - count));
    writeAndModel(rig.m, model, lba, randomBytes(rng, count * 512));
  }
  loseMember(rig, model, rng, 5);
  ASSERT_TRUE(rig.array().flags & kAryDegraded);
  for (unsigned i = 0; i < 12; ++i) {
    ULONG count = 100 + rng() % 29;
    ULONG lba = ULONG(rng() % (rig.capacity - count));
    writeAndModel(rig.m, model, lba, randomBytes(rng, count * 512));
  }
  readsBackEqual(rig.m, model, rig.capacity, 128);
  rig.m.stop();
  imagesHoldTheModel(rig, model, 5);
}

// Requests of 128 sectors over page-aligned buffers whose pages are not
// adjacent, on three members in blocks of four: the pass cut (eight rows,
// 64 sectors) ends where a page of the caller's buffer ends, and the second
// pass goes on at the next page.
TEST(ParityEndToEnd, APassCutWhereAPageEndsGoesOnAtTheNextPage) {
  Shape s{kModeParity, 3, 4};
  ParityRig rig(s);
  rig.scatterBuffers();
  constexpr std::size_t kPage = 4096, kBytes = 128 * 512;
  std::vector<UCHAR> room(kBytes + kPage);
  auto* aligned = reinterpret_cast<UCHAR*>((reinterpret_cast<std::uintptr_t>(room.data()) + kPage - 1) / kPage * kPage);
  std::span<UCHAR> pages(aligned, kBytes);
  auto onPages = [&](const std::vector<UCHAR>& cdb, bool write) {
    auto r = mediaRequest(0, cdb, ULONG(kBytes), write);
    r->referTo(pages);
    rig.m.h().run(*r);
    return r->srb.SrbStatus;
  };
  Model model(rig.capacity);
  std::mt19937 rng(64);
  for (ULONG lba : {0ul, 128ul, 64ul, 800ul}) {
    std::vector<UCHAR> data = randomBytes(rng, kBytes);
    std::copy(data.begin(), data.end(), pages.begin());
    ASSERT_EQ(onPages(write10(lba, 128), true), SRB_STATUS_SUCCESS) << "write " << lba;
    model.put(lba, data);
  }
  for (ULONG lba = 0; lba < 1024; lba += 128) {
    std::fill(pages.begin(), pages.end(), 0xEE);
    ASSERT_EQ(onPages(read10(lba, 128), false), SRB_STATUS_SUCCESS) << "read " << lba;
    ASSERT_TRUE(model.holds(lba, std::vector<UCHAR>(pages.begin(), pages.end()))) << "read " << lba;
  }
  rig.m.stop();
  imagesHoldTheModel(rig, model);
}

}  // namespace

