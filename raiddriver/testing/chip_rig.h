// The driver with its own controller layer on one simulated controller with
// in-memory disks, for the controller layer's tests: requests go straight
// to CAM_SubmitATA and their completions are recorded.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "raiddriver/controller/controller_layer.h"
#include "raiddriver/engine/base/prd.h"
#include "raiddriver/testing/driver_harness.h"
#include "sim/raid/controller.h"
#include "raiddriver/engine/adapter/channel_services.h"

namespace kalvport::testing {

inline sim::raid::DiskConfig simDisk(unsigned port, unsigned device = 0, std::uint64_t sectors = 1'000'000) {
  sim::raid::DiskConfig d;
  d.port = port;
  d.device = device;
  d.sectors = sectors;
  d.model = "Rig Disk " + std::to_string(port) + std::to_string(device);
  d.serial = "RIG" + std::to_string(port) + std::to_string(device);
  d.firmware = "R1";
  return d;
}

struct ChipSetup {
  sim::raid::ChipKind kind = sim::raid::ChipKind::Sata;
  bool variant = false;
  std::uint32_t reg48 = 3;
  std::array<bool, 4> cable40{};
  std::vector<sim::raid::DiskConfig> disks;
  std::vector<sim::raid::EnclosureConfig> enclosures;
  std::vector<sim::raid::DriveBoxConfig> boxes;
  std::function<void(sim::raid::Controller&)> tweak;  // before the driver starts
  // A second controller of the same kind, with these disks (its channels are
  // the driver's 4 to 7).
  std::vector<sim::raid::DiskConfig> secondChipDisks;
};

// A SATA chip with these disks.
inline ChipSetup withDisks(std::vector<sim::raid::DiskConfig> disks) {
  ChipSetup s;
  s.disks = std::move(disks);
  return s;
}

class ChipRig {
 public:
  explicit ChipRig(ChipSetup setup) : h_(options(std::move(setup))) {
    h_.start();
    noteRequestCompleted(h_.engine());  // drive changes reach the engine from now on
  }

  DriverHarness& h() { return h_; }
  Engine& e() { return h_.engine(); }
  ControllerLayer& cam() { return static_cast<ControllerLayer&>(h_.engine().cam()); }
  sim::raid::Controller& chip() { return *h_.hw().controllers()[0]; }
  sim::raid::AtaDevice& disk(unsigned port, unsigned device = 0) { return *chip().disk(port, device); }
  // Lets machine time pass, with interrupts and timer passes on the way.
  void run(std::uint64_t us = 1000) { h_.port().advance(us); }
  void passes(unsigned n) { h_.passes(n); }

  // A request of the rig's own, completed into done().
  TASK_QUE* request(UCHAR channel, UCHAR command, ULONG lba, USHORT count, UCHAR flags, UCHAR device = 0) {
    TASK_QUE& q = requests_.emplace_back();
    q.Completion = &ChipRig::completed;
    q.CompletionContext = this;
    q.Channel = channel;
    q.Device = device;
    q.Command = command;
    q.LbaLow = lba;
    q.Count = count;
    q.Flags = flags;
    q.Owner = &q;
    return &q;
  }
  // A data request over `buffer`, whose list covers it in pieces of at most
  // `piece` bytes.
  TASK_QUE* data(UCHAR channel, UCHAR command, std::uint64_t lba, std::span<UCHAR> buffer, bool toMemory,
                 ULONG piece = 4096) {
    auto* q = request(channel, command, ULONG(lba), USHORT(buffer.size() / 512),
                      UCHAR(TQ_ADAPTABLE | TQ_DMA | TQ_ATA | (toMemory ? TQ_TO_MEMORY : 0)));
    q->LbaHigh = ULONG(lba >> 32);
    std::vector<UCHAR>& list = lists_.emplace_back(64 * kPrdEntryBytes);
    unsigned n = 0;
    for (std::size_t off = 0; off < buffer.size(); ++n) {
      auto t = h_.hw().memory().toPhysical(buffer.data() + off);
      // An entry never spans two physical runs of the buffer.
      auto bytes = ULONG(std::min<std::size_t>({piece, t->contiguousBytes, buffer.size() - off}));
      off += bytes;
      writePrd(list.data() + n * kPrdEntryBytes, {t->physical, bytes, 0, UCHAR(off >= buffer.size() ? kPrdLast : 0)});
    }
    q->List = list.data();
    q->ListCount = UCHAR(n);
    return q;
  }
  // A page-aligned buffer of the machine's memory, scattered page by page.
  std::span<UCHAR> buffer(std::size_t bytes) {
    buffers_.push_back(std::make_unique<Buffer>(bytes));
    Buffer& b = *buffers_.back();
    h_.hw().memory().mapBuffer(b.view.data(), bytes, sim::raid::PhysicalMemory::Layout::Scattered);
    return b.view;
  }
  const std::vector<TASK_QUE>& done() const { return done_; }
  // Lets go of the completed requests and their lists (for long runs).
  void forget() {
    done_.clear();
    requests_.clear();
    lists_.clear();
  }
  std::function<void(TASK_QUE*)> onDone;

 private:
  struct Buffer {
    explicit Buffer(std::size_t n) : bytes(n + 4096) {
      auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
      view = std::span<UCHAR>(bytes.data() + (4096 - at % 4096) % 4096, n);
    }
    std::vector<UCHAR> bytes;
    std::span<UCHAR> view;
  };
  static HarnessOptions options(ChipSetup s) {
    HarnessOptions o;
    onOneChip(
        o,
        [s](sim::raid::ControllerConfig& cfg) {
          cfg.kind = s.kind;
          cfg.variant = s.variant;
          cfg.reg48 = s.reg48;
          cfg.cable40 = s.cable40;
          cfg.disks = s.disks;
          cfg.enclosures = s.enclosures;
          cfg.boxes = s.boxes;
        },
        s.tweak);
    if (!s.secondChipDisks.empty()) {
      o.machine = [first = o.machine, s](sim::raid::Hardware& hw) {
        first(hw);
        sim::raid::ControllerConfig cfg = sim::raid::ControllerConfig::standard(1);
        cfg.name = "raid.1";
        cfg.kind = s.kind;
        cfg.disks = s.secondChipDisks;
        hw.addController(cfg);
      };
    }
    return o;
  }
  static void completed(TASK_QUE* q) {
    auto* rig = static_cast<ChipRig*>(q->CompletionContext);
    rig->done_.push_back(*q);
    if (rig->onDone) rig->onDone(q);
  }

  DriverHarness h_;
  std::deque<TASK_QUE> requests_;
  std::deque<std::vector<UCHAR>> lists_;
  std::vector<std::unique_ptr<Buffer>> buffers_;
  std::vector<TASK_QUE> done_;
};

}  // namespace kalvport::testing
