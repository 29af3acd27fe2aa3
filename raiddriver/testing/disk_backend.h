// The disks under the engine in a test: where their sectors live and how
// they break. The engine's tests are written against this, so that they
// run the same over the fake controller's simulated disks and over the
// controller layer with the simulated chip's disks.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "raiddriver/testing/driver_harness.h"

namespace kalvport::testing {

struct RigDisk {
  UCHAR channel;
  UCHAR device;
  ULONG sectors;
};

class DiskBackend {
 public:
  virtual ~DiskBackend() = default;
  virtual std::string name() const = 0;
  // The harness options that give the machine these disks.
  virtual void prepare(HarnessOptions& options, const std::vector<RigDisk>& disks) = 0;
  // Once the harness exists (before it starts).
  virtual void attach(DriverHarness& harness) = 0;

  virtual void read(UCHAR channel, UCHAR device, ULONG lba, ULONG count, UCHAR* out) = 0;
  virtual void write(UCHAR channel, UCHAR device, ULONG lba, ULONG count, const UCHAR* in) = 0;
  // Faults: a sector that no longer reads, a disk that answers nothing, a
  // disk whose SMART status reports a threshold exceeded.
  virtual void makeUnreadable(UCHAR channel, UCHAR device, ULONG lba) = 0;
  virtual void hang(UCHAR channel, UCHAR device) = 0;
  virtual void exceedSmartThreshold(UCHAR channel, UCHAR device) = 0;
  // Writes of `count` sectors from `lba` on fail (a write fault).
  virtual void failWrites(UCHAR channel, UCHAR device, ULONG lba, ULONG count) = 0;
  // The disk is pulled out (the controller reports it gone; what it was
  // doing is cut off) and put back (reported as a new disk, its sectors and
  // faults as they were).
  virtual void unplug(UCHAR channel, UCHAR device) = 0;
  virtual void plug(UCHAR channel, UCHAR device) = 0;
  // The commands the disk carried out, with their LBAs, in order.
  virtual std::vector<std::pair<UCHAR, ULONG>> commands(UCHAR channel, UCHAR device) = 0;
};

// The backends the engine's tests run over.
std::vector<std::string> diskBackendNames();
std::unique_ptr<DiskBackend> makeDiskBackend(const std::string& name);

}  // namespace kalvport::testing
