// The chip's serial-bus master (global registers 0x51-0x5B) and the
// enclosures on its bus.
//
// The master. 0x51 is control and status: bit 0 written resets the master;
// bits 1 (done and acknowledged) and 2 (failed: not acknowledged, or
// stopped) are write-one-to-clear; bits 3-4 mask the transfer's interrupt
// and read back as written; writing them with a transfer running stops it
// (it ends with bit 2). 0x52 holds the number of bytes to read, 0x53 the
// number to write (the address byte included), and a dword write of 0x54
// starts a transfer of that frame: byte 0 the 8-bit device address (bit 0
// = read), bytes 1-3 the bytes to write after it. 0x58 holds the bytes read.
// A transfer takes 10 us per bit at 100 kHz (a start, 9 bits a byte, a
// stop) of machine time. A read of 0x51 takes 1 us of the master's time, so
// a driver that polls it without a stall sees a transfer end after about as
// many reads as the transfer lasts in microseconds. A frame written while a
// transfer runs abandons that transfer. The line is up while a transfer
// has ended with bits 3-4 clear.
//
// The enclosures. Slot s (0-3) answers at the 8-bit addresses s x 0x20 +
// an even offset:
//   0x00 read: the kind byte; address only: answered when the slot exists
//   0x02, 0x04 address only: open and close the enclosure's monitor chip,
//        which then answers at 0x50 (write) and 0x51 (read); slot 2 does not
//        decode offset 0x10, which is that address
//   0x06, 0x08, 0x0A, 0x18 address only: status colour 2, 3, 4 and 0
//   0x08 read: bits 0-1 the default status colour code
//   0x0C, 0x0E address only: activity mode 1 and 0
//   0x12 write: 0x80 puts the bay's LEDs out and drops the activity latch;
//        otherwise bit 3 clears the latch, bit 2 arms it (clear: disarmed),
//        and bits 0-1 are the status pattern code when bit 4 is set, else
//        the activity pattern code. Read: bits 0-1 the activity pattern
//        code, bit 2 armed, bit 3 the latch (set when the bay's drive ran a
//        command while armed), bit 6 a drive in the bay
//   0x14 write: stored; 0x16 write: the global LED value
// An enclosure that has stopped answering acknowledges nothing; one that
// answers nonsense acknowledges everything and reads bytes of no meaning.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "sim/raid/enclosure_config.h"
#include "sim/raid/monitor_chip.h"
#include "sim/raid/virtual_clock.h"

namespace sim::raid {

// What a bay's LEDs show, as the enclosure's codes.
struct BayLeds {
  std::uint8_t statusColour = 0;        // 0, 2, 3, 4 (the address last sent)
  std::uint8_t statusPattern = 0xFF;    // code 0-3 of register 0x12 with bit 4; 0xFF none yet
  std::uint8_t activityMode = 0;        // 0 or 1
  std::uint8_t activityPattern = 0xFF;  // code 0-3 of register 0x12; 0xFF none yet
  std::uint8_t global = 0;              // register 0x16
  bool operator==(const BayLeds&) const = default;
};

class Enclosure {
 public:
  // `drivePresent` tells whether a port has a drive.
  Enclosure(EnclosureConfig config, VirtualClock& clock, std::function<bool(unsigned port)> drivePresent);

  const EnclosureConfig& config() const { return config_; }
  bool holdsSlot(unsigned slot) const { return slot >= config_.slot && slot < config_.slot + config_.bays; }
  bool answering() const;
  bool hasMonitor() const { return chip_ != nullptr; }
  // Knob: the monitor chip acknowledges nothing while its slots still answer.
  void silenceMonitor(bool on) { monitorSilent_ = on; }
  bool monitorAnswering() const { return answering() && !monitorSilent_; }
  MonitorChip* monitor() { return chip_.get(); }

