// The RAID driver on a small simulated machine, for the fuzz targets: the
// engine over in-memory disks (on the test controller or on the driver's own
// controller layer over the simulated chip), with the disks' contents kept
// across a stop, so that the machine can be restarted on the same disks.
// Every request it runs is checked for what holds for any request: it
// completes exactly once (the port driver refuses a second completion), in
// bounded time, with a final status, without a longer transfer or sense
// than it was given; and when the machine settles, every pool element and
// every controller resource is back.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/scsiport/request_block.h"
#include "raiddriver/testing/engine_rig.h"

namespace sdfuzz {

using kalvport::testing::RigDisk;
using platform::scsiport::RequestBlock;

// The bytes of an input, taken from the front; zeros once it is used up.
class InputBytes {
 public:
  InputBytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  std::uint16_t word() {
    std::uint16_t low = byte();
    return std::uint16_t(low | byte() << 8);
  }
  // Up to n bytes (fewer at the end of the input).
  std::vector<std::uint8_t> bytes(std::size_t n);

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

// The sectors of one disk that are not zeros.
using DiskSectors = std::map<ULONG, std::array<UCHAR, 512>>;

class RaidMachine {
 public:
  // backend "fake" or "chip"; the disks' channels 0-3 are adapter 0's,
  // 4-7 adapter 1's (two controllers: the test controller only).
  RaidMachine(std::string backend, std::vector<RigDisk> disks, unsigned controllers = 1);
  ~RaidMachine();

  const std::string& backend() const { return backend_; }
  const std::vector<RigDisk>& disks() const { return disks_; }

  // Before the first start, or while stopped: sectors of disk k.
  void put(unsigned disk, ULONG lba, const std::vector<UCHAR>& bytes);
  std::vector<UCHAR> get(unsigned disk, ULONG lba, ULONG count) const;
  // While stopped: the sectors of disk k that are not zeros.
  const DiskSectors& contents(unsigned disk) const { return contents_.at(disk); }
  // The disk at the channel and device (disks().size() when none).
  unsigned diskAt(UCHAR channel, UCHAR device) const;

  // Starts the driver on the disks (its start read included), lets the
  // chores behind it run, and notes the pools as they then stand.
  void start();
  // Settles the machine, then keeps the disks' contents and ends it.
  void stop();
  bool running() const { return rig_ != nullptr; }
  kalvport::Engine& e() { return rig_->e(); }
  kalvport::testing::EngineRig& rig() { return *rig_; }

  // Runs the request on the adapter to its end; `what` names it in a
  // broken property.
  void run(RequestBlock& request, const std::string& what, unsigned adapter = 0);
  // Submits the requests together (they run at the same time, as far as
  // the driver takes them) and runs the machine until every one has ended.
  void run(const std::vector<RequestBlock*>& requests, const std::vector<std::string>& whats,
           const std::vector<unsigned>& adapters = {});
  // A request of the CDB to the adapter's target, with `bytes` of data
  // moving in (`write` false) or out.
  std::unique_ptr<RequestBlock> command(UCHAR target, const std::vector<UCHAR>& cdb, ULONG bytes, bool write,
                                        const std::vector<UCHAR>& data, const std::string& what, unsigned adapter = 0);

  // Lets two timer passes go by (more while work is still under way) and
  // checks that nothing is held: every pool as after the start, no request
  // left with the controller layer.
  void settle(const std::string& after);

 private:
  static constexpr unsigned kSettlePasses = 30;  // a minute of machine time
  std::vector<unsigned> resources();
  // A configuration write or a maintenance chore runs.
  bool busy();
  std::string backend_;
  std::vector<RigDisk> disks_;
  unsigned controllers_;
  std::vector<DiskSectors> contents_;
  std::unique_ptr<kalvport::testing::EngineRig> rig_;
  std::vector<unsigned> baseline_;
  bool baselineIdle_ = false;
};

// The SRB status without its flag bits.
inline UCHAR srbStatus(const RequestBlock& r) { return UCHAR(r.srb.SrbStatus & 0x3F); }
inline bool succeeded(const RequestBlock& r) { return srbStatus(r) == SRB_STATUS_SUCCESS; }

// What the machine serves at the four targets of each adapter (array slot
// adapter x 4 + target): a capacity for each ready array (from the engine's
// table), none for the others.
struct ServedArray {
  ULONG capacity = 0;
  std::array<UCHAR, 8> serial{};
  UCHAR mode = 0;
};
std::array<std::optional<ServedArray>, 8> servedArrays(kalvport::Engine& e);

// The data of array sectors, kept as the fuzz target writes them. A sector
// never written reads zeros while the model is blank (the disks were blank
// under the array's data); a sector whose write failed, or that something
// else may have written, holds what it may.
class ArrayModel {
 public:
  // Sector contents made from a stamp (the write that put them there) and
  // the sector's LBA.
  static void fill(UCHAR* sector, std::uint32_t stamp, ULONG lba);
  void wrote(ULONG lba, ULONG count, const UCHAR* data);
  void unknown(ULONG lba, ULONG count);
  void forget();  // all unknown from now on
  // The first sector that does not read as it should, or none.
  std::optional<ULONG> mismatch(ULONG lba, ULONG count, const UCHAR* data) const;
  // The runs of sectors that hold known data, in order, each at most `most`.
  std::vector<std::pair<ULONG, ULONG>> knownRuns(ULONG most) const;

 private:
  std::map<ULONG, std::optional<std::array<UCHAR, 512>>> sectors_;  // empty: unknown
  bool blank_ = true;
};

// Runs an input; an exception out of the driver or its harness (a driver
// fault, a port error, a chip fault) is a broken property like any other.
int runGuarded(void (*run)(const std::uint8_t*, std::size_t), const std::uint8_t* data, std::size_t size);

// With SD_FUZZ_TRACE set, the line goes to the error output (every request
// the machine runs is traced with its status and sense).
void trace(const std::string& line);

// A number as 0x... for messages.
std::string hexText(std::uint64_t value);

}  // namespace sdfuzz
