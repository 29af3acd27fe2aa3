// Writes the seed inputs of the RAID fuzz targets: for raid_config, the
// blocks of every layout the simulator's array tool makes (through the test
// rigs' block writer) with I/O, configuration writes and restarts; for
// raid_scsi, the commands the driver serves on each machine.
//
//   raid_fuzz_seeds FOLDER   (FOLDER/raid_config/corpus, FOLDER/raid_scsi/corpus)
//
// The seeds are in the repository; run this again after a change of an
// input layout, and keep the reproducers in the corpus folders apart.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/common/raid_inputs.h"
#include "raiddriver/testing/array_blocks.h"

using namespace sdfuzz::raid_input;
using kalvport::testing::BlockArray;
using kalvport::testing::memberBlock;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<UCHAR>;

void append(Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); }

void save(const fs::path& folder, const std::string& name, const Bytes& bytes) {
  fs::create_directories(folder);
  std::ofstream(folder / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// ---- raid_config ----

unsigned sizeClass(ULONG sectors) {
  for (unsigned k = 0; k < 8; ++k)
    if (kSizes[k] == sectors) return k;
  throw std::invalid_argument("no size class of " + std::to_string(sectors) + " sectors");
}

// A disk's part: its size class, its flags and the given bytes of its
// block, XORed with the previous disk's block when that one is given.
Bytes diskPart(ULONG sectors, const Bytes& block, UCHAR flags, const Bytes& previous) {
  bool delta = !block.empty() && !previous.empty();
  Bytes out{UCHAR(sizeClass(sectors)), block.empty() ? UCHAR(0) : UCHAR(flags | (delta ? kDelta : 0))};
  Bytes b = block.empty() ? Bytes(2048) : block;
  if (delta)
    for (std::size_t i = 0; i < b.size(); ++i) b[i] ^= previous[i];
  append(out, Bytes(b.begin(), b.begin() + kIdentityBytes));
  append(out, Bytes(b.begin() + kRecordAt, b.begin() + kRecordAt + kRecordBytes));
  append(out, Bytes(b.begin() + kChecksumAt, b.end()));
  return out;
}

struct ConfigSeed {
  std::string name;
  bool chip = false;
  bool paired = false;
  std::vector<ULONG> disks;          // sizes, in disk order
  std::vector<Bytes> blocks;         // per disk (empty: blank)
  std::vector<UCHAR> flags;          // per disk (empty: sealed blocks)
  bool twoControllers = false;
  Bytes ops;
  bool delta = true;  // copies given as their difference from the previous disk's block
};

// The target of the first array the blocks define (its index, as the
// operations address it).
UCHAR firstTarget(const std::vector<Bytes>& blocks) {
  for (const Bytes& b : blocks)
    if (!b.empty()) return UCHAR(b[kRecordAt + 28 + 7] & 7);
  return 0;
}

Bytes media(Op op, UCHAR target, Where where, unsigned at, UCHAR count) {
  return {UCHAR(op), target, UCHAR(where), UCHAR(at), UCHAR(at >> 8), count};
}

// Writes inside and at the end, one past it, reads back, a configuration
// write and a restart, then the reads again.
Bytes ioAndRestart(UCHAR target) {
  Bytes ops;
  append(ops, media(kWrite, target, kInside, 0, 8));
  append(ops, media(kWrite, target, kNearEnd, 2, 16));
  append(ops, media(kWrite, target, kNearEnd, 3, 16));
  append(ops, media(kRead, target, kInside, 0, 8));
  append(ops, media(kRead, target, kNearEnd, 2, 16));
  append(ops, media(kRead, target, kPastEnd, 1, 1));
  append(ops, media(kVerify, target, kInside, 100, 32));
  append(ops, media(kRead, target, kHigh, 0, 2));
  ops.push_back(kSave);
  ops.push_back(kRestart);
  append(ops, media(kRead, target, kInside, 0, 8));
  append(ops, media(kWrite, target, kInside, 300, 128));
  ops.push_back(kPasses);
  ops.push_back(1);
  return ops;
}

BlockArray arrayOn(UCHAR index, UCHAR mode, USHORT block, const std::vector<ULONG>& sizes, bool paired,
                   unsigned first = 0) {
  BlockArray a;
  a.index = index;
  a.mode = mode;
  a.blockSize = block;
  a.serialTag = UCHAR(0x60 + index);
  for (unsigned k = 0; k < sizes.size(); ++k) {
    unsigned d = first + k;
    a.members.push_back({UCHAR(paired ? d / 2 : d), UCHAR(paired ? d % 2 : 0), sizes[k]});
  }
  return a;
}

void configSeeds(const fs::path& folder) {
  const ULONG c3 = kSizes[0], c4 = kSizes[1], odd1 = kSizes[2], odd2 = kSizes[3], c6 = kSizes[7];
  std::vector<ConfigSeed> seeds;
  auto one = [&](std::string name, bool chip, bool paired, const BlockArray& a, std::vector<ULONG> sizes) {
    ConfigSeed s{std::move(name), chip, paired, sizes, {}, {}, false, {}};
    for (unsigned k = 0; k < sizes.size(); ++k) s.blocks.push_back(k < a.members.size() ? memberBlock(a, k) : Bytes{});
    seeds.push_back(s);
  };
  one("stripe-of-two", false, false, arrayOn(0, 0, 16, {c3, c3}, false), {c3, c3});
  seeds.back().delta = false;
  one("stripe-of-two-chip", true, false, arrayOn(0, 0, 16, {c3, c3}, false), {c3, c3});
  one("stripe-of-one", true, false, arrayOn(0, 0, 128, {c4}, false), {c4});
  one("stripe-of-four-blocks-of-4", true, false, arrayOn(0, 0, 4, {c3, c3, c3, c3}, false), {c3, c3, c3, c3});
  one("mirror-of-two", false, false, arrayOn(0, 1, 128, {c3, c3}, false), {c3, c3});
  seeds.back().delta = false;
  one("mirrored-stripe-of-four-chip", true, false, arrayOn(0, 1, 8, {c3, c3, c3, c3}, false), {c3, c3, c3, c3});
  one("span-of-three-odd-sizes", false, false, arrayOn(0, 8, 128, {odd1, c3, odd2}, false), {odd1, c3, odd2});
  one("stripe-of-three-paired-chip", true, true, arrayOn(1, 0, 32, {c3, c3, c3}, true), {c3, c3, c3, c6});
  one("stripe-of-eight-paired", false, true, arrayOn(0, 0, 4, std::vector<ULONG>(8, c3), true),
      std::vector<ULONG>(8, c3));
  {
    // A mirror whose copy is blank: it comes up degraded.
    BlockArray a = arrayOn(0, 1, 128, {c3, c3}, false);
    ConfigSeed s{"mirror-copy-missing", true, false, {c3, c3}, {memberBlock(a, 0), {}}, {}, false, {}};
    seeds.push_back(s);
  }
  {
    // Two copies of a mirror of different generations.
    BlockArray a = arrayOn(0, 1, 128, {c3, c3}, false);
    a.generation = 7;
    Bytes newer = memberBlock(a, 0);
    a.generation = 5;
    ConfigSeed s{"mirror-generations-7-and-5", false, false, {c3, c3}, {newer, memberBlock(a, 1)}, {}, false, {}};
    seeds.push_back(s);
  }
  {
    // Two arrays and a free disk on one adapter.
    BlockArray stripe = arrayOn(0, 0, 128, {c3}, false);
    BlockArray mirror = arrayOn(1, 1, 64, {c3, c3}, false, 1);
    ConfigSeed s{"stripe-and-mirror-chip", true, false, {c3, c3, c3, c4},
                 {memberBlock(stripe, 0), memberBlock(mirror, 0), memberBlock(mirror, 1), {}}, {}, false, {}};
    seeds.push_back(s);
  }
  {
    // A block whose checksum is wrong, and one of a disk too small for it.
    BlockArray a = arrayOn(0, 0, 16, {c3, c3}, false);
    ConfigSeed s{"wrong-checksum-and-no-room", false, false, {c3, c3, kSizes[6]},
                 {memberBlock(a, 0), memberBlock(a, 1), memberBlock(a, 1)}, {kHasBlock | kSealed, kHasBlock, kHasBlock | kSealed}, false, {}};
    s.blocks[1][2044] ^= 1;
    seeds.push_back(s);
  }
  {
    // A parity definition of two members, its capacity what they would
    // hold: no layout the engine maps, so both disks come up free.
    BlockArray a = arrayOn(0, 2, 16, {c3, c3, c3}, false);
    ConfigSeed s{"parity-of-two-members", true, false, {c3, c3}, {memberBlock(a, 0), memberBlock(a, 1)}, {}, false, {}};
    for (Bytes& b : s.blocks) {
      UCHAR* lun = b.data() + kRecordAt + 28;
      lun[4] = 2;
      lun[6] = 2;
      ULONG capacity = ULONG(lun[8]) | ULONG(lun[9]) << 8 | ULONG(lun[10]) << 16 | ULONG(lun[11]) << 24;
      capacity /= 2;
      for (unsigned i = 0; i < 4; ++i) lun[8 + i] = UCHAR(capacity >> (8 * i));
    }
    seeds.push_back(s);
  }
  seeds.push_back({"blank-disks", false, false, {c3, kSizes[5]}, {{}, {}}, {}, false, {}});
  for (ConfigSeed& s : seeds) s.ops = ioAndRestart(firstTarget(s.blocks));
  {
    // Two controllers, two arrays on each: disk k on controller k % 2 as its
    // (k / 2)-th, on channel controller x 4 + k / 2.
    auto on = [](unsigned adapter, std::vector<unsigned> ports, UCHAR index, UCHAR mode, ULONG size) {
      BlockArray a;
      a.index = index;
      a.mode = mode;
      a.blockSize = 32;
      a.serialTag = UCHAR(0x70 + index);
      for (unsigned p : ports) a.members.push_back({UCHAR(adapter * 4 + p), 0, size});
      return a;
    };
    BlockArray stripe = on(0, {0, 1}, 0, 0, c3), single = on(0, {2}, 1, 0, c4);
    BlockArray mirror = on(1, {0, 1}, 4, 1, c3), other = on(1, {2}, 5, 0, c4);
    ConfigSeed s{"two-controllers-two-arrays-each", false, false, {c3, c3, c3, c3, c4, c4},
                 {memberBlock(stripe, 0), memberBlock(mirror, 0), memberBlock(stripe, 1), memberBlock(mirror, 1),
                  memberBlock(single, 0), memberBlock(other, 0)},
                 {}, true, {}};
    for (UCHAR slot : {0, 1, 4, 5}) append(s.ops, media(kWrite, slot, kInside, 40, 24));
    s.ops.push_back(kRestart);
    for (UCHAR slot : {0, 1, 4, 5}) append(s.ops, media(kRead, slot, kInside, 40, 24));
    append(s.ops, media(kWrite, 4, kNearEnd, 2, 8));
    seeds.push_back(s);
  }
  for (const ConfigSeed& s : seeds) {
    unsigned n = unsigned(s.disks.size());
    Bytes input{UCHAR((s.chip ? kChip : 0) | (n - 1) << 1 | (s.paired ? kPaired : 0) |
                      (s.twoControllers ? kTwoControllers : 0))};
    for (unsigned k = 0; k < n; ++k) {
      UCHAR flags = s.flags.empty() ? UCHAR(kHasBlock | kSealed) : s.flags[k];
      const Bytes none;
      append(input, diskPart(s.disks[k], s.blocks[k], flags, s.delta && k ? s.blocks[k - 1] : none));
    }
    append(input, s.ops);
    save(folder, s.name, input);
  }
}

// ---- raid_scsi ----

struct Request {
  UCHAR target = 0;
  UCHAR lun = 0;
  Direction direction = kIn;
  Function function = kExecute;
  Bytes cdb;
  unsigned buffer = 0;
  Bytes data;  // the buffer's first bytes
  bool together = false;
};

Bytes encode(const Request& r) {
  Bytes out{UCHAR(r.target | r.lun << 3 | (r.together ? kTogether : 0)),
            UCHAR(r.direction | r.function << 2 | (r.buffer > 0xFFFF ? kLargeBuffer : 0)), UCHAR(r.cdb.size() - 1),
            UCHAR(r.buffer), UCHAR(r.buffer >> 8)};
  append(out, r.cdb);
  out.push_back(UCHAR(r.data.size()));
  append(out, r.data);
  return out;
}

Request in(UCHAR target, Bytes cdb, unsigned buffer) { return {target, 0, kIn, kExecute, std::move(cdb), buffer, {}, false}; }
Request out(UCHAR target, Bytes cdb, unsigned buffer, Bytes data = {}) {
  return {target, 0, kOut, kExecute, std::move(cdb), buffer, std::move(data), false};
}
Bytes rw10(UCHAR op, ULONG lba, USHORT count) {
  return {op, 0, UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8), UCHAR(lba), 0, UCHAR(count >> 8), UCHAR(count), 0};
}

// What every machine gets: the identity and capacity questions, the mode
// pages, the vendor requests, the unit commands.
std::vector<Request> questions(UCHAR target) {
  return {
      in(target, {0x12, 0, 0, 0, 96, 0}, 96),
      in(target, {0x12, 1, 0xC0, 0, 255, 0}, 255),
      in(target, {0x00, 0, 0, 0, 0, 0}, 0),
      in(target, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8),
      in(target, {0x03, 0, 0, 0, 18, 0}, 18),
      in(target, {0x1A, 0, 0x3F, 0, 252, 0}, 252),
      in(target, {0x1A, 0, 0x21, 0, 252, 0}, 252),
      in(target, {0x5A, 0, 0x22, 0, 0, 0, 0, 0, 64, 0}, 64),
      in(target, {0x5A, 0, 0x23, 0, 0, 0, 0, 0, 64, 0}, 64),
      in(target, {0xE0, 0x00, 0, 0, 0, 0, 0, 0x01, 0xC4, 0}, 452),
      in(target, {0xE0, 0x02, 0, 0, 0, 0, 0, 0, 1, 0}, 512),
      in(target, {0xE1, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, 1),
      out(target, {0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0),
      in(target, {0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0),
      in(target, {0x1B, 0, 0, 0, 0, 0}, 0),
      in(target, {0x1B, 0, 0, 0, 1, 0}, 0),
  };
}

// Media commands: writes and reads, six- and ten-byte, at the start and at
// the end of a capacity, one past it, VERIFY, WRITE AND VERIFY, SEEK, and
// requests sent together.
std::vector<Request> io(UCHAR target, ULONG capacity) {
  std::vector<Request> r = {
      out(target, rw10(0x2A, 0, 8), 8 * 512, {0x11, 0x22, 0x33}),
      in(target, rw10(0x28, 0, 8), 8 * 512),
      out(target, rw10(0x2A, capacity - 4, 4), 4 * 512),
      in(target, rw10(0x28, capacity - 4, 4), 4 * 512),
      in(target, rw10(0x28, capacity, 1), 512),
      out(target, {0x0A, 0, 0, 16, 2, 0}, 1024),
      in(target, {0x08, 0, 0, 16, 2, 0}, 1024),
      in(target, rw10(0x2F, 0, 64), 0),
      out(target, rw10(0x2E, 40, 2), 1024),
      in(target, rw10(0x2B, 100, 0), 0),
      out(target, {0x15, 0x10, 0, 0, 12, 0}, 12, {0, 0, 0, 0, 0x21, 6, 'u', 's', 'e', 'r', 0, 0}),
  };
  Request a = out(target, rw10(0x2A, 64, 32), 32 * 512);
  a.together = true;
  Request b = in(target, rw10(0x28, 72, 8), 8 * 512);
  b.together = true;
  Request c = out(target, rw10(0x2A, 200, 16), 16 * 512);
  r.push_back(a);
  r.push_back(b);
  r.push_back(c);
  Request d = out(target, rw10(0x2A, 300, 128), 128 * 512);
  d.together = true;
  Request reset{target, 0, kNoData, kResetBus, {0}, 0, {}, false};
  r.push_back(d);
  r.push_back(reset);
  r.push_back(in(target, rw10(0x28, 300, 128), 128 * 512));
  return r;
}

void scsiSeeds(const fs::path& folder) {
  struct Seed {
    std::string name;
    bool chip;
    unsigned machine;
  };
  const Seed seeds[] = {
      {"no-disks", false, 0},
      {"pseudo-device-chip", true, 1},
      {"stripe-of-two", false, 2},
      {"mirror-of-two-chip", true, 3},
      {"span-of-three", false, 4},
      {"mirrored-stripe-of-four-chip", true, 5},
      {"two-arrays", false, 6},
      {"paired-channels-chip", true, 7},
  };
  for (const Seed& s : seeds) {
    const ScsiMachine& m = scsiMachines().at(s.machine);
    UCHAR target = m.arrays.empty() ? 0 : UCHAR(m.arrays.back().index & 3);
    Bytes input{UCHAR((s.chip ? 1 : 0) | s.machine << 1)};
    std::vector<Request> all = questions(target);
    if (!m.arrays.empty()) {
      auto more = io(target, kalvport::testing::fullCapacity(m.arrays.back()));
      all.insert(all.end(), more.begin(), more.end());
    }
    // A direct write to a disk: the disk of the last array's first member.
    UCHAR channel = m.disks.empty() ? 0 : m.disks.front().channel;
    all.push_back(out(target, {0xE0, 0x03, 0, 0, 0, 9, channel, 0, 1, 0}, 512, {0xAB}));
    all.push_back({target, 0, kNoData, kFlush, {0}, 0, {}, false});
    all.push_back({target, 0, kNoData, kShutdown, {0}, 0, {}, false});
    for (const Request& r : all) append(input, encode(r));
    save(folder, s.name, input);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: raid_fuzz_seeds FOLDER (the fuzz/ folder of the source tree)\n");
    return 2;
  }
  fs::path root = argv[1];
  configSeeds(root / "raid_config" / "corpus");
  scsiSeeds(root / "raid_scsi" / "corpus");
  return 0;
}