  // A transfer to one of its slots' offsets; false: not acknowledged.
  bool write(unsigned slot, std::uint8_t offset, std::span<const std::uint8_t> bytes);
  bool read(unsigned slot, std::uint8_t offset, std::span<std::uint8_t> out);

  // A command ran on a drive of this port.
  void driveActivity(unsigned port);

  // The state of bay b (0-3), as a test or the host sees it.
  const BayLeds& leds(unsigned bay) const { return leds_.at(bay); }
  bool latch(unsigned bay) const { return latched_.at(bay); }
  bool armed(unsigned bay) const { return armed_.at(bay); }

 private:
  EnclosureConfig config_;
  VirtualClock& clock_;
  std::function<bool(unsigned)> drivePresent_;
  std::unique_ptr<MonitorChip> chip_;
  Nonsense noise_;
  std::array<BayLeds, 4> leds_{};
  std::array<bool, 4> latched_{}, armed_{};
  std::array<std::uint8_t, 4> reg14_{};
  bool monitorSilent_ = false;
};

// One transfer as the bus saw it.
struct SerialTransfer {
  std::uint8_t address = 0;           // the 8-bit address (bit 0: read)
  std::vector<std::uint8_t> written;  // the bytes after the address
  std::vector<std::uint8_t> read;     // the bytes read
  bool acknowledged = false;
  bool stopped = false;    // stopped, or abandoned by a new frame
  bool interrupt = false;  // ended with its interrupt unmasked
  bool operator==(const SerialTransfer&) const = default;
};

class SerialBus {
 public:
  static constexpr std::uint8_t kReset = 0x01, kDone = 0x02, kFailed = 0x04, kMasks = 0x18;
  static constexpr std::uint64_t kBitUs = 10, kStatusReadUs = 1;

  SerialBus(VirtualClock& clock, std::vector<std::unique_ptr<Enclosure>> enclosures);
  ~SerialBus();

  // The registers 0x51-0x5B, byte by byte (0x54 as a whole starts a transfer).
  std::uint8_t peekControl() const { return control_; }
  std::uint8_t readControl();  // a read that takes the master's time
  void writeControl(std::uint8_t value);
  std::uint8_t registerByte(std::uint32_t at) const;  // 0x52-0x5B as stored
  void writeCount(bool read, std::uint8_t value) { (read ? readCount_ : writeCount_) = value; }
  void writeFrameByte(unsigned i, std::uint8_t value) { frame_[i] = value; }
  void start(std::uint32_t frame);
  bool interruptAsserted() const { return !(control_ & kMasks) && (control_ & (kDone | kFailed)); }

  void driveActivity(unsigned port);
  Enclosure* enclosureOfSlot(unsigned slot);
  const std::vector<std::unique_ptr<Enclosure>>& enclosures() const { return enclosures_; }

  // Knob: a device holds the bus, so no transfer ends until it is stopped.
  void holdBus(bool on) { held_ = on; }
  // The transfers that ended, oldest first (the last 4,096).
  const std::deque<SerialTransfer>& transfers() const { return log_; }
  void clearTransfers() { log_.clear(); }
  bool running() const { return running_; }

 private:
  void finish(bool stopped);
  bool deliver(SerialTransfer& t);
  std::uint64_t durationUs() const;

  VirtualClock& clock_;
  std::vector<std::unique_ptr<Enclosure>> enclosures_;
  std::uint8_t control_ = 0, readCount_ = 0, writeCount_ = 0;
  std::array<std::uint8_t, 4> frame_{}, data_{};
  bool running_ = false, held_ = false;
  std::uint64_t startedUs_ = 0, polledUs_ = 0;
  std::uint8_t runReadCount_ = 0, runWriteCount_ = 0;
  std::array<std::uint8_t, 4> runFrame_{};
  std::optional<VirtualClock::EventId> event_;
  Enclosure* openChip_ = nullptr;  // whose monitor chip answers at 0x50/0x51
  std::deque<SerialTransfer> log_;
};

}  // namespace sim::raid
