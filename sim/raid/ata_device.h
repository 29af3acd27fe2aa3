// One simulated ATA disk on a channel: its task-file registers (with the
// previous bytes of the 48-bit register FIFO), the commands the driver sends,
// IDENTIFY data, and its fault knobs. Its work runs on the virtual clock: a
// command finishes after the disk's latency, a reset keeps it busy for a
// while. Data commands move their bytes through the channel's packet engine
// (DmaPort); the disk itself never touches simulated memory.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "sim/raid/controller_config.h"
#include "sim/raid/disk_image.h"
#include "sim/raid/identify_data.h"
#include "sim/raid/virtual_clock.h"

namespace sim::raid {

namespace ata {
inline constexpr std::uint8_t kBsy = 0x80, kDrdy = 0x40, kDf = 0x20, kDsc = 0x10, kDrq = 0x08, kErr = 0x01;
inline constexpr std::uint8_t kAbrt = 0x04, kIdnf = 0x10, kUnc = 0x40;
}  // namespace ata

// The task-file registers, in the order of the channel block.
enum class TaskReg { Data, Features, Count, LbaLow, LbaMid, LbaHigh, Device, Command };

// What a packet engine offers a data command.
class DmaPort {
 public:
  virtual ~DmaPort() = default;
  // Moves `bytes` between the disk image at `diskOffset` and the packet's
  // list (its next bytes), in the direction given. With `later`, the bytes
  // of a write may go to the image on its own thread (the memory behind the
  // list is read there): the caller settles the image before the command
  // ends.
  virtual void dmaImage(DiskImage& image, bool toMemory, std::uint64_t diskOffset, std::uint64_t bytes,
                        bool later = false) = 0;
  // Moves a buffer of the disk's own (IDENTIFY data) to memory.
  virtual void dmaBuffer(std::span<const std::byte> data) = 0;
};

struct DiskFaults {
  std::vector<SectorRange> mediumErrors;  // reads and verifies of these sectors fail (UNC)
  // Writes of these sectors fail: the sectors before the first of them are
  // written, then the disk reports a device fault (DF, ERR with ABRT) and
  // the LBA it stopped at.
  std::vector<SectorRange> writeFaults;
  std::vector<SectorRange> hangs;         // media commands touching these never finish
  unsigned hangNext = 0;                  // the next n commands never finish
  std::set<std::uint8_t> hangCommands;    // these commands never finish
  std::set<std::uint8_t> abortCommands;   // answered with ABRT
  // Knob: each entry answers one command of its code with ABRT and is used
  // up (a real disk can abort a command once and take it when asked again).
  std::multiset<std::uint8_t> abortOnce;
  std::vector<SectorRange> aborts;        // media commands touching these are answered with ABRT
  bool busyStuck = false;                 // after the next reset BSY never clears
  bool smartExceeded = false;             // SMART RETURN STATUS: threshold exceeded
  std::optional<IdentifyWords> identify;  // IDENTIFY answers these words instead
};

struct DiskTiming {
  std::uint64_t commandUs = 0;      // from the command to its interrupt
  std::uint64_t resetBusyUs = 50'000;  // BSY after a reset
};

struct DiskCommand {
  std::uint8_t code = 0;
  std::uint8_t features = 0;
  std::uint64_t lba = 0;
  std::uint32_t count = 0;
  bool fromPacket = false;
  bool operator==(const DiskCommand&) const = default;
};

class AtaDevice {
 public:
  AtaDevice(const DiskConfig& config, VirtualClock& clock);
  ~AtaDevice();
  AtaDevice(const AtaDevice&) = delete;
  AtaDevice& operator=(const AtaDevice&) = delete;

  // ---- The task file (a parallel channel writes both of its devices) ----
  void writeRegister(TaskReg reg, std::uint8_t value);
  std::uint8_t readRegister(TaskReg reg, bool hob) const;
  std::uint8_t status() const { return status_; }
  std::uint8_t error() const { return error_; }
  // The command register. `dma` is the packet engine of a packet's command,
  // null for a direct task-file command.
  void command(std::uint8_t code, DmaPort* dma);
  std::uint16_t readData();
  // The engine that started the running command gives up on it: a write
  // whose bytes are on their way to the image lands first, so that nothing
  // reads the engine's memory after this.
  void abandonDma() {
    landWrite();
    dma_ = nullptr;
  }

  bool intrq() const { return intrq_; }
  void clearIntrq() { intrq_ = false; }
  // Called when the disk raises its interrupt (a command finished).
  std::function<void()> onInterrupt;

  // The reset line (hard reset, power-on reset on release).
  void setReset(bool asserted);
  bool busy() const { return (status_ & ata::kBsy) != 0; }

  DiskImage& image() { return image_; }
  const DiskConfig& config() const { return config_; }
  IdentifyWords identify() const;
  bool lba48() const { return config_.lba48; }
  bool smartEnabled() const { return smartEnabled_; }
  bool writeCacheEnabled() const { return writeCache_; }
  int udmaMode() const { return udma_; }

  DiskFaults faults;
  DiskTiming timing;
  // The commands the disk received, oldest first (the last 4,096).
  const std::deque<DiskCommand>& commands() const { return commands_; }

 private:
  struct Reg2 {
    std::uint8_t cur = 0, prev = 0;
    void put(std::uint8_t v) {
      prev = cur;
      cur = v;
    }
  };
  void execute(std::uint8_t code);
  void finish(std::uint8_t status, std::uint8_t error);
  void fail(std::uint8_t error) { finish(ata::kDrdy | ata::kDsc | ata::kErr, error); }
  void setSignature();
  void reportLba(std::uint64_t lba, bool ext);
  std::uint64_t lba28() const;
  std::uint64_t lba48v() const;
  void mediaCommand(std::uint8_t code);
  // A write whose bytes went to the image on its own thread: landWrite()
  // waits until they are in (keeping a failure for the command's end);
  // endWrite() then ends the command, with a write fault where the image
  // failed.
  void landWrite();
  void endWrite();
  // Ends the command with a write fault at `lba`.
  void writeFault(std::uint64_t lba, bool ext);
  bool clearMarks(std::uint64_t lba, std::uint64_t count);
  void writeUncorrectable();
  struct InFlightWrite {
    // Spelled out: a nested record with member initialisers is not yet
    // default-constructible where std::optional asks, for some compilers.
    InFlightWrite() noexcept {}
    std::uint64_t lba = 0;
    std::uint64_t count = 0;
    bool ext = false;
    bool landed = false;
    std::optional<std::uint64_t> failedAt;
  };

  DiskConfig config_;
  VirtualClock& clock_;
  DiskImage image_;
  Reg2 features_, count_, lbaLow_, lbaMid_, lbaHigh_;
  std::uint8_t device_ = 0;
  std::uint8_t status_ = 0x50;
  std::uint8_t error_ = 0x01;
  bool intrq_ = false;
  bool inReset_ = false;
  DmaPort* dma_ = nullptr;
  std::optional<VirtualClock::EventId> pending_;
  std::optional<InFlightWrite> write_;  // while set, pending_ is endWrite()
  VirtualClock::ObserverId abandonObserver_ = 0;
  std::vector<std::uint16_t> pio_;
  std::size_t pioNext_ = 0;
  bool smartEnabled_ = false;
  bool writeCache_ = true;
  int udma_ = -1, mwdma_ = -1;
  std::deque<DiskCommand> commands_;
};

}  // namespace sim::raid
