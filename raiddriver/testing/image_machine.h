// The driver on the simulated chip over disks kept in image files: the
// machine can be stopped and started again on the same images (a restart
// reads the arrays back from the disks alone), and the images can be read
// and written while it is stopped.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "platform/scsiport/request_block.h"
#include "raiddriver/testing/driver_harness.h"
#include "sim/raid/controller.h"

namespace kalvport::testing {

class ImageMachine {
 public:
  // One SATA disk of `sectors[p]` on port p (0-3); a size of 0 leaves the
  // port empty. Each start makes the engine with `switches`. On a parallel
  // chip, up to eight disks: disk i on channel i mod 4, device i / 4
  // (slot(i) says where).
  explicit ImageMachine(std::vector<ULONG> sectors, EngineSwitches switches = {},
                        sim::raid::ChipKind kind = sim::raid::ChipKind::Sata);
  ~ImageMachine();
  ImageMachine(const ImageMachine&) = delete;
  ImageMachine& operator=(const ImageMachine&) = delete;

  // Request buffers over pages that are not physically adjacent, from the
  // next start on.
  bool scatterBuffers = false;
  // Contiguous memory that the system does not clear (what was there
  // before stays), from the next start on.
  bool staleContiguousMemory = false;
  // How often the port driver sends a request that comes back BUSY again
  // before it gives up (it throws), from the next start on.
  unsigned busyRetryLimit = platform::scsiport::PortOptions{}.busyRetryLimit;
  // Drive boxes in front of parallel channels (a parallel chip's), from the
  // next start on.
  std::vector<sim::raid::DriveBoxConfig> boxes;

  // Loads the driver (its start read included), and lets the chores that
  // follow it run.
  void start();
  // The machine stops as at a power loss: the driver is told nothing, and
  // writes in flight end where they are.
  void stop();
  // The system's orderly stop: a shutdown request to each target of each
  // adapter that answers INQUIRY, then the machine stops.
  void shutdown();
  void restart() {
    stop();
    start();
  }
  bool running() const { return harness_ != nullptr; }
  // Disk i left out of the machine from the next start on (or put back):
  // its image stays as it is.
  void leaveOut(unsigned disk, bool out = true) { out_.at(disk) = out; }
  // Every disk's commands take `us` from the next start on, before the
  // driver starts (a chore resumed by the start is caught under way).
  void commandTimeFromStart(std::uint64_t us) { startCommandUs_ = us; }
  // What the engine is made with from the next start on.
  void useSwitches(EngineSwitches switches) { switches_ = switches; }
  // Run at each start once the driver has loaded (its start read done),
  // before the first timer pass: what the console asks before the chores
  // behind the start read have run.
  std::function<void()> onLoad;
  DriverHarness& h() { return *harness_; }
  Engine& e() { return harness_->engine(); }
  // The running machine's chip: its disks' fault knobs (they last until the
  // machine stops), unplug and plug.
  sim::raid::Controller& chip() { return *harness_->hw().controllers().at(0); }

  // The channel and device of disk i.
  struct Slot {
    UCHAR channel;
    UCHAR device;
  };
  Slot slot(unsigned disk) const {
    return kind_ == sim::raid::ChipKind::Sata ? Slot{UCHAR(disk), 0} : Slot{UCHAR(disk % 4), UCHAR(disk / 4)};
  }
  // The running machine's simulated disk i.
  sim::raid::AtaDevice* disk(unsigned i) { return chip().disk(slot(i).channel, slot(i).device); }

  const std::filesystem::path& image(unsigned port) const { return images_.at(port); }
  // The file of the chip's non-volatile store, beside the images.
  std::filesystem::path nvram() const { return dir_ / "nvram.bin"; }
  ULONG sectors(unsigned port) const { return sectors_.at(port); }
  std::vector<UCHAR> read(unsigned port, ULONG lba, ULONG count) const;
  void write(unsigned port, ULONG lba, const std::vector<UCHAR>& bytes);

  // Submits a request to the target and runs the machine until it ends.
  std::unique_ptr<platform::scsiport::RequestBlock> run(UCHAR target, const std::vector<UCHAR>& cdb, ULONG bytes,
                                                        bool write, const std::vector<UCHAR>& data = {});

 private:
  std::filesystem::path dir_;
  std::vector<ULONG> sectors_;
  std::vector<bool> out_;
  std::uint64_t startCommandUs_ = 0;
  EngineSwitches switches_;
  sim::raid::ChipKind kind_;
  std::vector<std::filesystem::path> images_;
  std::unique_ptr<DriverHarness> harness_;
};

}  // namespace kalvport::testing
