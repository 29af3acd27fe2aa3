// The RAID driver's configuration blocks: any bytes in the blocks on the
// member disks of a small machine, through the start read, then I/O on the
// arrays that came up, configuration writes and restarts on the same disks;
// on the test controller or on the driver's own controller layer over the
// simulated chip.
//
// Input (binary):
//   byte 0     bit 0 the backend (0 the test controller, 1 the chip); bits
//              1-3 the disks, less one (1-8); bit 4 two disks a channel
//              (always with more than four on one controller); bit 5 two
//              controllers (on the test controller only): disk k on
//              controller k%2 as its (k/2)-th, else on the one as its k-th;
//              a controller's j-th disk on its channel j/2, device j%2 when
//              two share a channel, else on its channel j
//   per disk   a byte: its size (bits 0-2, one of kSizes); a byte: bit 0 it
//              carries a block, bit 1 the block's checksum is made right,
//              bit 2 the bytes that follow are XORed with the previous
//              disk's block; the block's bytes 0-43 (identity), 512-731
//              (the record) and 2044-2047 (the checksum, when not made
//              right); every other byte of the block holds the filler. The
//              block lies at the disk's reserved-sector LBA (at 0 on a disk
//              without one).
//   then       operations to the input's end (48 at most, two restarts at
//              most), each a byte (its kind in bits 0-2) and its operands:
//                0 WRITE(10), 1 READ(10), 5 VERIFY(10): target (bits 0-1,
//                  bit 2 the second controller's), where, 2 bytes at,
//                  count (0-128); where 0: at inside the capacity, 1: the
//                  count's end near the capacity's end, 2: past it by at,
//                  3: at below 2^32
//                2 a configuration write (E0 01) on each controller; 3 the
//                  same and a restart; 4 timer passes (a byte, 1-4)
//
// Properties:
// - every request completes exactly once, with a final status; once the
//   machine settles every pool element and controller resource is back;
// - READ CAPACITY answers for exactly the arrays that are ready, with their
//   capacity; no media command past an array's end, or to a target with no
//   ready array, succeeds; one inside a ready stripe, mirror or span does
//   (the disks never fail here);
// - what a write put there reads back; a sector never written reads zeros
//   (the disks are blank under any array's data, so a read that maps onto
//   a configuration block or another disk's sectors shows);
// - a configuration write succeeds; after it and a restart every array that
//   was ready is ready again at its target, with its capacity, serial and
//   mode, and holds what was written to it;
// - on the disks (at every stop): nothing past the reserved area is
//   written, nor a disk without a place for a block, nor the data sectors of
//   a disk that never served a ready array; a healthy mirror's halves hold
//   the same sectors.
#include <algorithm>

#include "fuzz/common/check.h"
#include "fuzz/common/raid_inputs.h"
#include "fuzz/common/raid_machine.h"
#include "raiddriver/engine/base/array_tables.h"
#include "raiddriver/engine/configuration/config_block.h"
#include "raiddriver/testing/array_blocks.h"
#include "sim/raid/array_block.h"

using namespace sdfuzz;
using namespace sdfuzz::raid_input;
using kalvport::testing::reservedLba;

namespace {

// A disk's block from the input: its given bytes, or those bytes XORed
// with the previous disk's block (so that a copy that differs in a few
// bytes is a few bytes of input).
std::vector<UCHAR> blockOf(InputBytes& in, UCHAR flags, const std::vector<UCHAR>& previous) {
  sim::raid::ArrayBlock b;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = UCHAR((2048 - i) & 0xFF);
  bool delta = (flags & kDelta) && !previous.empty();
  auto take = [&](std::size_t at, std::size_t n) {
    std::vector<UCHAR> given = in.bytes(n);
    given.resize(n);
    for (std::size_t i = 0; i < n; ++i) b[at + i] = delta ? UCHAR(given[i] ^ previous[at + i]) : given[i];
  };
  take(0, kIdentityBytes);
  take(kRecordAt, kRecordBytes);
  take(kChecksumAt, 4);
  if (flags & kSealed) kalvport::writeLe32(b.data() + kChecksumAt, sim::raid::blockChecksum(b));
  return {b.begin(), b.end()};
}

// The name of an array slot (adapter x 4 + target) in messages.
std::string targetName(unsigned slot) {
  return "target " + std::to_string(slot % 4) + (slot >= 4 ? " of the second controller" : "");
}

// A healthy mirror's halves as the engine's table gives them: the disks
// of each data member and its copy, and the member sectors they use.
struct MirrorHalves {
  unsigned slot;
  std::vector<std::pair<unsigned, unsigned>> pairs;
  ULONG sectors;
};

class Run {
 public:
  Run(RaidMachine& m, unsigned controllers, std::vector<std::vector<UCHAR>> put)
      : m_(m), slots_(controllers * 4), put_(std::move(put)), everMember_(put_.size()) {}

