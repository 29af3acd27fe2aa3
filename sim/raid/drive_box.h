// A drive box: an enclosure in front of device 0 of a parallel channel that
// the driver speaks to through the channel's task file, in a register state
// of the box's own. Outside that state it passes everything to its drive.
//
// Entering the state:
//  - the knock: sector count <- 0x80, then device <- 0xE0 three times. A
//    full-featured box is then in its register state; another box answers
//    its capabilities until it is committed: LBA high <- 0x10 asks whether
//    it has the switched state (LBA high then reads 0x10), and LBA mid <- 0
//    commits (a box without the switched state cannot be committed);
//  - the switch line (channel +0x61 bit 0) raised: a full-featured box, or
//    one with the switched state, is in its register state at once.
// Leaving it: a status read with the switch line low (the drive answers
// that read).
// In the state (and while knocked):
//   sector count  reads what was written (0x10 after the knock); a write
//                 sets the LED to bits 0-1; 7 powers the drive on
//   device        reads the drive state: 0x08 a powered drive, 0x0C one that
//                 was put in since the last acknowledgement (a write of 0x08,
//                 which the box takes in any state), 0x01 no drive, 0x02 the
//                 drive is off; while knocked and not committed, the
//                 capabilities: bit 2 clear a fan, bit 3 clear a temperature
//   LBA high      reads 3 (knocked and not committed: 0, or 0x10 after the
//                 question); writes 0xB0, 0xC0, 0xD0 choose a transfer to the
//                 monitor chip, whose bytes go to LBA mid:
//                 0xB0: value, register, 0x5A, 0x03 writes the register;
//                 0xC0: register, 0x5A, 0x02 names the register to read;
//                 0xD0: 0x5B, 0x11 reads it; LBA high <- 0xD0 again puts the
//                 value in LBA mid
//   LBA mid       reads 0x01 when a transfer is done (0 before)
// A box that answers nonsense reads bytes of no meaning in its own
// registers, and its chip answers nonsense too.
// The drive behind an unpowered box is not on the channel; powering it on
// puts it there after a spin-up of 3 s.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/raid/ata_device.h"
#include "sim/raid/enclosure_config.h"
#include "sim/raid/monitor_chip.h"

namespace sim::raid {

class AtaChannel;

class DriveBox {
 public:
  static constexpr std::uint64_t kSpinUpUs = 3'000'000;

  DriveBox(DriveBoxConfig config, AtaChannel& channel, VirtualClock& clock);
  ~DriveBox();

  // The channel's direct task-file traffic. A write the box takes for itself
  // answers true (the drive does not see it); a read the box answers gives
  // its value, else nullopt (the drive answers).
  bool write(TaskReg reg, std::uint8_t value);
  std::optional<std::uint8_t> read(TaskReg reg);
  void setSwitchLine(bool high);
  // A drive was put into the box (true) or pulled out.
  void driveChanged(bool present);
  // Knob: the box cuts its drive's power (the drive leaves the channel).
  void powerOff();
  // Knob: the box's own power key turned on: the box powers its drive as
  // for the driver's power-on (it reaches the channel after its spin-up),
  // with no word from the driver.
  void pressPowerKey() { powerOn(); }
  // Knob: the box answers in its register state, its monitor chip does not:
  // a transfer through LBA high and mid takes its bytes and never ends (LBA
  // mid never shows it done), and nothing reaches the chip.
  void silenceMonitor(bool on) { monitorSilent_ = on; }

  const DriveBoxConfig& config() const { return config_; }
  bool inRegisterState() const { return state_ != State::Transparent; }
  std::uint8_t led() const { return led_; }
  bool powered() const { return powered_; }
  MonitorChip& monitor() { return *chip_; }

 private:
  enum class State { Transparent, Knocked, Entered };
  bool answering() const;
  bool drivePresent() const;
  std::uint8_t driveState() const;
  void powerOn();
  void monitorByte(std::uint8_t value);

  DriveBoxConfig config_;
  AtaChannel& channel_;
  VirtualClock& clock_;
  std::unique_ptr<MonitorChip> chip_;
  Nonsense noise_;
  State state_ = State::Transparent;
  unsigned knock_ = 0;
  bool line_ = false, asked_ = false, changed_ = false;
  bool powered_ = true, ownAttach_ = false, monitorSilent_ = false;
  std::uint8_t control_ = 0x10, led_ = 0, page_ = 0;
  std::uint8_t mode_ = 0, midOut_ = 0, named_ = 0;
  std::optional<std::uint8_t> fetched_;
  std::vector<std::uint8_t> stream_;
  std::unique_ptr<AtaDevice> parked_;  // the drive while the box is off
  std::optional<VirtualClock::EventId> spinUp_;
};

}  // namespace sim::raid
