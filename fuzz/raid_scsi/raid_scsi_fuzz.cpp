// The RAID driver's SCSI side: any sequence of requests (function, target,
// LUN, CDB, data-out bytes, buffer and sense sizes) to the arrays of a small
// machine, or to the pseudo device of a machine without arrays; on the test
// controller or on the driver's own controller layer over the simulated
// chip. Requests may be sent together, so that they meet in the driver.
//
// Input (binary):
//   byte 0       bit 0 the backend (0 the test controller, 1 the chip); bits
//                1-3 the machine (scsiMachines in raid_inputs.h)
//   per request  a byte: target (bits 0-2), LUN (bits 3-5), bit 7 sent
//                together with the next one (at most eight together);
//                a byte: direction (bits 0-1: none, in, out, both), function
//                (bits 2-4: 0-3 EXECUTE_SCSI, 4 FLUSH, 5 SHUTDOWN, 6
//                RESET_BUS, 7 ABORT_COMMAND), sense buffer (bits 5-6: 18, 0,
//                8 or 32 bytes), bit 7 64 KiB more buffer;
//                a byte: CDB length less one (bits 0-3); 2 bytes: the
//                buffer's size (with bit 7 above); the CDB's bytes; a byte n and n bytes: the
//                buffer's first bytes (the rest a pattern of the request)
//
// Properties:
// - every request completes exactly once, with a final status, no longer a
//   transfer or sense than it was given; once the machine settles every pool
//   element and controller resource is back;
// - no reply runs past what the command allows (its allocation length, its
//   sector count): the rest of the buffer is as it was;
// - no media command (READ, WRITE, VERIFY, WRITE AND VERIFY, SEEK) past an
//   array's end, to a target with no ready array, or to a LUN other than 0,
//   succeeds; among requests of commands only, one inside a ready stripe,
//   mirror or span with a buffer for its sectors (and no larger than the
//   port passes on) does;
// - what a write put there reads back, now and at the end; a sector never
//   written reads zeros (until a direct disk write may have changed any);
// - the arrays that were ready stay ready, with their capacity.
#include <algorithm>

#include "fuzz/common/check.h"
#include "fuzz/common/raid_inputs.h"
#include "fuzz/common/raid_machine.h"
#include "raiddriver/engine/base/array_tables.h"
#include "raiddriver/testing/array_blocks.h"

using namespace sdfuzz;
using namespace sdfuzz::raid_input;
using kalvport::testing::BlockArray;
using kalvport::testing::BlockMember;

namespace {

std::uint32_t be32(const UCHAR* p) { return ULONG(p[0]) << 24 | ULONG(p[1]) << 16 | ULONG(p[2]) << 8 | p[3]; }
std::uint32_t be16(const UCHAR* p) { return ULONG(p[0]) << 8 | p[1]; }

// A media command's range, from the CDB as sent.
struct Range {
  bool data;   // it moves sectors (READ, WRITE)
  bool write;  // it writes the array (WRITE, WRITE AND VERIFY)
  ULONG lba;
  ULONG count;
};
std::optional<Range> mediaRange(const UCHAR* c) {
  switch (c[0]) {
    case 0x08:
    case 0x0A:
      return Range{true, c[0] == 0x0A, ULONG(c[1] & 0x1F) << 16 | ULONG(c[2]) << 8 | c[3], c[4] ? c[4] : 256u};
    case 0x0B:
      return Range{false, false, ULONG(c[1] & 0x1F) << 16 | ULONG(c[2]) << 8 | c[3], 1};
    case 0x28:
    case 0x2A:
      return Range{true, c[0] == 0x2A, be32(c + 2), be16(c + 7)};
    case 0x2E:
      return Range{true, true, be32(c + 2), be16(c + 7)};
    case 0x2F:
      return Range{false, false, be32(c + 2), be16(c + 7)};
    case 0x2B:
      return Range{false, false, be32(c + 2), 1};
    default:
      return std::nullopt;
  }
}

// The most bytes of the buffer a command may write: its allocation length,
// or what its sectors take.
ULONG replyBound(const UCHAR* c) {
  switch (c[0]) {
    case 0x03:
      return std::min<ULONG>(c[4], 32);
    case 0x12:
    case 0x1A:
      return c[4];
    case 0x5A:
      return be16(c + 7);
    case 0x25:
      return 8;
    case 0x08:
      return (c[4] ? c[4] : 256u) * 512;
    case 0x28:
      return be16(c + 7) * 512;
    case 0xE0:  // the sub-code in bits 0-4
      return (c[1] & 0x1F) == 0x00 ? std::min<ULONG>(be16(c + 7), 452) : (c[1] & 0x1F) == 0x02 ? c[8] * 512u : 0;
    case 0xE1:
      return c[1] == 0x02 ? 1 : 0;
    default:
      return 0;
  }
}

struct Sent {
  std::unique_ptr<RequestBlock> request;
  std::string what;
  std::vector<UCHAR> before;  // the buffer as given
  UCHAR target, lun, function;
};

// A write among the requests sent together.
struct Write {
  const Sent* by;
  Range range;
};

class Run {
 public:
  explicit Run(RaidMachine& m) : m_(m), served_(servedArrays(m.e())) {}

