/*
 * Puts a drive box between the task-file registers and the drive at device 0 of a channel. While
 * the box is transparent, `write` returns false and `read` returns no value, so the drive answers
 * for itself; a knock sequence or the switch line turns the same registers into the box's own.
 * There the host controls power and LEDs and exchanges byte messages with the monitor chip. The
 * drive is either attached to the channel or held in `parked_` while unpowered or spinning up.
 */
#include "sim/raid/drive_box.h"

#include "sim/raid/ata_channel.h"

namespace sim::raid {

namespace {

constexpr std::uint8_t kKnock = 0x80, kSelect = 0xE0, kAcknowledge = 0x08, kPowerOn = 0x07;
constexpr std::uint8_t kAsk = 0x10, kCommit = 0x00, kSignature = 0x03;
constexpr std::uint8_t kWriteMode = 0xB0, kNameMode = 0xC0, kFetchMode = 0xD0, kMagic = 0x5A;
constexpr std::uint8_t kDone = 0x01;

// The box's temperature is the chip's bank-1 sensor.
SensorReadings chipReadings(const DriveBoxConfig& c) {
  SensorReadings r = c.readings;
  r.temperatureHalfDegrees[1] = c.readings.temperatureHalfDegrees[0];
  return r;
}
// A temperature rise set as 1 becomes 2, to match the reading copied by `chipReadings`; other
// values and an unset one pass unchanged.
SensorFaults chipFaults(const DriveBoxConfig& c) {
  SensorFaults f = c.faults;
  if (f.temperatureRises && *f.temperatureRises == 1) f.temperatureRises = 2;
  return f;
}

}  // namespace

// The initializers read `config_` because `config` has been moved from, so `config_` must be
// declared before `chip_` and `noise_`.
DriveBox::DriveBox(DriveBoxConfig config, AtaChannel& channel, VirtualClock& clock)
    : config_(std::move(config)),
      channel_(channel),
      clock_(clock),
      chip_(std::make_unique<MonitorChip>(chipReadings(config_), chipFaults(config_), clock, config_.nonsense,
                                          config_.port + 11)),
      noise_(config_.port + 23) {
  powered_ = config_.powered;
  if (!powered_) parked_ = channel_.detach(0);
}

DriveBox::~DriveBox() {
  // The scheduled callback captures `this`, so it must not outlive the box.
  if (spinUp_) clock_.cancel(*spinUp_);
}

bool DriveBox::answering() const {
  return !(config_.stopsAnsweringAfterUs && clock_.nowUs() >= *config_.stopsAnsweringAfterUs);
}

bool DriveBox::drivePresent() const { return channel_.device(0) != nullptr || parked_ != nullptr; }

// 0x01 is no drive, 0x02 a drive unpowered or still spinning up, 0x08 a running one, and 0x0C a
// running one whose change is not yet acknowledged.
std::uint8_t DriveBox::driveState() const {
  if (!drivePresent()) return 0x01;
  if (!powered_ || !channel_.device(0)) return 0x02;
  return std::uint8_t(0x08 | (changed_ ? 0x04 : 0));
}

void DriveBox::driveChanged(bool present) {
  // `ownAttach_` keeps the box's own attach after spin-up from counting as a changed drive.
  if (ownAttach_ || !present) return;
  changed_ = true;
  if (!powered_) parked_ = channel_.detach(0);
}

void DriveBox::powerOff() {
  powered_ = false;
  if (spinUp_) {
    clock_.cancel(*spinUp_);
    spinUp_.reset();
  }
  // During a spin-up the drive is still in `parked_`; detaching unconditionally would overwrite
  // it.
  if (channel_.device(0)) parked_ = channel_.detach(0);
}

void DriveBox::powerOn() {
  if (powered_) return;
  powered_ = true;
  if (!parked_ || spinUp_) return;
  spinUp_ = clock_.scheduleIn(kSpinUpUs, [this] {
    // Cleared first, so that a later `powerOff` does not cancel an event that has already fired.
    spinUp_.reset();
    if (!parked_ || !powered_) return;
    ownAttach_ = true;
    channel_.attach(0, std::move(parked_));
    ownAttach_ = false;
  });
}

// A high line enters without a knock. Lowering it changes no state by itself: the next read of the
// command register does.
void DriveBox::setSwitchLine(bool high) {
  line_ = high;
  if (high && state_ == State::Transparent && answering() && (config_.full || config_.switched)) {
    state_ = State::Entered;
  }
}

bool DriveBox::write(TaskReg reg, std::uint8_t value) {
  if (reg == TaskReg::Device && value == kAcknowledge) changed_ = false;
  if (state_ != State::Transparent && !answering()) state_ = State::Transparent;
  if (state_ == State::Transparent) {
    // Follow the knock; the drive sees every write.
    if (reg == TaskReg::Count && value == kKnock)
      knock_ = 1;
    else if (reg == TaskReg::Device && value == kSelect && knock_ >= 1 && knock_ <= 3)
      ++knock_;
    else
      knock_ = 0;
    // Count 0x80 makes `knock_` 1 and three device writes of 0xE0 bring it to 4; another write in
    // between starts over. A box that is not full must still get `kAsk`, then `kCommit`.
    if (knock_ == 4 && answering()) {
      knock_ = 0;
      state_ = config_.full ? State::Entered : State::Knocked;
      control_ = 0x10;
      asked_ = false;
    }
    return false;
  }
  switch (reg) {
    case TaskReg::Device:
      return value != kSelect;  // a select reaches the drive too
    case TaskReg::Count:
      control_ = value;
      if (state_ == State::Entered) {
        led_ = value & 3;
        if (value == kPowerOn) powerOn();
      }
      return true;
    case TaskReg::LbaLow:
      page_ = value;
      return true;
    case TaskReg::LbaHigh:
      if (state_ == State::Knocked) {
        if (value == kAsk) asked_ = true;
        return true;
      }
      mode_ = value;
      stream_.clear();
      // A fetched byte is handed over once, when fetch mode is selected again after the fetch
      // message.
      if (value == kFetchMode && fetched_) {
        midOut_ = *fetched_;
        fetched_.reset();
      } else {
        midOut_ = 0;
      }
      return true;
    case TaskReg::LbaMid:
      if (state_ == State::Knocked) {
        if (value == kCommit && asked_ && config_.switched) state_ = State::Entered;
        return true;
      }
      monitorByte(value);
      return true;
    default:
      return true;  // features and commands do not reach the drive in the register state
  }
}

void DriveBox::monitorByte(std::uint8_t value) {
  stream_.push_back(value);
  const auto& s = stream_;
  if (monitorSilent_) {
    if (s.size() >= 4) stream_.clear();
    return;
  }
  // The bytes 20 4E 5A 03 (hex) call `chip_->write(0x4E, 0x20)`. A wrong ending drops the message
  // and leaves `midOut_` as it was.
  if (mode_ == kWriteMode && s.size() == 4) {
    if (s[2] == kMagic && s[3] == 0x03) {
      chip_->write(s[1], s[0]);
      midOut_ = kDone;
    }
    stream_.clear();
  } else if (mode_ == kNameMode && s.size() == 3) {
    if (s[1] == kMagic && s[2] == 0x02) {
      named_ = s[0];
      midOut_ = kDone;
    }
    stream_.clear();
  } else if (mode_ == kFetchMode && s.size() == 2) {
    if (s[0] == 0x5B && s[1] == 0x11) {
      fetched_ = chip_->read(named_);
      midOut_ = kDone;
    }
    stream_.clear();
  } else if (s.size() >= 4) {
    stream_.clear();
  }
}

std::optional<std::uint8_t> DriveBox::read(TaskReg reg) {
  if (state_ != State::Transparent && !answering()) state_ = State::Transparent;
  if (state_ == State::Transparent) return std::nullopt;
  if (reg == TaskReg::Command) {
    if (line_) return std::uint8_t(0x50);
    state_ = State::Transparent;  // the drive answers, and has the task file again
    return std::nullopt;
  }
  // Nonsense in the box's own registers; the monitor chip's answers come
  // through LBA mid.
  if (config_.nonsense && reg != TaskReg::LbaMid) return noise_.next();
  switch (reg) {
    case TaskReg::Count:
      return control_;
    case TaskReg::Device:
      // A set bit means a missing feature: with neither fan nor temperature this reads 0xAC.
      if (state_ == State::Knocked)
        return std::uint8_t(0xA0 | (config_.fan ? 0 : 0x04) | (config_.temperature ? 0 : 0x08));
      return driveState();
    case TaskReg::LbaHigh:
      if (state_ == State::Knocked) return std::uint8_t(asked_ && config_.switched ? 0x10 : 0x00);
      return kSignature;
    case TaskReg::LbaMid:
      return state_ == State::Entered ? midOut_ : std::uint8_t(0);
    case TaskReg::LbaLow:
      return page_;
    default:
      return std::uint8_t(0);
  }
}

}  // namespace sim::raid
