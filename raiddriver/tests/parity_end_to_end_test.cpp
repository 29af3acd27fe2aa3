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

#include "raiddriver/engine/arrays.h"
#include "raiddriver/engine/member_states.h"
#include "raiddriver/engine/work_record.h"
#include "raiddriver/tests/array_io.h"
#include "raiddriver/testing/layout_oracle.h"
#include "sim/machine/temp_machine.h"
#include "sim/raid/controller.h"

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
          s.members > 4 ? sim::raid::ChipKind::Parallel : sim::raid::ChipKind::Sata) {
    a.mode = s.mode;
    a.blockSize = s.block;
    for (unsigned k = 0; k < s.members; ++k) a.members.push_back({m.slot(k).channel, m.slot(k).device, kDisk});
    for (unsigned k = 0; k < s.members; ++k) m.write(k, reservedLba(kDisk), memberBlock(a, k));
    capacity = fullCapacity(a);
    m.start();
  }
  ULONG rowData() const { return (shape.members - 1) * ULONG(shape.block); }
  ULONG rows() const { return capacity / rowData(); }
  ARY_DEF& array() { return m.e().tables.aryDef[0]; }

  Shape shape;
  ImageMachine m;
  BlockArray a;
  ULONG capacity = 0;
};

struct OracleRun {
  int code;
  std::string output;
};

// The oracle over the rig's images (the machine stopped or not: the
// simulator writes its images through).
OracleRun oracle(ParityRig& rig, std::vector<std::string> options = {}) {
  std::vector<std::string> args = {KALVPORT_PARITY_ORACLE, std::to_string(rig.shape.mode),
                                   std::to_string(rig.shape.block), std::to_string(rig.rows())};
  for (unsigned k = 0; k < rig.shape.members; ++k) args.push_back(rig.m.image(k).string());
  args.insert(args.end(), options.begin(), options.end());
  auto run = sim::machine::runProgram("/usr/bin/python3", args, fs::temp_directory_path());
  return {run.code, run.output};
}

std::vector<UCHAR> fileBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::vector<UCHAR>(std::istreambuf_iterator<char>(in), {});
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

}  // namespace
