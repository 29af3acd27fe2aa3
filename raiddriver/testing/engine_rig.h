// The engine over disks, for the engine's tests: the driver started on the
// port harness over a backend's disks, and arrays defined straight into the
// tables.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/scsiport/request_block.h"
#include "raiddriver/engine/base/event_codes.h"
#include "raiddriver/engine/base/pool_element.h"
#include "raiddriver/testing/disk_backend.h"

namespace kalvport::testing {

class EngineRig {
 public:
  // `beforeStart` runs once the disks exist, before the driver starts: a
  // test puts the disks' contents (their configuration blocks) there.
  EngineRig(const std::string& backend, std::vector<RigDisk> disks, HarnessOptions options = {},
            const std::function<void(DiskBackend&)>& beforeStart = {});

  DriverHarness& h() { return *harness_; }
  Engine& e() { return harness_->engine(); }
  DiskBackend& disks() { return *backend_; }

  // Disk entry `disk` for (channel, device), in service, and array `index`
  // a ready stripe of that one member.
  void defineDiskArray(UCHAR index, UCHAR disk, UCHAR channel, UCHAR device, ULONG sectors);
  // Disk entry `disk` for (channel, device) of `usable` sectors, in service.
  void defineDisk(UCHAR disk, UCHAR channel, UCHAR device, ULONG usable);
  // Array `index` ready, of the mode, over the disk entries in member order
  // (a mirror's copies after its data members), good members.
  ARY_DEF& defineArray(UCHAR index, UCHAR mode, const std::vector<UCHAR>& disks, ULONG capacity,
                       USHORT blockSize = 128);

  // Submits and runs the machine until the request completes.
  void run(platform::scsiport::RequestBlock& request, unsigned adapter = 0);
  // The free elements of each of the adapter's pools (queues 0-13) and its
  // free range locks: the same before and after means nothing leaked.
  std::vector<unsigned> poolCounts(UCHAR adapter);

 private:
  std::unique_ptr<DiskBackend> backend_;
  std::unique_ptr<DriverHarness> harness_;
};

// The codes of the events the adapter's log holds (its 20 latest since the
// engine started, whether or not the console ring has taken them yet),
// oldest first, and the six parameters of the first record of a code
// (empty when none).
std::vector<ULONG> loggedCodes(Engine& e, UCHAR adapter);
// Whether adapter 0's log holds an event of the code.
bool logged(Engine& e, ULONG code);
inline bool logged(Engine& e, const EventCode& code) { return logged(e, code.code); }

// What an idle machine holds free, for a check that nothing leaked: the
// free elements of each adapter's pools (queues 0-13) and its free range
// locks; on the driver's own controller layer also each channel's packet,
// list and busy counters, whether its queue is empty, and the free
// sequence IDs; on the fake controller the requests it still holds.
std::vector<unsigned> freeResources(Engine& e, unsigned adapters);
std::vector<ULONG> loggedParameters(Engine& e, UCHAR adapter, ULONG code);
// The console ring's records now, as (code, first parameter, third
// parameter), taken as read.
std::vector<std::array<ULONG, 3>> consoleRing(Engine& e);

// Elements taken out of a free pool of an adapter, all but `left`, as many
// requests at once leave it; give() puts them back. What a test meets then
// is a pool that runs short, not a state no caller makes.
class PoolTaken {
 public:
  PoolTaken(Engine& e, unsigned queue, unsigned left, unsigned adapter = 0);
  void give();
  std::size_t size() const { return taken_.size(); }

 private:
  Engine& e_;
  unsigned queue_, adapter_;
  std::vector<POOL_HDR*> taken_;
};

// The array, conversion-target and disk tables as bytes: a snapshot to
// compare, for what must leave them as they were.
std::vector<UCHAR> tableBytes(Engine& e);

// CDBs.
std::vector<UCHAR> read10(ULONG lba, USHORT count);
std::vector<UCHAR> write10(ULONG lba, USHORT count);
std::unique_ptr<platform::scsiport::RequestBlock> mediaRequest(UCHAR target, const std::vector<UCHAR>& cdb,
                                                               ULONG bytes, bool write);

}  // namespace kalvport::testing
