#include "sim/raid/controller.h"

namespace sim::raid {

namespace {
constexpr std::size_t kTraceLimit = 65536;
constexpr std::uint32_t kVariantByte = 0x45;  // bit 7 set on the normal chip, clear on the variant
}  // namespace

ControllerConfig ControllerConfig::standard(unsigned n) {
  ControllerConfig c;
  c.device = 9 + n;
  std::uint32_t io = 0xD000 + 0x100 * n;
  c.bars = {io | 1, (io + 0x40) | 1, (io + 0x80) | 1, 0xFEBFF000u - 0x1000 * n, (io + 0xC0) | 1};
  c.rom = 0xFEA00000u - 0x20000 * n;
  c.irq = std::uint8_t(11 - (n % 4));
  return c;
}

Controller::Controller(ControllerConfig config) : config_(std::move(config)) {
  for (unsigned i = 0; i < 4; ++i) regs_[kConfigValue + i] = std::uint8_t(config_.reg48 >> (8 * i));
  if (!config_.variant) regs_[kVariantByte] |= 0x80;
}

PciConfigSpace Controller::configSpace() const {
  PciConfigSpace s;
  s.set16(0x00, config_.vendorId);
  s.set16(0x02, config_.deviceId);
  s.set16(0x04, 0x0007);  // I/O, memory and bus-master decoding on
  s.set16(0x06, 0x0200);
  s.set8(0x08, 0x01);
  s.set8(0x0A, config_.subClass);
  s.set8(0x0B, config_.baseClass);
  s.set8(0x0C, config_.byte0C);
  s.set8(0x0D, 0x40);
  for (unsigned i = 0; i < 5; ++i) s.set32(0x10 + 4 * i, config_.bars[i]);
  s.set16(0x2C, config_.vendorId);
  s.set16(0x2E, config_.deviceId);
  s.set32(0x30, config_.rom);
  s.set8(0x3C, config_.irq);
  s.set8(0x3D, 0x01);
  return s;
}

void Controller::check(std::uint32_t offset, unsigned width) const {
  if (width != 1 && width != 2 && width != 4)
    throw ChipFault(config_.name + ": a register access of " + std::to_string(width) + " bytes");
  if (offset >= kWindowBytes || width > kWindowBytes - offset)
    throw ChipFault(config_.name + ": a register access at " + std::to_string(offset) + " lies outside the window");
}

void Controller::record(const RegisterAccess& access) {
  if (trace_.size() >= kTraceLimit) trace_.pop_front();
  trace_.push_back(access);
}

std::uint32_t Controller::peek(std::uint32_t offset, unsigned width) const {
  check(offset, width);
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= std::uint32_t(regs_[offset + i]) << (8 * i);
  return value;
}

std::uint32_t Controller::mmioRead(std::uint32_t offset, unsigned width) {
  std::uint32_t value = peek(offset, width);
  for (unsigned i = 0; i < width; ++i) {
    std::uint32_t at = offset + i;
    if (at >= kInterruptStatus && at < kInterruptStatus + 4) regs_[at] = 0;  // read to clear
  }
  record({false, offset, width, value});
  return value;
}

void Controller::mmioWrite(std::uint32_t offset, unsigned width, std::uint32_t value) {
  check(offset, width);
  record({true, offset, width, value});
  for (unsigned i = 0; i < width; ++i) {
    std::uint32_t at = offset + i;
    auto byte = std::uint8_t(value >> (8 * i));
    if (at >= kInterruptStatus && at < kInterruptStatus + 4)
      throw ChipFault(config_.name + ": the interrupt status register is read-only");
    if (at == kVariantByte) byte = std::uint8_t((byte & 0x7F) | (regs_[at] & 0x80));
    regs_[at] = byte;
  }
}

bool Controller::interruptAsserted() const { return (regs_[kInterruptStatus] | regs_[kInterruptStatus + 1]) != 0; }

void Controller::finishSequence(unsigned id) {
  if (id < 1 || id > 15) throw ChipFault(config_.name + ": sequence " + std::to_string(id) + " does not exist");
  regs_[kInterruptStatus + id / 8] |= std::uint8_t(1u << (id % 8));
}

}  // namespace sim::raid