  void batch(std::vector<Sent>& sent) {
    std::vector<RequestBlock*> requests;
    std::vector<std::string> whats;
    for (Sent& s : sent) {
      requests.push_back(s.request.get());
      whats.push_back(s.what);
    }
    m_.run(requests, whats);
    // A write in the batch leaves what the others overlapping it read, and
    // what it wrote where another wrote too, undecided.
    std::vector<Write> writes;
    for (Sent& s : sent) {
      auto range = media(s);
      if (range && range->write) writes.push_back({&s, *range});
    }
    // Requests of commands only: nothing resets, stops or aborts them.
    bool calm = std::all_of(sent.begin(), sent.end(), [](const Sent& s) { return s.function == SRB_FUNCTION_EXECUTE_SCSI; });
    for (Sent& s : sent) check(s, writes, calm);
    auto now = servedArrays(m_.e());
    for (unsigned t = 0; t < 4; ++t) {
      if (!served_[t]) continue;
      FUZZ_CHECK(now[t] && now[t]->capacity == served_[t]->capacity,
                 "after " + sent.back().what + ": the array at target " + std::to_string(t) + " is no longer served as it was");
    }
  }

  void end() {
    m_.settle("at the end");
    for (unsigned t = 0; t < 4; ++t) {
      if (!served_[t]) continue;
      for (auto [lba, count] : models_[t].knownRuns(128)) {
        std::string what = "the last read of target " + std::to_string(t) + " at " + hexText(lba);
        auto r = m_.command(UCHAR(t), kalvport::testing::read10(lba, USHORT(count)), count * 512, false, {}, what);
        FUZZ_CHECK(succeeded(*r), what + ": failed");
        auto bad = models_[t].mismatch(lba, count, r->data.data());
        FUZZ_CHECK(!bad, what + ": sector " + (bad ? hexText(*bad) : "") + " lost what was written there");
      }
    }
  }

 private:
  // The request's media range when it is a media command to a target
  // (whatever the target serves).
  std::optional<Range> media(const Sent& s) const {
    if (s.function != SRB_FUNCTION_EXECUTE_SCSI || s.target >= 4) return std::nullopt;
    return mediaRange(s.request->srb.Cdb);
  }

  static bool overlaps(const Range& a, const Range& b) {
    return std::uint64_t(a.lba) < std::uint64_t(b.lba) + b.count && std::uint64_t(b.lba) < std::uint64_t(a.lba) + a.count;
  }

  void check(Sent& s, const std::vector<Write>& writes, bool calm) {
    RequestBlock& r = *s.request;
    const UCHAR* cdb = r.srb.Cdb;
    if (s.function == SRB_FUNCTION_EXECUTE_SCSI) {
      ULONG bound = std::min<ULONG>(replyBound(cdb), ULONG(r.data.size()));
      FUZZ_CHECK(std::equal(r.data.begin() + bound, r.data.end(), s.before.begin() + bound),
                 s.what + ": wrote past the " + std::to_string(bound) + " bytes its command allows");
    } else {
      FUZZ_CHECK(r.data == s.before, s.what + ": a request of no command changed its buffer");
    }
    // A direct write to a disk may have changed any array's sectors.
    if (s.function == SRB_FUNCTION_EXECUTE_SCSI && cdb[0] == 0xE0 && (cdb[1] & 0x1F) == 0x03 && succeeded(r))
      for (ArrayModel& m : models_) m.forget();
    auto range = media(s);
    if (!range) return;
    const auto& served = served_[s.target];
    ULONG capacity = served ? served->capacity : 0;
    bool inside = served && s.lun == 0 && std::uint64_t(range->lba) + range->count <= capacity;
    FUZZ_CHECK(inside || !succeeded(r),
               s.what + ": succeeded past the end (" +
                   (served ? "capacity " + hexText(capacity) + ", LUN " + std::to_string(s.lun) : std::string("no array")) + ")");
    if (!inside) return;
    // The disks never fail here: among commands only, one inside a ready
    // stripe, mirror or span, with a buffer for its sectors that the port
    // passes on (64 KiB at most), succeeds.
    bool mapped = served->mode == kalvport::kModeStripe || served->mode == kalvport::kModeMirror ||
                  served->mode == kalvport::kModeSpan;
    // The port refuses a request whose buffer passes the adapter's largest
    // transfer (64 KiB) before the driver sees it, whatever its command
    // moves: a SEEK or VERIFY carries no sectors, but a larger buffer is
    // refused all the same, as the port driver refuses any such request.
    bool room = r.data.size() <= 0x10000 && (!range->data || r.data.size() >= range->count * 512u);
    FUZZ_CHECK(!calm || !mapped || !room || range->count == 0 || succeeded(r),
               s.what + ": failed inside the array (capacity " + hexText(capacity) + ")");
    ArrayModel& model = models_[s.target];
    bool contested = false;
    for (const Write& w : writes)
      if (w.by != &s && w.by->target == s.target && overlaps(w.range, *range)) contested = true;
    if (range->write) {
      if (succeeded(r) && range->data && !contested)
        model.wrote(range->lba, range->count, r.data.data());
      else
        model.unknown(range->lba, range->count);
    } else if (range->data && succeeded(r) && !contested) {
      auto bad = model.mismatch(range->lba, range->count, r.data.data());
      FUZZ_CHECK(!bad, s.what + ": sector " + (bad ? hexText(*bad) : "") + " does not read back what was written there");
    }
  }