  void started() {
    served_ = servedArrays(m_.e());
    noteMembers();
    for (unsigned t = 0; t < slots_; ++t) {
      std::string who = targetName(t);
      trace(who + ": " + (served_[t] ? "ready, " + hexText(served_[t]->capacity) + " sectors" : "no array"));
      auto r = m_.command(UCHAR(t % 4), {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8, false, {}, "READ CAPACITY of " + who, t / 4);
      FUZZ_CHECK(succeeded(*r) == served_[t].has_value(),
                 "READ CAPACITY of " + who + (succeeded(*r) ? " succeeded" : " failed") +
                     (served_[t] ? ", its array is ready" : ", no array is ready there"));
      if (!served_[t]) continue;
      ULONG last = ULONG(r->data[0]) << 24 | ULONG(r->data[1]) << 16 | ULONG(r->data[2]) << 8 | r->data[3];
      FUZZ_CHECK(last + 1 == served_[t]->capacity, "READ CAPACITY of " + who + " gives " + hexText(last + 1) +
                                                      " sectors, the array holds " + hexText(served_[t]->capacity));
    }
  }

  void finish() {
    m_.settle("at the end");
    stop("at the end");
  }

  void media(UCHAR op, InputBytes& in) {
    UCHAR address = in.byte(), where = in.byte() & 3;
    unsigned t = (address & 7) % slots_;
    ULONG at = in.word();
    ULONG count = in.byte() % 129;
    ULONG capacity = served_[t] ? served_[t]->capacity : 0;
    ULONG lba = where == kInside    ? (capacity ? at % capacity : at)
                : where == kNearEnd ? capacity - count + (at % 5) - 2
                : where == kPastEnd ? capacity + at
                                    : 0xFFFFFFFFu - at;
    bool write = op == kWrite, verify = op == kVerify;
    std::string what = std::string(write ? "WRITE" : verify ? "VERIFY" : "READ") + " of " + targetName(t) + " at " +
                       hexText(lba) + ", " + std::to_string(count) + " sectors";
    std::vector<UCHAR> cdb = write ? kalvport::testing::write10(lba, USHORT(count))
                                   : kalvport::testing::read10(lba, USHORT(count));
    if (verify) cdb[0] = 0x2F;
    std::vector<UCHAR> data;
    std::uint32_t stamp = ++stamps_;
    if (write) {
      data.resize(std::size_t(count) * 512);
      for (ULONG k = 0; k < count; ++k) ArrayModel::fill(data.data() + k * 512, stamp, lba + k);
    }
    auto r = m_.command(UCHAR(t % 4), cdb, verify ? 0 : count * 512, write, data, what, t / 4);
    bool inside = served_[t] && std::uint64_t(lba) + count <= capacity;
    FUZZ_CHECK(inside || !succeeded(*r), what + ": succeeded past the end (" +
                                             (served_[t] ? "capacity " + hexText(capacity) : std::string("no array")) + ")");
    if (!served_[t] || !inside) return;
    // The disks never fail here: a command inside a ready array whose layout
    // the engine maps (stripe, mirror, span) succeeds.
    UCHAR mode = served_[t]->mode;
    bool mapped = mode == kalvport::kModeStripe || mode == kalvport::kModeMirror || mode == kalvport::kModeSpan;
    FUZZ_CHECK(!mapped || count == 0 || succeeded(*r), what + ": failed inside the array (capacity " +
                                                          hexText(capacity) + ", mode " + std::to_string(mode) + ")");
    if (write) {
      if (succeeded(*r))
        models_[t].wrote(lba, count, data.data());
      else
        models_[t].unknown(lba, count);
    } else if (!verify && succeeded(*r)) {
      auto bad = models_[t].mismatch(lba, count, r->data.data());
      FUZZ_CHECK(!bad, what + ": sector " + (bad ? hexText(*bad) : "") + " does not read back what was written there");
    }
  }

  // A configuration write on each controller (each writes its own disks).
  bool save(const std::string& why) {
    for (unsigned a = 0; a < slots_ / 4; ++a) {
      bool done = false;
      for (unsigned attempt = 0; attempt < 4 && !done; ++attempt) {
        auto r = m_.command(0, {0xE0, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 0, false, {}, "the configuration write " + why, a);
        done = succeeded(*r);
        if (!done) m_.rig().h().passes(1);  // one configuration write at a time: the one under way ends first
      }
      if (!done) return false;
    }
    return true;
  }

  // Stops the machine and checks its disks: nothing lies past the reserved
  // area (the configuration block and the user page, which nothing here
  // writes), a disk without a place for a block holds what was put there,
  // a disk that was never a member of a ready array holds no data, and the
  // halves of a healthy mirror hold the same sectors.
  void stop(const std::string& when) {
    std::vector<MirrorHalves> mirrors = healthyMirrors();
    m_.stop();
    for (unsigned k = 0; k < m_.disks().size(); ++k) {
      const RigDisk& d = m_.disks()[k];
      std::string who = when + ": disk " + std::to_string(d.channel) + "." + std::to_string(d.device);
      ULONG r = reservedLba(d.sectors);
      const DiskSectors& on = m_.contents(k);
      if (r == 0) {
        FUZZ_CHECK(m_.get(k, 0, 4) == (put_[k].empty() ? std::vector<UCHAR>(2048) : put_[k]) && (on.empty() || on.rbegin()->first < 4),
                   who + " has no place for a block, yet was written");
        continue;
      }
      for (const auto& [lba, sector] : on) {
        FUZZ_CHECK(lba < r + kalvport::kUserPageSector, who + ": sector " + hexText(lba) + " past the reserved area was written");
        FUZZ_CHECK(lba >= r || everMember_[k], who + ": sector " + hexText(lba) + " was written, the disk never served an array");
      }
    }
    for (const MirrorHalves& h : mirrors) {
      for (auto [a, b] : h.pairs) {
        bool same = m_.get(a, 0, h.sectors) == m_.get(b, 0, h.sectors);
        FUZZ_CHECK(same, when + ": the halves of the mirror at " + targetName(h.slot) + " differ");
      }
    }
  }

  void restart() {
    FUZZ_CHECK(save("before a restart"), "the configuration write before a restart never succeeded");
    auto before = served_;
    stop("at a restart");
    m_.start();
    started();
    for (unsigned t = 0; t < slots_; ++t) {
      if (!before[t]) continue;
      std::string who = targetName(t) + " after a restart";
      FUZZ_CHECK(served_[t], who + ": its array was ready before and is not now");
      FUZZ_CHECK(served_[t]->capacity == before[t]->capacity && served_[t]->serial == before[t]->serial &&
                     served_[t]->mode == before[t]->mode,
                 who + ": another array (capacity " + hexText(served_[t]->capacity) + ", was " +
                     hexText(before[t]->capacity) + ")");
      for (auto [lba, count] : models_[t].knownRuns(128)) {
        auto r = m_.command(UCHAR(t % 4), kalvport::testing::read10(lba, USHORT(count)), count * 512, false, {},
                            "READ of " + who, t / 4);
        FUZZ_CHECK(succeeded(*r), who + ": the read of " + hexText(lba) + ", " + std::to_string(count) + " sectors failed");
        auto bad = models_[t].mismatch(lba, count, r->data.data());
        FUZZ_CHECK(!bad, who + ": sector " + (bad ? hexText(*bad) : "") + " lost what was written there");
      }
    }
    // Arrays that were not ready have no data of this run to keep.
    for (unsigned t = 0; t < slots_; ++t)
      if (!before[t]) models_[t] = ArrayModel{};
  }

 private:
  // The disks of the ready arrays' members may hold data from now on.
  void noteMembers() {
    kalvport::Engine& e = m_.e();
    for (unsigned t = 0; t < slots_; ++t) {
      if (!served_[t]) continue;
      const kalvport::ARY_DEF& d = e.tables.aryDef[t];
      for (unsigned j = 0; j < d.memberCount && j < 8; ++j) {
        if (!(d.members[j].state & kalvport::kStateFound) || d.members[j].disk >= kalvport::kNoDisk) continue;
        const kalvport::BLK_DISK& b = e.tables.blkDisk[d.members[j].disk];
        unsigned k = m_.diskAt(b.channel, b.device);
        if (k < everMember_.size()) everMember_[k] = true;
      }
    }
  }

  std::vector<MirrorHalves> healthyMirrors() {
    std::vector<MirrorHalves> out;
    kalvport::Engine& e = m_.e();
    for (unsigned t = 0; t < slots_; ++t) {
      const kalvport::ARY_DEF& d = e.tables.aryDef[t];
      if (!(d.flags & kalvport::kAryReady) || (d.flags & kalvport::kAryDegraded) || d.mode != kalvport::kModeMirror) continue;
      MirrorHalves h{t, {}, 0};
      std::uint64_t row = std::uint64_t(d.width) * d.blockSize;
      h.sectors = d.width == 1 ? d.capacity : ULONG((d.capacity + row - 1) / row * d.blockSize);
      for (unsigned j = 0; j < d.width; ++j) {
        auto diskOf = [&](unsigned m) {
          const kalvport::BLK_DISK& b = e.tables.blkDisk[d.members[m].disk % kalvport::kNoDisk];
          return m_.diskAt(b.channel, b.device);
        };
        h.pairs.push_back({diskOf(j), diskOf(j + d.width)});
      }
      out.push_back(h);
    }
    return out;
  }

  RaidMachine& m_;
  unsigned slots_;                       // array slots served: 4 a controller
  std::vector<std::vector<UCHAR>> put_;  // the block put on each disk (empty: none)
  std::vector<bool> everMember_;
  std::array<std::optional<ServedArray>, 8> served_;
  std::array<ArrayModel, 8> models_;
  std::uint32_t stamps_ = 0;
};

void runInput(const std::uint8_t* data, std::size_t size) {
  InputBytes in(data, size);
  UCHAR shape = in.byte();
  std::string backend = shape & kChip ? "chip" : "fake";
  unsigned count = ((shape >> 1) & 7) + 1;
  unsigned controllers = (shape & kTwoControllers) && backend == "fake" ? 2 : 1;
  bool paired = (shape & kPaired) || count > 4 * controllers;
  std::vector<RigDisk> disks;
  std::vector<std::vector<UCHAR>> blocks;
  std::vector<UCHAR> last;  // the previous disk's block, whether it carries it or not
  for (unsigned k = 0; k < count; ++k) {
    ULONG sectors = kSizes[in.byte() & 7];
    UCHAR flags = in.byte();
    unsigned adapter = k % controllers, j = k / controllers;
    disks.push_back({UCHAR(adapter * 4 + (paired ? j / 2 : j)), UCHAR(paired ? j % 2 : 0), sectors});
    std::vector<UCHAR> block = blockOf(in, flags, last);
    last = block;
    if (!(flags & kHasBlock)) block.clear();
    blocks.push_back(block);
  }
  RaidMachine m(backend, disks, controllers);
  for (unsigned k = 0; k < count; ++k)
    if (!blocks[k].empty()) m.put(k, reservedLba(disks[k].sectors), blocks[k]);
  m.start();
  Run run(m, controllers, blocks);
  run.started();
  // Each operation costs machine time, a restart the whole driver's start:
  // a bounded number per input keeps the runs fast.
  unsigned restarts = 0, operations = 0;
  while (!in.empty() && ++operations <= 48) {
    UCHAR op = in.byte() & 7;
    switch (op) {
      case kSave:
        FUZZ_CHECK(run.save("asked for"), "a configuration write never succeeded");
        break;
      case kRestart:
        if (++restarts <= 2) run.restart();
        break;
      case kPasses:
        m.rig().h().passes(1 + in.byte() % 4);
        break;
      default:  // 6 and 7 read as well
        run.media(op > kVerify ? UCHAR(kRead) : op, in);
        break;
    }
  }
  run.finish();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return runGuarded(&runInput, data, size);
}
