/*
 * Gives the engine's tests two interchangeable sets of simulated disks, one inside the fake
 * controller and one behind the simulated chip, picked by name. prepare puts the disks into the
 * harness options before the harness is built, attach then keeps a pointer to that harness, and
 * later calls reach the disks through it. Sector reads, writes and faults act straight on the
 * simulated disk, without a request through the driver.
 */
#include "raiddriver/testing/disk_backend.h"

#include <algorithm>
#include <stdexcept>

#include "sim/raid/controller.h"

namespace kalvport::testing {

namespace {

class FakeDisks : public DiskBackend {
 public:
  std::string name() const override { return "fake"; }
  void prepare(HarnessOptions& o, const std::vector<RigDisk>& disks) override {
    o.fakeController = true;
    // A callback already in the options is kept and runs first, so a test's own channels and
    // devices are there before these disks are added.
    auto previous = o.devices;
    // The list is captured by value because the harness constructor calls this after prepare has
    // returned.
    o.devices = [disks, previous](FakeController& f) {
      if (previous) previous(f);
      for (const RigDisk& d : disks) {
        char serial[16];
        // Channel 2, device 1 gives S21. Both numbers are UCHAR, so even S255255 fits the 16 bytes
        // with its terminator.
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
  // Marks each sector of the half-open range: lba 100 with n 3 marks 100, 101 and 102, and n 0
  // marks none.
  void failWrites(UCHAR c, UCHAR d, ULONG lba, ULONG n) override {
    for (ULONG s = lba; s < lba + n; ++s) disk(c, d).unwritable.insert(s);
  }
  void unplug(UCHAR c, UCHAR d) override { h_->fake().unplug(c, d); }
  void plug(UCHAR c, UCHAR d) override { h_->fake().plug(c, d); }
  std::vector<std::pair<UCHAR, ULONG>> commands(UCHAR c, UCHAR d) override { return disk(c, d).commands; }

 private:
  // Throws for a disk that was never prepared, so a wrong channel in a test shows up as an error
  // with its numbers and not as a null pointer.
  SimDisk& disk(UCHAR c, UCHAR d) {
    SimDisk* s = h_ ? h_->fake().simDisk(c, d) : nullptr;
    if (!s) throw std::logic_error("no simulated disk at " + std::to_string(c) + "." + std::to_string(d));
    return *s;
  }
  // Borrowed, and null until attach; the harness has to outlive the calls made here.
  DriverHarness* h_ = nullptr;
};

// The driver's own controller layer over the simulated chip's disks (one
// controller; SATA ports, or parallel channels when a disk is device 1).
class ChipDisks : public DiskBackend {
 public:
  std::string name() const override { return "chip"; }
  void prepare(HarnessOptions& o, const std::vector<RigDisk>& disks) override {
    onOneChip(o, [disks](sim::raid::ControllerConfig& cfg) {
      // The kind belongs to the whole chip, so a single disk at device 1 makes all channels
      // parallel. Disks 0.0 and 1.0 give SATA; adding 0.1 gives Parallel.
      bool parallel = std::any_of(disks.begin(), disks.end(), [](const RigDisk& d) { return d.device != 0; });
      cfg.kind = parallel ? sim::raid::ChipKind::Parallel : sim::raid::ChipKind::Sata;
      for (const RigDisk& d : disks) {
        // Thrown while the harness constructor builds the machine, not from prepare, since this
        // callback runs only then.
        if (d.channel >= 4) throw std::logic_error("the chip backend has one controller (channels 0-3)");
        sim::raid::DiskConfig c;
        c.port = d.channel;
        c.device = d.device;
        c.sectors = d.sectors;
        c.model = "Sim Disk";
        c.serial = "S" + std::to_string(d.channel) + std::to_string(d.device);
        c.firmware = "1.0";
        cfg.disks.push_back(c);
      }
    });
  }
  void attach(DriverHarness& h) override { h_ = &h; }
  void read(UCHAR c, UCHAR d, ULONG lba, ULONG n, UCHAR* out) override {
    // The LBA is widened before the multiplication: sector 0x800000 starts at byte 0x100000000,
    // which no longer fits 32 bits.
    disk(c, d).image().read(std::uint64_t(lba) * 512, {reinterpret_cast<std::byte*>(out), std::size_t(n) * 512});
  }
  void write(UCHAR c, UCHAR d, ULONG lba, ULONG n, const UCHAR* in) override {
    auto* bytes = reinterpret_cast<const std::byte*>(in);
    disk(c, d).image().write(std::uint64_t(lba) * 512, {bytes, std::size_t(n) * 512});
  }
  void makeUnreadable(UCHAR c, UCHAR d, ULONG lba) override { disk(c, d).faults.mediumErrors.push_back({lba, 1}); }
  // Its reads and writes never finish (it still answers a reset and its configuration).
  void hang(UCHAR c, UCHAR d) override { disk(c, d).faults.hangs.push_back({0, disk(c, d).config().sectors}); }
  void exceedSmartThreshold(UCHAR c, UCHAR d) override { disk(c, d).faults.smartExceeded = true; }
  // One entry covers the whole range, where the fake backend marks its sectors singly.
  void failWrites(UCHAR c, UCHAR d, ULONG lba, ULONG n) override { disk(c, d).faults.writeFaults.push_back({lba, n}); }
  // The chip reports the pull and the plug by its plug events, through the interrupt.
  void unplug(UCHAR c, UCHAR d) override { chip().unplug(c % 4, d); }
  void plug(UCHAR c, UCHAR d) override { chip().plug(c % 4, d); }
  // The media and cache commands the engine sent, under the codes it sent
  // (the layer adapts them to DMA and 48-bit forms); the probing and
  // configuration commands of the channel code are left out.
  std::vector<std::pair<UCHAR, ULONG>> commands(UCHAR c, UCHAR d) override {
    std::vector<std::pair<UCHAR, ULONG>> out;
    for (const sim::raid::DiskCommand& k : disk(c, d).commands()) {
      UCHAR code = k.code;
      // Three codes count as configuration only in one form: 0xEC when it did not come from a
      // packet, 0xEF with feature 0x03 and 0xB0 with feature 0xD8. In other forms they stay in the
      // list, so a test still sees them.
      bool configuration = code == 0x08 || code == 0xA1 || code == 0x91 || (code == 0xEC && !k.fromPacket) ||
                           (code == 0xEF && k.features == 0x03) || (code == 0xB0 && k.features == 0xD8);
      if (configuration) continue;
      // DMA and 48-bit forms fold back to the plain code, so tests can expect one code whichever
      // form the layer chose: a read sent as 0x25 at LBA 2048 is listed as 0x20 with 2048.
      if (code == 0xC8 || code == 0x25) code = 0x20;
      if (code == 0xCA || code == 0x35) code = 0x30;
      if (code == 0x42) code = 0x40;
      if (code == 0xEA) code = 0xE7;
      out.emplace_back(code, ULONG(k.lba));
    }
    return out;
  }

 private:
  // The first controller is the prepared one, because onOneChip drops the standard controllers and
  // adds its own before an earlier machine callback runs.
  sim::raid::Controller& chip() {
    if (!h_ || h_->hw().controllers().empty()) throw std::logic_error("no chip");
    return *h_->hw().controllers()[0];
  }
  sim::raid::AtaDevice& disk(UCHAR c, UCHAR d) {
    sim::raid::AtaDevice* a = chip().disk(c % 4, d);
    if (!a) throw std::logic_error("no disk of the chip at " + std::to_string(c) + "." + std::to_string(d));
    return *a;
  }
  DriverHarness* h_ = nullptr;
};

}  // namespace

std::vector<std::string> diskBackendNames() { return {"fake", "chip"}; }

// The names are matched exactly and must stay in step with diskBackendNames, whose entries tests
// pass back in here.
std::unique_ptr<DiskBackend> makeDiskBackend(const std::string& name) {
  if (name == "fake") return std::make_unique<FakeDisks>();
  if (name == "chip") return std::make_unique<ChipDisks>();
  throw std::invalid_argument("no disk backend " + name);
}

}  // namespace kalvport::testing