  RaidMachine& m_;
  std::array<std::optional<ServedArray>, 8> served_;  // only adapter 0's serve here
  std::array<ArrayModel, 4> models_;
};

std::string describe(const Sent& s, unsigned number) {
  std::string cdb;
  for (unsigned i = 0; i < s.request->srb.CdbLength; ++i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", s.request->srb.Cdb[i]);
    cdb += (i ? " " : "") + std::string(b);
  }
  return "request " + std::to_string(number) + " (function " + hexText(s.function) + ", target " + std::to_string(s.target) +
         ", LUN " + std::to_string(s.lun) + ", CDB " + cdb + ", " + std::to_string(s.request->data.size()) +
         "-byte buffer)";
}

void runInput(const std::uint8_t* data, std::size_t size) {
  InputBytes in(data, size);
  UCHAR shape = in.byte();
  const ScsiMachine& machine = scsiMachines()[(shape >> 1) & 7];
  RaidMachine m(shape & 1 ? "chip" : "fake", machine.disks);
  for (const BlockArray& a : machine.arrays) {
    for (unsigned k = 0; k < a.members.size(); ++k) {
      const BlockMember& b = a.members[k];
      for (unsigned d = 0; d < machine.disks.size(); ++d) {
        if (machine.disks[d].channel == b.channel && machine.disks[d].device == b.device)
          m.put(d, kalvport::testing::reservedLba(b.sectors), kalvport::testing::memberBlock(a, k));
      }
    }
  }
  m.start();
  Run run(m);
  static constexpr UCHAR kFunctions[8] = {SRB_FUNCTION_EXECUTE_SCSI, SRB_FUNCTION_EXECUTE_SCSI,
                                          SRB_FUNCTION_EXECUTE_SCSI, SRB_FUNCTION_EXECUTE_SCSI,
                                          SRB_FUNCTION_FLUSH,        SRB_FUNCTION_SHUTDOWN,
                                          SRB_FUNCTION_RESET_BUS,    SRB_FUNCTION_ABORT_COMMAND};
  static constexpr UCHAR kSense[4] = {18, 0, 8, 32};
  static constexpr ULONG kDirections[4] = {0, SRB_FLAGS_DATA_IN, SRB_FLAGS_DATA_OUT,
                                           SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT};
  unsigned number = 0;
  std::vector<Sent> batch;
  while (!in.empty() && number < 64) {
    UCHAR address = in.byte(), kind = in.byte();
    unsigned cdbLength = (in.byte() & 15) + 1;
    ULONG bytes = in.word() + (kind & kLargeBuffer ? 0x10000u : 0);
    std::vector<UCHAR> cdb = in.bytes(cdbLength);
    cdb.resize(cdbLength);
    std::vector<UCHAR> given = in.bytes(in.byte());
    Sent s;
    s.target = address & 7;
    s.lun = (address >> 3) & 7;
    s.function = kFunctions[(kind >> 2) & 7];
    s.request = RequestBlock::scsi(s.target, s.lun, {0x00}, bytes, kDirections[kind & 3], kSense[(kind >> 5) & 3]);
    s.request->srb.Function = s.function;
    std::copy(cdb.begin(), cdb.end(), s.request->srb.Cdb);
    s.request->srb.CdbLength = UCHAR(cdbLength);
    for (ULONG k = 0; k * 512 < bytes; ++k) {
      UCHAR sector[512];
      ArrayModel::fill(sector, 0xA5000000u + number, k);
      std::copy_n(sector, std::min<ULONG>(512, bytes - k * 512), s.request->data.begin() + std::ptrdiff_t(k) * 512);
    }
    std::copy_n(given.begin(), std::min<std::size_t>(given.size(), bytes), s.request->data.begin());
    s.before = s.request->data;
    s.what = describe(s, number++);
    batch.push_back(std::move(s));
    if (!(address & 0x80) || batch.size() == 8 || in.empty()) {
      run.batch(batch);
      batch.clear();
    }
  }
  if (!batch.empty()) run.batch(batch);
  run.end();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  return runGuarded(&runInput, data, size);
}
