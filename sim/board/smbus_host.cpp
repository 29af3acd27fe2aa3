/*
 * Models a host controller that carries out each transfer at once but can delay showing its
 * result. Software sets address, command and data, then writes control with bit 6; start() calls
 * the addressed slave and keeps the outcome for the status register. Reading status also takes the
 * in-use semaphore. open_ and owner_ mark the thread whose read is under way, and touch(), run at
 * the start of each register access, reports another thread breaking in.
 */
#include "sim/board/smbus_host.h"

#include <cstdio>

namespace sim::board {

namespace {
constexpr std::uint8_t kByteDone = 0x80;
constexpr std::uint8_t kInUse = 0x40;
constexpr std::uint8_t kDeviceError = 0x04;
constexpr std::uint8_t kCompleted = 0x02;
constexpr int kBlockProtocol = 5;
constexpr int kByteDataProtocol = 2;
constexpr std::size_t kBlockMax = 32;
}  // namespace

void SmbusHost::attach(std::uint8_t address, SmbusSlave* slave) {
  if (slave)
    slaves_[address & 0xFE] = slave;
  else
    slaves_.erase(address & 0xFE);
}

void SmbusHost::touch() {
  if (open_ && std::this_thread::get_id() != owner_) {
    trace_.problem("SMBus: an access broke into another thread's transaction");
    // Closed here so that one break-in is reported once, not on each later access.
    open_ = false;
  }
}

void SmbusHost::start(std::uint8_t control) {
  control_ = control;
  if (!(control & 0x40)) return;
  ++transactions_;
  // Control 0x54 is the start bit plus block protocol 5 (5 << 2 = 0x14); 0x48 starts byte data.
  int protocol = (control >> 2) & 7;
  bool read = address_ & 1;
  auto it = slaves_.find(address_ & 0xFE);
  SmbusSlave* slave = it == slaves_.end() || (address_ & 0xFE) == nakAddress ? nullptr : it->second;
  bool ok = false;
  if (protocol == kBlockProtocol && read) {
    if (slave) {
      if (auto bytes = slave->blockRead(command_)) {
        // The count register is one byte wide, and the cap also keeps the copy inside the 256-byte
        // buffer.
        data0_ = static_cast<std::uint8_t>(std::min<std::size_t>(bytes->size(), 255));
        block_.fill(0);
        std::copy(bytes->begin(), bytes->begin() + data0_, block_.begin());
        ok = true;
      }
    }
  } else if (protocol == kBlockProtocol) {
    if (data0_ == 0 || data0_ > kBlockMax) {
      trace_.problem("SMBus: a block write of " + std::to_string(data0_) + " bytes");
    } else if (slave) {
      ok = slave->blockWrite(command_, std::span<const std::uint8_t>(block_.data(), data0_));
    }
  } else if (protocol == kByteDataProtocol && read) {
    if (slave) {
      if (auto b = slave->readByte(command_)) {
        data0_ = *b;
        ok = true;
      }
    }
  } else {
    trace_.problem("SMBus: control value " + std::to_string(control) + " starts no protocol this board uses");
  }
  pointer_ = 0;
  // A write is done once its bytes are out; a read waits for its result.
  open_ = read;
  owner_ = std::this_thread::get_id();
  pendingError_ = !ok;
  // With completionDelay 3, two status reads show no result and the third does; neverComplete
  // takes precedence. The data registers already hold a read's answer meanwhile.
  if (neverComplete) {
    pending_ = -1;
  } else if (completionDelay > 0) {
    pending_ = completionDelay;
  } else {
    status_ |= ok ? kCompleted : kDeviceError;
  }
}

std::uint8_t SmbusHost::in8(std::uint16_t port) {
  touch();
  switch (port - kBase) {
    case 0: {
      if (pending_ > 0 && --pending_ == 0) {
        status_ |= pendingError_ ? kDeviceError : kCompleted;
        pending_ = -1;
      }
      // Copied before bit 6 is set: a reader that sees it clear has just taken the semaphore, and
      // the next read finds it set.
      std::uint8_t v = status_;
      if (stuckByteDone) v |= kByteDone;
      if (dropInUse > 0 && (v & kInUse)) {
        v &= ~kInUse;
        --dropInUse;
      }
      status_ |= kInUse;
      if (open_ && (v & kDeviceError)) open_ = false;  // the owner has seen its failure
      return v;
    }
    case 2:
      pointer_ = 0;
      return control_ & ~0x40;
    case 3:
      return command_;
    case 4:
      return address_;
    case 5:
      // Taking the byte ends a byte-data read. A block read stays open past its count, normally
      // until the semaphore is released.
      if (open_ && (control_ >> 2 & 7) == kByteDataProtocol) open_ = false;
      return data0_;
    case 7:
      if (pointer_ >= block_.size()) {
        trace_.problem("SMBus: a block read past the block buffer");
        return 0xFF;
      }
      return block_[pointer_++];
    default:
      trace_.problem("SMBus: a read of unused register +" + std::to_string(port - kBase));
      return 0xFF;
  }
}

void SmbusHost::out8(std::uint16_t port, std::uint8_t value) {
  touch();
  switch (port - kBase) {
    case 0:
      // Writing 0x42 over status 0x46 clears in-use and completed and leaves device error, 0x04.
      status_ &= static_cast<std::uint8_t>(~(value & (kByteDone | kInUse | kDeviceError | kCompleted)));
      if (value & kInUse) open_ = false;
      break;
    case 2:
      start(value);
      break;
    case 3:
      command_ = value;
      break;
    case 4:
      address_ = value;
      break;
    case 5:
      data0_ = value;
      break;
    case 7:
      // Reads and writes share pointer_, so a new block begins at byte 0 only after a control read
      // or a start has reset it.
      if (pointer_ >= kBlockMax) {
        trace_.problem("SMBus: a block write past the 32-byte block buffer");
        break;
      }
      block_[pointer_++] = value;
      break;
    default:
      trace_.problem("SMBus: a write of unused register +" + std::to_string(port - kBase));
  }
}

}  // namespace sim::board
