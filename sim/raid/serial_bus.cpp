/*
 * Models a serial-bus master and the drive enclosures behind it. start() takes a copy of the frame
 * and counts and schedules the end of the transfer; finish() then delivers it to a bay or to an
 * opened monitor chip, sets the done or failed bit and logs it. A transfer ends by the clock's
 * event or by enough polling of the control register, whichever comes first. A new start, a reset
 * or a write of mask bits cuts a running one short.
 */
#include "sim/raid/serial_bus.h"

#include <algorithm>

namespace sim::raid {

namespace {

// Once the log is full, each new transfer pushes out the oldest.
constexpr std::size_t kTransferLog = 4096;
constexpr std::uint8_t kMonitorAddress = 0x50;  // 0x51 to read
constexpr std::uint8_t kSlotStride = 0x20;

// Offsets of a slot's addresses.
constexpr std::uint8_t kKind = 0x00, kOpen = 0x02, kClose = 0x04, kColour2 = 0x06, kColour3 = 0x08, kColour4 = 0x0A,
                       kMode1 = 0x0C, kMode0 = 0x0E, kUndecoded = 0x10, kControl = 0x12, kTie = 0x14, kGlobal = 0x16,
                       kColour0 = 0x18;
// The first value counts only when it is the whole byte written; the others are single bits.
constexpr std::uint8_t kLedsOut = 0x80, kClearLatch = 0x08, kArm = 0x04, kStatusPattern = 0x10, kDrivePresent = 0x40;

}  // namespace

// ---- An enclosure ----

Enclosure::Enclosure(EnclosureConfig config, VirtualClock& clock, std::function<bool(unsigned)> drivePresent)
    : config_(std::move(config)), clock_(clock), drivePresent_(std::move(drivePresent)), noise_(config_.slot + 17) {
  if (config_.monitor)
    chip_ = std::make_unique<MonitorChip>(config_.readings, config_.faults, clock_, config_.nonsense, config_.slot + 5);
}

// Silent from the set moment on, that microsecond included. Without a set time it always answers.
bool Enclosure::answering() const {
  return !(config_.stopsAnsweringAfterUs && clock_.nowUs() >= *config_.stopsAnsweringAfterUs);
}

// Returns whether the enclosure acknowledges. The slot must be one of its own, or the bay number
// below would wrap.
bool Enclosure::write(unsigned slot, std::uint8_t offset, std::span<const std::uint8_t> bytes) {
  if (!answering()) return false;
  if (config_.nonsense) return true;
  unsigned bay = slot - config_.slot;
  BayLeds& led = leds_[bay];
  // With no data byte the address itself is the command: it picks a colour or a mode.
  if (bytes.empty()) {
    switch (offset) {
      case kKind:
      case kOpen:
      case kClose:
      case kControl:
        return true;
      case kColour2:
        led.statusColour = 2;
        return true;
      case kColour3:
        led.statusColour = 3;
        return true;
      case kColour4:
        led.statusColour = 4;
        return true;
      case kColour0:
        led.statusColour = 0;
        return true;
      case kMode1:
        led.activityMode = 1;
        return true;
      case kMode0:
        led.activityMode = 0;
        return true;
      default:
        return false;
    }
  }
  std::uint8_t v = bytes[0];
  switch (offset) {
    case kControl:
      if (v == kLedsOut) {
        led = BayLeds{};
        latched_[bay] = armed_[bay] = false;
        return true;
      }
      // The bits act independently. 0x1D clears the latch, arms the bay and sets the status
      // pattern to 1; without the 0x04 bit the same write would disarm it.
      if (v & kClearLatch) latched_[bay] = false;
      armed_[bay] = (v & kArm) != 0;
      if (v & kStatusPattern)
        led.statusPattern = v & 3;
      else
        led.activityPattern = v & 3;
      return true;
    case kTie:
      reg14_[bay] = v;
      return true;
    case kGlobal:
      led.global = v;
      return true;
    default:
      return false;
  }
}

bool Enclosure::read(unsigned slot, std::uint8_t offset, std::span<std::uint8_t> out) {
  if (!answering()) return false;
  unsigned bay = slot - config_.slot;
  std::uint8_t v = 0;
  // A set kind byte wins even over a nonsense enclosure, so this check has to come before that
  // one.
  if (offset == kKind && config_.kindByte) {
    for (std::uint8_t& b : out) b = *config_.kindByte;
    return true;
  }
  if (config_.nonsense) {
    if (offset != kKind && offset != kColour3 && offset != kControl) return false;
    for (std::uint8_t& b : out) b = noise_.next();
    return true;
  }
  switch (offset) {
    case kKind:
      v = config_.kindByte ? *config_.kindByte : config_.shapeByte();
      break;
    case kColour3:
      v = config_.colour & 3;
      break;
    case kControl: {
      int port = config_.ports[bay];
      bool present = port >= 0 && drivePresent_(unsigned(port));
      // 0xFF is no pattern a write can set, as those are 0 to 3; it reads back as 0.
      std::uint8_t pattern = leds_[bay].activityPattern == 0xFF ? 0 : leds_[bay].activityPattern;
      // A bay with a drive, armed and latched, with pattern 1 reads 0x4D.
      v = std::uint8_t(pattern | (armed_[bay] ? kArm : 0) | (latched_[bay] ? kClearLatch : 0) |
                       (present ? kDrivePresent : 0));
      break;
    }
    default:
      return false;
  }
  // A longer read repeats the same byte.
  for (std::uint8_t& b : out) b = v;
  return true;
}

void Enclosure::driveActivity(unsigned port) {
  for (unsigned b = 0; b < config_.bays; ++b) {
    // Activity is remembered only while the bay is armed, and stays so until a control write
    // clears it.
    if (config_.ports[b] == int(port) && armed_[b]) latched_[b] = true;
  }
}

// ---- The master ----

SerialBus::SerialBus(VirtualClock& clock, std::vector<std::unique_ptr<Enclosure>> enclosures)
    : clock_(clock), enclosures_(std::move(enclosures)) {}

SerialBus::~SerialBus() {
  // The scheduled event calls back into this object, so it must not outlive it.
  if (event_) clock_.cancel(*event_);
}

Enclosure* SerialBus::enclosureOfSlot(unsigned slot) {
  for (auto& e : enclosures_) {
    if (e->holdsSlot(slot)) return e.get();
  }
  return nullptr;
}

void SerialBus::driveActivity(unsigned port) {
  for (auto& e : enclosures_) e->driveActivity(port);
}

std::uint64_t SerialBus::durationUs() const {
  // The write count includes the address byte, so a count of 0 still takes one byte's time. One
  // written and four read bytes make 2 + 9 * 5 = 47 bit times.
  unsigned bytes = (runWriteCount_ ? runWriteCount_ : 1u) + runReadCount_;
  return kBitUs * (2 + 9 * std::uint64_t(bytes));
}

std::uint8_t SerialBus::readControl() {
  if (running_) {
    // Each poll adds its own cost to the time passed, so a loop that only reads this register sees
    // the transfer end even if the clock stands still. The read that reaches the end already
    // returns the result.
    polledUs_ += kStatusReadUs;
    if (!held_ && clock_.nowUs() - startedUs_ + polledUs_ >= durationUs()) finish(false);
  }
  return control_;
}

void SerialBus::writeControl(std::uint8_t value) {
  if (value & kReset) {
    // Stopping sets a result bit, so the register is cleared after it, not before.
    if (running_) finish(true);
    control_ = 0;
  }
  if (running_ && (value & kMasks)) finish(true);
  // Writing a one to done or failed clears it. This follows the stop above, so one write can both
  // stop a transfer and clear the failure that the stop leaves.
  control_ &= std::uint8_t(~(value & (kDone | kFailed)));
  control_ = std::uint8_t((control_ & (kDone | kFailed)) | (value & kMasks));
}

std::uint8_t SerialBus::registerByte(std::uint32_t at) const {
  switch (at) {
    case 0x52:
      return readCount_;
    case 0x53:
      return writeCount_;
    case 0x54:
    case 0x55:
    case 0x56:
    case 0x57:
      return frame_[at - 0x54];
    case 0x58:
    case 0x59:
    case 0x5A:
    case 0x5B:
      return data_[at - 0x58];
    default:
      return 0;
  }
}

void SerialBus::start(std::uint32_t frame) {
  if (running_) finish(true);  // abandoned
  // The lowest byte goes first and is the address. Frame 0x00000452 with a write count of 2 sends
  // 0x04 to address 0x52, which arms the bay at slot 2.
  for (unsigned i = 0; i < 4; ++i) frame_[i] = runFrame_[i] = std::uint8_t(frame >> (8 * i));
  // Counts are clipped to the four bytes of the registers. The copies let the registers be
  // rewritten without changing the transfer under way.
  runReadCount_ = std::uint8_t(std::min<unsigned>(readCount_, 4));
  runWriteCount_ = std::uint8_t(std::min<unsigned>(writeCount_, 4));
  running_ = true;
  startedUs_ = clock_.nowUs();
  polledUs_ = 0;
  event_ = clock_.scheduleIn(durationUs(), [this] {
    // The event has fired, so it is forgotten first and finish() does not cancel it again.
    event_.reset();
    if (running_ && !held_) finish(false);
  });
}

void SerialBus::finish(bool stopped) {
  running_ = false;
  if (event_) {
    clock_.cancel(*event_);
    event_.reset();
  }
  SerialTransfer t;
  t.address = runFrame_[0];
  // Starts at 1 because byte 0 is the address, already stored.
  for (unsigned i = 1; i < runWriteCount_; ++i) t.written.push_back(runFrame_[i]);
  t.stopped = stopped;
  // A stopped transfer never reaches a device, so it changes nothing there.
  if (!stopped) t.acknowledged = deliver(t);
  control_ |= t.acknowledged ? kDone : kFailed;
  t.interrupt = interruptAsserted();
  if (log_.size() >= kTransferLog) log_.pop_front();
  log_.push_back(std::move(t));
}

// Bit 0 of the address tells a read from a write.
bool SerialBus::deliver(SerialTransfer& t) {
  const std::uint8_t address = t.address;
  const bool read = address & 1;
  std::vector<std::uint8_t> in(read ? runReadCount_ : 0);
  bool ack = false;
  if ((address & 0xFE) == kMonitorAddress && openChip_) {
    MonitorChip* chip = openChip_->monitor();
    ack = openChip_->monitorAnswering();
    if (ack && !read && !t.written.empty()) {
      // The first byte selects a register and stays in force for later reads; a second byte is
      // written to it.
      chip->select(t.written[0]);
      if (t.written.size() >= 2) chip->write(t.written[0], t.written[1]);
    }
    if (ack && read) {
      for (std::uint8_t& b : in) b = chip->read(chip->selected());
    }
  } else {
    unsigned slot = address / kSlotStride;
    // Address 0x47 is slot 2, offset 6, with the read bit masked off.
    std::uint8_t offset = address % kSlotStride & 0x1E;
    Enclosure* e = enclosureOfSlot(slot);
    // Slot 2 with this offset is 0x50, the monitor's own address. With no chip opened it goes
    // unacknowledged instead of reaching the bay.
    if (e && !(slot == 2 && offset == kUndecoded)) {
      ack = read ? e->read(slot, offset, in) : e->write(slot, offset, t.written);
      // Opening replaces a chip opened before, so one at most answers at the shared address. A
      // close counts only when it comes from the enclosure that is open.
      if (ack && !read && t.written.empty() && offset == kOpen && e->hasMonitor()) openChip_ = e;
      if (ack && !read && t.written.empty() && offset == kClose && openChip_ == e) openChip_ = nullptr;
    }
  }
  // An unacknowledged read leaves the data register as it was, and a short one changes only its
  // first bytes.
  if (ack && read) {
    for (std::size_t i = 0; i < in.size(); ++i) data_[i] = in[i];
    t.read = in;
  }
  return ack;
}

}  // namespace sim::raid
