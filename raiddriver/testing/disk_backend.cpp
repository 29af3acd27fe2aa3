#include "raiddriver/testing/disk_backend.h"

#include <stdexcept>

namespace kalvport::testing {

namespace {

class FakeDisks : public DiskBackend {
 public:
  std::string name() const override { return "fake"; }
  void prepare(HarnessOptions& o, const std::vector<RigDisk>& disks) override {
    o.fakeController = true;
    auto previous = o.devices;
    o.devices = [disks, previous](FakeController& f) {
      if (previous) previous(f);
      for (const RigDisk& d : disks) {
        char serial[16];
        std::snprintf(serial, sizeof serial, "S%u%u", d.channel, d.device);
        f.addSimDisk(d.channel, d.device, makeDisk("Sim Disk", serial, "1.0", 16383, 16, 63, d.sectors));
      }
    };
  }
  void attach(DriverHarness& h) override { h_ = &h; }
  void read(UCHAR c, UCHAR d, ULONG lba, ULONG n, UCHAR* out) override { disk(c, d).read(lba, n, out); }
  void write(UCHAR c, UCHAR d, ULONG lba, ULONG n, const UCHAR* in) override { disk(c, d).write(lba, n, in); }
  void makeUnreadable(UCHAR c, UCHAR d, ULONG lba) override { disk(c, d).unreadable.insert(lba); }
  void hang(UCHAR c, UCHAR d) override { disk(c, d).hung = true; }
  void exceedSmartThreshold(UCHAR c, UCHAR d) override { disk(c, d).smartThresholdExceeded = true; }
  std::vector<std::pair<UCHAR, ULONG>> commands(UCHAR c, UCHAR d) override { return disk(c, d).commands; }

 private:
  SimDisk& disk(UCHAR c, UCHAR d) {
    SimDisk* s = h_ ? h_->fake().simDisk(c, d) : nullptr;
    if (!s) throw std::logic_error("no simulated disk at " + std::to_string(c) + "." + std::to_string(d));
    return *s;
  }
  DriverHarness* h_ = nullptr;
};

}  // namespace

std::vector<std::string> diskBackendNames() { return {"fake"}; }

std::unique_ptr<DiskBackend> makeDiskBackend(const std::string& name) {
  if (name == "fake") return std::make_unique<FakeDisks>();
  throw std::invalid_argument("no disk backend " + name);
}

}  // namespace kalvport::testing
