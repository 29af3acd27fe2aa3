/*
 * Simulates an engine that walks a linked chain of packets in memory, one clock event per packet.
 * A start reads the first packet and schedules a step; each step either ends the chain or reads
 * the following packet and schedules another, so one event at most is pending. The controller
 * supplies memory and the clock, and is told as packets complete and the sequence ends or stops.
 */
#include "sim/raid/xor_block.h"

#include <span>

#include "sim/raid/controller.h"
#include "sim/raid/register_names.h"

namespace sim::raid {

namespace {

constexpr std::uint32_t kHardwareBytes = 24, kIdAt = 2, kLinkAt = 20;

}  // namespace

XorBlock::XorBlock(Controller& chip) : chip_(chip) {}

XorBlock::~XorBlock() {
  // The pending event captures this, so it must not outlive the block.
  if (event_) chip_.clock().cancel(*event_);
}

std::uint8_t XorBlock::readByte(std::uint32_t offset) const { return regs_.at(offset); }

void XorBlock::writeByte(std::uint32_t offset, std::uint8_t value) {
  if (offset == kErrorCode) chip_.fault("a write to " + registerName(0x180 + offset) + ", which is read-only");
  if (offset < 4) chip_.fault(registerName(0x180 + offset) + " takes a 32-bit write");
  regs_.at(offset) = value;
  // Control is rebuilt after each byte written to it. Bit 11 lies in the byte at 0x3D, so writing
  // 0x800 from 0x3C upwards resets at the second byte, and the last two find the reset already on.
  if (offset >= kControl) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < 4; ++i) v |= std::uint32_t(regs_[kControl + i]) << (8 * i);
    control(v);
  }
}

void XorBlock::control(std::uint32_t value) {
  bool was = resetting_;
  resetting_ = value & kReset;
  if (!resetting_ || was) return;  // the reset takes effect as the bit is set
  ++resets_;
  regs_[kErrorCode] = 0;
  if (!running_) return;
  running_ = false;
  if (event_) {
    chip_.clock().cancel(*event_);
    event_.reset();
  }
  chip_.sequenceStopped(id_);
}

void XorBlock::start(std::uint32_t hardwarePart) {
  if (running_) chip_.fault("the XOR engine started while its chain runs");
  for (unsigned i = 0; i < 4; ++i) regs_[kStart + i] = std::uint8_t(hardwarePart >> (8 * i));
  std::array<std::byte, kHardwareBytes> hw;
  chip_.dmaRead(hardwarePart, hw);
  id_ = unsigned(hw[kIdAt]);
  chip_.chainStarted(id_, 4);
  ++starts_;
  running_ = true;
  hanging_ = hang_;
  hang_ = false;
  runFailure_ = failure_;
  failure_.reset();
  packet_ = hardwarePart;
  index_ = 0;
  regs_[kErrorCode] = 0;
  // A hanging chain stays running with no event pending, so only a reset ends it.
  if (hanging_) return;
  event_ = chip_.clock().scheduleIn(packetUs, [this] { step(); });
}

void XorBlock::step() {
  event_.reset();
  if (!running_) return;
  // Tested before the packet is reported complete, so the failed one is not counted as done.
  if (runFailure_ && runFailure_->packet == index_) {
    regs_[kErrorCode] = runFailure_->code;
    running_ = false;
    chip_.sequenceEnded(id_);
    return;
  }
  chip_.packetCompleted(id_);
  std::array<std::byte, kHardwareBytes> hw;
  chip_.dmaRead(packet_, hw);
  std::uint32_t next = 0;
  for (unsigned i = 0; i < 4; ++i) next |= std::uint32_t(hw[kLinkAt + i]) << (8 * i);
  if (!next) {
    running_ = false;
    chip_.sequenceEnded(id_);
    return;
  }
  chip_.dmaRead(next, hw);
  if (unsigned(hw[kIdAt]) != id_)
    chip_.fault("an XOR packet of sequence " + std::to_string(unsigned(hw[kIdAt])) + " in sequence " +
                std::to_string(id_));
  packet_ = next;
  ++index_;
  event_ = chip_.clock().scheduleIn(packetUs, [this] { step(); });
}

}  // namespace sim::raid
