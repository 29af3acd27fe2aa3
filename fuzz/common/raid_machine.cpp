/*
 * Runs the RAID engine on in-memory disks and checks each request and the resources behind it.
 * While the machine is stopped, sector maps hold the disks; start() loads them into a new rig and
 * records a baseline of free resources, run() submits requests, and stop() settles, copies the
 * disks back and drops the rig. So run() and settle() need a started machine, put() a stopped one.
 * A separate model of array sectors tells which data a read has to return.
 */
#include "fuzz/common/raid_machine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "fuzz/common/check.h"
#include "raiddriver/byte_order.h"
#include "raiddriver/engine/base/array_tables.h"
#include "raiddriver/engine/adapter/channel_services.h"

namespace sdfuzz {

using namespace kalvport;

// The inner min keeps the subtraction from wrapping below zero. With 10 bytes of input and 8
// taken, a request for 5 yields 2.
std::vector<std::uint8_t> InputBytes::bytes(std::size_t n) {
  n = std::min(n, size_ - std::min(at_, size_));
  std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
  at_ += n;
  return out;
}

int runGuarded(void (*run)(const std::uint8_t*, std::size_t), const std::uint8_t* data, std::size_t size) {
  try {
    run(data, size);
  } catch (const std::exception& x) {
    propertyBroken(__FILE__, __LINE__, "no exception", x.what());
  }
  return 0;
}

void trace(const std::string& line) {
  static const bool on = std::getenv("SD_FUZZ_TRACE") != nullptr;
  if (on) std::fprintf(stderr, "  %s\n", line.c_str());
}

std::string hexText(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

RaidMachine::RaidMachine(std::string backend, std::vector<RigDisk> disks, unsigned controllers)
    : backend_(std::move(backend)), disks_(std::move(disks)), controllers_(controllers), contents_(disks_.size()) {}

RaidMachine::~RaidMachine() = default;

// Whole sectors are replaced: 700 bytes fill one sector and 188 bytes of the next, whose other 324
// become zeros. A sector of zeros is erased, which keeps the map to nonzero sectors only.
void RaidMachine::put(unsigned disk, ULONG lba, const std::vector<UCHAR>& bytes) {
  if (rig_) throw std::logic_error("the disks are written while the machine is stopped");
  static const std::array<UCHAR, 512> zeros{};
  for (std::size_t at = 0; at < bytes.size(); at += 512, ++lba) {
    std::array<UCHAR, 512> s{};
    std::memcpy(s.data(), bytes.data() + at, std::min<std::size_t>(512, bytes.size() - at));
    if (std::memcmp(s.data(), zeros.data(), 512) == 0)
      contents_.at(disk).erase(lba);
    else
      contents_.at(disk)[lba] = s;
  }
}

// A running machine is read through its rig, since contents_ still holds the state from before the
// start. When stopped, sectors missing from the map stay the zeros `out` began with.
std::vector<UCHAR> RaidMachine::get(unsigned disk, ULONG lba, ULONG count) const {
  std::vector<UCHAR> out(std::size_t(count) * 512);
  if (rig_) {
    rig_->disks().read(disks_.at(disk).channel, disks_.at(disk).device, lba, count, out.data());
    return out;
  }
  for (ULONG k = 0; k < count; ++k) {
    auto s = contents_.at(disk).find(lba + k);
    if (s != contents_.at(disk).end()) std::copy(s->second.begin(), s->second.end(), out.begin() + std::ptrdiff_t(k) * 512);
  }
  return out;
}

unsigned RaidMachine::diskAt(UCHAR channel, UCHAR device) const {
  for (unsigned k = 0; k < disks_.size(); ++k)
    if (disks_[k].channel == channel && disks_[k].device == device) return k;
  return unsigned(disks_.size());
}

void RaidMachine::start() {
  if (rig_) return;
  testing::HarnessOptions o;
  o.readConfiguration = true;
  o.controllers = controllers_;
  rig_ = std::make_unique<testing::EngineRig>(backend_, disks_, o, [this](testing::DiskBackend& b) {
    for (std::size_t k = 0; k < disks_.size(); ++k) {
      for (const auto& [lba, sector] : contents_[k]) b.write(disks_[k].channel, disks_[k].device, lba, 1, sector.data());
    }
  });
  noteRequestCompleted(e());  // drive changes reach the engine from now on
  rig_->h().passes(2);     // the chores behind the start read
  // The pools' baseline is taken idle: once no configuration write and no
  // maintenance runs, and the pools stay as they are for a pass.
  baselineIdle_ = false;
  // The baseline counts as idle only if a whole pass leaves it unchanged and nothing is busy
  // afterwards. If no pass manages that, baselineIdle_ stays false and settle() reports no
  // difference as a leak.
  for (unsigned n = 0; n < kSettlePasses && !baselineIdle_; ++n) {
    baseline_ = resources();
    rig_->h().passes(1);
    baselineIdle_ = !busy() && resources() == baseline_;
  }
}

// A null event slot or one holding the maintenance marker is not work; any other event is, and so
// is a configuration not yet flagged done on one of the adapters in use.
bool RaidMachine::busy() {
  for (ENGINE_EVENT* ev : e().chores.p_evMaintenanceEvent)
    if (ev && ev != Engine::maintenanceMarker()) return true;
  for (unsigned a = 0; a < controllers_; ++a)
    if (!e().adapters[a].configuration.blConfigDoneFlag) return true;
  return false;
}

void RaidMachine::stop() {
  if (!rig_) return;
  settle("before the stop");
  std::vector<std::vector<UCHAR>> all;
  for (std::size_t k = 0; k < disks_.size(); ++k) all.push_back(get(unsigned(k), 0, disks_[k].sectors));
  // The order matters: the disks are read while the rig still exists, and the rig goes before
  // put(), which throws as long as there is one.
  rig_.reset();
  for (std::size_t k = 0; k < disks_.size(); ++k) {
    contents_[k].clear();
    put(unsigned(k), 0, all[k]);
  }
}

std::vector<unsigned> RaidMachine::resources() { return testing::freeResources(e(), controllers_); }

void RaidMachine::settle(const std::string& after) {
  rig_->h().passes(2);
  std::vector<unsigned> now = resources();
  for (unsigned n = 0; n < kSettlePasses && (busy() || now != baseline_); ++n) {
    rig_->h().passes(1);
    now = resources();
  }
  // Equal pools are enough, even if a chore is still running.
  if (now == baseline_) return;
  // Maintenance that outlasts the passes holds what it holds: only an idle
  // machine is compared with an idle baseline.
  if (busy() || !baselineIdle_) {
    trace(after + ": still at work, the pools are not compared");
    return;
  }
  std::string what = after + ": resources not given back (pools 0-13, range locks";
  what += backend_ == "chip" ? ", then per channel packet, list, busy, queue empty; sequence IDs)" : ", requests held)";
  what += "\n  after the start:";
  for (unsigned v : baseline_) what += " " + std::to_string(v);
  what += "\n  now:            ";
  for (unsigned v : now) what += " " + std::to_string(v);
  FUZZ_CHECK(now == baseline_, what);
}

void RaidMachine::run(RequestBlock& r, const std::string& what, unsigned adapter) {
  run(std::vector<RequestBlock*>{&r}, {what}, {adapter});
}

// `whats` needs a name for each request, or at() throws; `adapters` may be shorter, and requests
// beyond its end go to adapter 0.
void RaidMachine::run(const std::vector<RequestBlock*>& requests, const std::vector<std::string>& whats,
                      const std::vector<unsigned>& adapters) {
  struct Given {
    ULONG transfer;
    UCHAR sense;
  };
  std::vector<Given> given;
  auto& port = rig_->h().port();
  // Completions are counted from here on, so a request object that already ran once is not charged
  // with its earlier completion.
  const std::size_t before = port.completions().size();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    given.push_back({ULONG(requests[i]->data.size()), UCHAR(requests[i]->sense.size())});
    port.submit(i < adapters.size() ? adapters[i] : 0, *requests[i]);
  }
  bool done = port.runUntilComplete(120'000'000);
  auto& all = port.completions();
  for (std::size_t i = 0; i < requests.size(); ++i) {
    RequestBlock& r = *requests[i];
    const std::string& what = whats.at(i);
    FUZZ_CHECK(done && r.completed(), what + ": never completed (two minutes of machine time)");
    auto times = std::count(all.begin() + std::ptrdiff_t(before), all.end(), &r);
    FUZZ_CHECK(times == 1, what + ": completed " + std::to_string(times) + " times");
    FUZZ_CHECK(srbStatus(r) != SRB_STATUS_PENDING, what + ": completed with its status still pending");
    FUZZ_CHECK(r.srb.DataTransferLength <= given[i].transfer,
               what + ": reports a transfer of " + std::to_string(r.srb.DataTransferLength) + " bytes, given " +
                   std::to_string(given[i].transfer));
    FUZZ_CHECK(r.srb.SenseInfoBufferLength <= given[i].sense, what + ": reports more sense than its buffer holds");
    char status[64];
    // Bytes 2, 12 and 13 of fixed-format sense data carry the sense key, the additional code and
    // its qualifier; a buffer too short for one prints 00.
    std::snprintf(status, sizeof status, ": SRB status %02X, SCSI status %02X, sense %02X/%02X/%02X", r.srb.SrbStatus,
                  r.srb.ScsiStatus, r.sense.size() > 2 ? r.sense[2] : 0, r.sense.size() > 12 ? r.sense[12] : 0,
                  r.sense.size() > 13 ? r.sense[13] : 0);
    trace(what + status);
  }
}

std::unique_ptr<RequestBlock> RaidMachine::command(UCHAR target, const std::vector<UCHAR>& cdb, ULONG bytes,
                                                   bool write, const std::vector<UCHAR>& data,
                                                   const std::string& what, unsigned adapter) {
  auto r = testing::mediaRequest(target, cdb, bytes, write);
  // Non-empty `data` replaces the buffer, size included, so run() then limits the transfer by
  // data.size(), not by `bytes`.
  if (!data.empty()) r->data = data;
  run(*r, what, adapter);
  return r;
}

// The entries are copies, so they do not follow later changes of the engine's table.
std::array<std::optional<ServedArray>, 8> servedArrays(Engine& e) {
  std::array<std::optional<ServedArray>, 8> out;
  for (unsigned t = 0; t < out.size(); ++t) {
    const ARY_DEF& d = e.tables.aryDef[t];
    if (!(d.flags & kAryReady)) continue;
    ServedArray s;
    s.capacity = d.capacity;
    std::copy_n(d.serial, 8, s.serial.begin());
    s.mode = d.mode;
    out[t] = s;
  }
  return out;
}

// Each 8-byte group holds the stamp, then the LBA mixed with the group's offset, so data from
// another write, sector or offset shows up. For LBA 5 the second word is 5 at offset 0 and
// 0x0808080D at offset 8.
void ArrayModel::fill(UCHAR* sector, std::uint32_t stamp, ULONG lba) {
  for (unsigned i = 0; i < 512; i += 8) {
    writeLe32(sector + i, stamp);
    writeLe32(sector + i + 4, lba ^ (i * 0x01010101u));
  }
}

void ArrayModel::wrote(ULONG lba, ULONG count, const UCHAR* data) {
  for (ULONG k = 0; k < count; ++k) {
    auto& s = sectors_[lba + k].emplace();
    std::copy_n(data + std::size_t(k) * 512, 512, s.begin());
  }
}

// The entry stays, but empty. Erasing it would make the sector count as never written, and a blank
// model would then expect zeros.
void ArrayModel::unknown(ULONG lba, ULONG count) {
  for (ULONG k = 0; k < count; ++k) sectors_[lba + k].reset();
}

void ArrayModel::forget() {
  sectors_.clear();
  // Without this, the cleared map would mean that all sectors read as zeros.
  blank_ = false;
}

std::optional<ULONG> ArrayModel::mismatch(ULONG lba, ULONG count, const UCHAR* data) const {
  static const std::array<UCHAR, 512> zeros{};
  for (ULONG k = 0; k < count; ++k) {
    const std::array<UCHAR, 512>* expected = blank_ ? &zeros : nullptr;
    auto s = sectors_.find(lba + k);
    // An entry overrides the blank default: known data is compared, an unknown sector is skipped.
    // A sector with no entry has to be zeros while the model is blank and is skipped after
    // forget().
    if (s != sectors_.end()) expected = s->second ? &*s->second : nullptr;
    if (expected && std::memcmp(expected->data(), data + std::size_t(k) * 512, 512) != 0) return lba + k;
  }
  return std::nullopt;
}

std::vector<std::pair<ULONG, ULONG>> ArrayModel::knownRuns(ULONG most) const {
  std::vector<std::pair<ULONG, ULONG>> runs;
  for (const auto& [lba, sector] : sectors_) {
    if (!sector) continue;
    // The map is in LBA order, so a gap or an unknown sector ends a run, as does reaching `most`.
    // Known sectors 10 to 14 with `most` 3 give (10, 3) and (13, 2).
    if (!runs.empty() && runs.back().first + runs.back().second == lba && runs.back().second < most)
      ++runs.back().second;
    else
      runs.push_back({lba, 1});
  }
  return runs;
}

}  // namespace sdfuzz
