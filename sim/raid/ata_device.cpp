#include "sim/raid/ata_device.h"

#include <algorithm>

namespace sim::raid {

using namespace ata;

namespace {

constexpr std::size_t kCommandLog = 4096;
constexpr std::uint8_t kReady = kDrdy | kDsc;

bool isExt(std::uint8_t code) {
  switch (code) {
    case 0x24: case 0x25: case 0x29: case 0x34: case 0x35: case 0x39: case 0x42: case 0x45: case 0xEA:
      return true;
    default:
      return false;
  }
}

bool isDmaCommand(std::uint8_t code) { return code == 0xC8 || code == 0x25 || code == 0xCA || code == 0x35 || code == 0x3C; }

}  // namespace

AtaDevice::AtaDevice(const DiskConfig& config, VirtualClock& clock)
    : config_(config), clock_(clock), image_(config.image, config.sectors) {
  faults.smartExceeded = config.smartExceeded;
  faults.mediumErrors = config.mediumErrors;
  faults.writeFaults = config.writeFaults;
  timing.commandUs = config.commandUs;
  setSignature();
  if (config.spinUpUs) {
    status_ = kBsy;
    pending_ = clock_.scheduleIn(config.spinUpUs, [this] {
      pending_.reset();
      status_ = kReady;
    });
  }
  // When another event at this time fails, a write in flight lands before
  // the failure leaves the clock: nothing reads the request's memory after
  // that. The command itself ends with its event, if the clock goes on.
  abandonObserver_ = clock_.onAbandon([this] { landWrite(); });
}

AtaDevice::~AtaDevice() {
  clock_.removeObserver(abandonObserver_);
  if (pending_) clock_.cancel(*pending_);
}

void AtaDevice::setSignature() {
  count_ = {1, 1};
  lbaLow_ = {1, 1};
  lbaMid_ = {0, 0};
  lbaHigh_ = {0, 0};
  device_ = 0;
  error_ = 0x01;
}

void AtaDevice::writeRegister(TaskReg reg, std::uint8_t value) {
  switch (reg) {
    case TaskReg::Features: features_.put(value); break;
    case TaskReg::Count: count_.put(value); break;
    case TaskReg::LbaLow: lbaLow_.put(value); break;
    case TaskReg::LbaMid: lbaMid_.put(value); break;
    case TaskReg::LbaHigh: lbaHigh_.put(value); break;
    case TaskReg::Device: device_ = value; break;
    default: break;
  }
}

std::uint8_t AtaDevice::readRegister(TaskReg reg, bool hob) const {
  auto pick = [hob](const Reg2& r) { return hob ? r.prev : r.cur; };
  switch (reg) {
    case TaskReg::Features: return error_;
    case TaskReg::Count: return pick(count_);
    case TaskReg::LbaLow: return pick(lbaLow_);
    case TaskReg::LbaMid: return pick(lbaMid_);
    case TaskReg::LbaHigh: return pick(lbaHigh_);
    case TaskReg::Device: return device_;
    case TaskReg::Command: return status_;
    default: return 0;
  }
}

std::uint64_t AtaDevice::lba28() const {
  return lbaLow_.cur | std::uint64_t(lbaMid_.cur) << 8 | std::uint64_t(lbaHigh_.cur) << 16 |
         std::uint64_t(device_ & 0x0F) << 24;
}

std::uint64_t AtaDevice::lba48v() const {
  return lbaLow_.cur | std::uint64_t(lbaMid_.cur) << 8 | std::uint64_t(lbaHigh_.cur) << 16 |
         std::uint64_t(lbaLow_.prev) << 24 | std::uint64_t(lbaMid_.prev) << 32 | std::uint64_t(lbaHigh_.prev) << 40;
}

void AtaDevice::reportLba(std::uint64_t lba, bool ext) {
  lbaLow_.cur = std::uint8_t(lba);
  lbaMid_.cur = std::uint8_t(lba >> 8);
  lbaHigh_.cur = std::uint8_t(lba >> 16);
  if (ext) {
    lbaLow_.prev = std::uint8_t(lba >> 24);
    lbaMid_.prev = std::uint8_t(lba >> 32);
    lbaHigh_.prev = std::uint8_t(lba >> 40);
  } else {
    device_ = std::uint8_t((device_ & 0xF0) | ((lba >> 24) & 0x0F));
  }
}

IdentifyWords AtaDevice::identify() const {
  if (faults.identify) return *faults.identify;
  IdentifySettings s;
  s.sectors = config_.sectors;
  s.lba48 = config_.lba48;
  s.model = config_.model;
  s.serial = config_.serial;
  s.firmware = config_.firmware;
  s.smartEnabled = smartEnabled_;
  s.writeCacheEnabled = writeCache_;
  s.udmaMode = udma_;
  s.mwdmaMode = mwdma_;
  return buildIdentify(s);
}

void AtaDevice::command(std::uint8_t code, DmaPort* dma) {
  if (inReset_ || busy()) return;  // a busy disk ignores its command register
  DiskCommand record{code, features_.cur, isExt(code) ? lba48v() : lba28(), 0, dma != nullptr};
  record.count = isExt(code) ? (std::uint32_t(count_.prev) << 8 | count_.cur) : count_.cur;
  if (commands_.size() >= kCommandLog) commands_.pop_front();
  commands_.push_back(record);

  dma_ = dma;
  status_ = kBsy;
  intrq_ = false;
  pio_.clear();
  bool hang = faults.hangCommands.count(code) != 0;
  if (faults.hangNext) {
    --faults.hangNext;
    hang = true;
  }
  bool media = isDmaCommand(code) || code == 0x40 || code == 0x42;
  bool abort = false;
  if (media) {
    std::uint64_t n = isExt(code) ? (record.count ? record.count : 65536) : (record.count ? record.count : 256);
    for (const SectorRange& r : faults.hangs) hang = hang || r.overlaps(record.lba, n);
    for (const SectorRange& r : faults.aborts) abort = abort || r.overlaps(record.lba, n);
  }
  if (!dma && isDmaCommand(code)) hang = true;  // no engine will ever move its data
  if (hang) return;                           // BSY for ever, no interrupt
  pending_ = clock_.scheduleIn(timing.commandUs, [this, code, abort] {
    pending_.reset();
    if (abort) return fail(kAbrt);
    execute(code);
  });
}

void AtaDevice::finish(std::uint8_t status, std::uint8_t error) {
  status_ = status;
  error_ = error;
  dma_ = nullptr;
  intrq_ = true;
  if (onInterrupt) onInterrupt();
}

void AtaDevice::mediaCommand(std::uint8_t code) {
  bool ext = isExt(code);
  if (ext && !config_.lba48) return fail(kAbrt);
  std::uint64_t lba = ext ? lba48v() : lba28();
  std::uint64_t n = ext ? (std::uint64_t(count_.prev) << 8 | count_.cur) : count_.cur;
  if (n == 0) n = ext ? 65536 : 256;
  if (lba + n > config_.sectors) {
    reportLba(lba, ext);
    return fail(kIdnf);
  }
  bool write = code == 0xCA || code == 0x35 || code == 0x3C;
  bool data = isDmaCommand(code);
  std::uint64_t good = n;
  for (const SectorRange& r : write ? faults.writeFaults : faults.mediumErrors) {
    if (r.overlaps(lba, n)) good = std::min(good, std::max(r.first, lba) - lba);
  }
  // A sector marked unreadable fails reads until it is written.
  if (!write) {
    if (auto marked = image_.firstUnreadable(lba, n)) good = std::min(good, *marked - lba);
  }
  if (data && dma_ && write && good == n) {
    // The bytes go to the image on its own thread while the other disks
    // whose commands are due at this time take theirs; the command ends in
    // an event after theirs at the same time, once its bytes are in.
    write_ = InFlightWrite{};
    write_->lba = lba;
    write_->count = n;
    write_->ext = ext;
    try {
      dma_->dmaImage(image_, false, lba * kSectorBytes, n * kSectorBytes, true);
    } catch (...) {
      landWrite();  // what was handed over before the fault lands first
      write_.reset();
      throw;
    }
    pending_ = clock_.scheduleIn(0, [this] {
      pending_.reset();
      endWrite();
    });
    return;
  }
  if (data && dma_ && good) {
    try {
      dma_->dmaImage(image_, !write, lba * kSectorBytes, good * kSectorBytes);
    } catch (const DiskImageIoError& e) {
      if (!write) throw;
      return writeFault(e.offset() / kSectorBytes, ext);
    }
  }
  if (write && data && dma_ && good && !clearMarks(lba, good)) return writeFault(lba, ext);
  if (good < n) {
    if (write) return writeFault(lba + good, ext);
    reportLba(lba + good, ext);
    return fail(kUnc);
  }
  finish(kReady, 0);
}

void AtaDevice::landWrite() {
  if (!write_ || write_->landed) return;
  write_->landed = true;
  try {
    image_.settle();
  } catch (const DiskImageIoError& e) {
    write_->failedAt = e.offset() / kSectorBytes;
  } catch (...) {
    write_->failedAt = write_->lba;
  }
}

void AtaDevice::endWrite() {
  landWrite();
  InFlightWrite w = *write_;
  write_.reset();
  if (w.failedAt) {
    if (*w.failedAt > w.lba) clearMarks(w.lba, *w.failedAt - w.lba);
    return writeFault(*w.failedAt, w.ext);
  }
  if (!clearMarks(w.lba, w.count)) return writeFault(w.lba, w.ext);
  finish(kReady, 0);
}

// Written sectors read again: their marks go. FALSE when the marks' file
// could not be rewritten.
bool AtaDevice::clearMarks(std::uint64_t lba, std::uint64_t count) {
  try {
    image_.clearUnreadable(lba, count);
    return true;
  } catch (const DiskImageIoError&) {
    return false;
  }
}

// WRITE UNCORRECTABLE EXT: the sectors are marked so that their reads fail
// (UNC) until they are written again. Features 0x55 marks them
// pseudo-uncorrectable, 0xAA flagged; both read the same here.
void AtaDevice::writeUncorrectable() {
  if (!config_.lba48) return fail(kAbrt);
  std::uint8_t f = features_.cur;
  if (f != 0x55 && f != 0xAA) return fail(kAbrt);
  std::uint64_t lba = lba48v();
  std::uint64_t n = std::uint64_t(count_.prev) << 8 | count_.cur;
  if (n == 0) n = 65536;
  if (lba + n > config_.sectors) {
    reportLba(lba, true);
    return fail(kIdnf);
  }
  try {
    image_.markUnreadable(lba, n);
  } catch (const DiskImageIoError&) {
    return writeFault(lba, true);
  }
  finish(kReady, 0);
}

// A sector the disk cannot write: a faulty one, or one its image file does
// not take (a full file system, a file size limit).
void AtaDevice::writeFault(std::uint64_t lba, bool ext) {
  reportLba(lba, ext);
  finish(kDrdy | kDf | kErr, kAbrt);
}

void AtaDevice::execute(std::uint8_t code) {
  if (faults.abortCommands.count(code)) return fail(kAbrt);
  if (auto once = faults.abortOnce.find(code); once != faults.abortOnce.end()) {
    faults.abortOnce.erase(once);
    return fail(kAbrt);
  }
  switch (code) {
    case 0xEC: {
      IdentifyWords w = identify();
      if (dma_) {
        std::array<std::byte, 512> bytes;
        for (unsigned i = 0; i < 256; ++i) {
          bytes[2 * i] = std::byte(w[i] & 0xFF);
          bytes[2 * i + 1] = std::byte(w[i] >> 8);
        }
        dma_->dmaBuffer(bytes);
        return finish(kReady, 0);
      }
      pio_.assign(w.begin(), w.end());
      pioNext_ = 0;
      return finish(kReady | kDrq, 0);
    }
    case 0x91:
      return finish(kReady, 0);
    case 0xEF: {
      std::uint8_t f = features_.cur, c = count_.cur;
      if (f == 0x02) writeCache_ = true;
      else if (f == 0x82) writeCache_ = false;
      else if (f != 0x03) return fail(kAbrt);
      else if ((c & 0xF8) == 0x08 || c <= 1) { /* a PIO mode */ }
      else if ((c & 0xF8) == 0x20 && (c & 7) <= 2) { mwdma_ = c & 7; udma_ = -1; }
      else if ((c & 0xF8) == 0x40 && (c & 7) <= 5) { udma_ = c & 7; mwdma_ = -1; }
      else return fail(kAbrt);
      return finish(kReady, 0);
    }
    case 0xB0: {
      if (lbaMid_.cur != 0x4F || lbaHigh_.cur != 0xC2) return fail(kAbrt);
      switch (features_.cur) {
        case 0xD8: smartEnabled_ = true; return finish(kReady, 0);
        case 0xD9: smartEnabled_ = false; return finish(kReady, 0);
        case 0xDA:
          if (!smartEnabled_) return fail(kAbrt);
          if (faults.smartExceeded) {
            lbaMid_.cur = 0xF4;
            lbaHigh_.cur = 0x2C;
          }
          return finish(kReady, 0);
        default: return fail(kAbrt);
      }
    }
    case 0xC8: case 0x25: case 0xCA: case 0x35: case 0x3C: case 0x40: case 0x42:
      return mediaCommand(code);
    case 0x45:
      return writeUncorrectable();
    case 0x70:
      if (lba28() >= config_.sectors) return fail(kIdnf);
      return finish(kReady, 0);
    case 0xEA:
      if (!config_.lba48) return fail(kAbrt);
      image_.flush();
      return finish(kReady, 0);
    case 0xE7:
      image_.flush();
      return finish(kReady, 0);
    case 0xE0: case 0x94: case 0xE1: case 0x95:
      return finish(kReady, 0);
    case 0xE5:
      count_.cur = 0xFF;
      return finish(kReady, 0);
    default:  // DEVICE RESET, IDENTIFY PACKET DEVICE and all else: not an ATAPI device, not a command it has
      return fail(kAbrt);
  }
}

std::uint16_t AtaDevice::readData() {
  if (pioNext_ >= pio_.size()) return 0xFFFF;
  std::uint16_t w = pio_[pioNext_++];
  if (pioNext_ == pio_.size()) {
    pio_.clear();
    status_ = kReady;
  }
  return w;
}

void AtaDevice::setReset(bool asserted) {
  if (asserted) {
    // A write in flight lands; its command, like any other, ends unreported.
    landWrite();
    write_.reset();
    if (pending_) clock_.cancel(*pending_);
    pending_.reset();
    inReset_ = true;
    dma_ = nullptr;
    intrq_ = false;
    pio_.clear();
    status_ = kBsy;
    return;
  }
  if (!inReset_) return;
  inReset_ = false;
  if (faults.busyStuck) return;
  pending_ = clock_.scheduleIn(timing.resetBusyUs, [this] {
    pending_.reset();
    setSignature();
    status_ = kReady;
  });
}

}  // namespace sim::raid
