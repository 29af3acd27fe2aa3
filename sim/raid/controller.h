// One simulated RAID controller: its PCI configuration space and its 4 KiB
// register window, decoded byte by byte as the chip does. The global
// registers (sequence registers, interrupt status, chip control and
// configuration, port reset lines, kind probe, plug and link events with
// their mask, the serial-bus master), the channel blocks with their packet
// engines and devices (ata_channel.h), the SATA port blocks, the serial-bus
// master with the enclosures on its bus (serial_bus.h), the drive boxes in
// front of parallel channels (drive_box.h) and the XOR engine (xor_block.h).
//
// What the chip keeps (the driver relies on each):
//  - a sequence register reads the packets not completed, and keeps that
//    count after its sequence stops on an error, is stopped (+0x48) or its
//    channel module is reset, until the register is written again;
//  - a stopped sequence never completes later (its ID is reused);
//  - the interrupt status register clears on read;
//  - a direct command armed by a byte write to a sequence register is bound
//    to the next command-register write on any channel of the chip; its
//    sequence ends on that device's interrupt and reads 1 when the device
//    reported an error, 0 otherwise;
//  - serial-bus status bits are write-one-to-clear, and a transfer ends on
//    the clock (or as the control register is polled) acknowledged or not;
//  - an XOR chain ends as a channel's chain does, and an engine reset stops
//    it for good.
// What the chip refuses (ChipFault): widths and offsets it does not decode,
// writes to registers it does not have or that are read-only, a packet
// started while the engine runs or under an ID not armed, unknown
// command-block codes, a PIO command in a packet, a direction that does not
// match the command, a list longer than 33 entries or pointing at unmapped
// memory, task-file access while the engine runs. A list whose length does
// not match the sectors fails the packet (error code 0x10) and is noted.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "sim/raid/ata_channel.h"
#include "sim/raid/controller_config.h"
#include "sim/raid/mmio_device.h"
#include "sim/raid/nonvolatile_store.h"
#include "sim/raid/pci_bus.h"
#include "sim/raid/physical_memory.h"
#include "sim/raid/serial_bus.h"
#include "sim/raid/virtual_clock.h"
#include "sim/raid/xor_block.h"

namespace sim::raid {

struct RegisterAccess {
  bool write = false;
  std::uint32_t offset = 0;
  unsigned width = 0;
  std::uint32_t value = 0;
  bool operator==(const RegisterAccess&) const = default;
};

class Controller : public MmioDevice {
 public:
  static constexpr std::uint32_t kWindowBytes = 4096;
  static constexpr std::uint32_t kInterruptStatus = 0x40;
  static constexpr std::uint32_t kChipControl = 0x44;
  static constexpr std::uint32_t kConfigValue = 0x48;
  static constexpr std::uint32_t kResetLines = 0x49;
  static constexpr std::uint32_t kSerialControl = 0x51;
  static constexpr std::uint32_t kXorBlock = 0x180;
  static constexpr std::uint32_t kNvBlock = 0x1C0;
  static constexpr std::uint32_t kKindProbe = 0x68;
  static constexpr std::uint32_t kEvents = 0x6C;
  static constexpr std::uint32_t kLinks = 0x6D;
  static constexpr std::uint32_t kEventMask = 0x6E;
  static constexpr std::uint32_t kChannelBlocks = 0x200;
  static constexpr std::uint32_t kPortBlocks = 0x400;

  // A controller on a clock and an address space of its own (unit tests).
  explicit Controller(ControllerConfig config);
  // A controller of a machine's hardware.
  Controller(ControllerConfig config, VirtualClock& clock, PhysicalMemory& memory);
  ~Controller() override;

  const ControllerConfig& config() const { return config_; }
  PciLocation location() const { return {config_.bus, config_.device, config_.function}; }
  PciConfigSpace configSpace() const;

  std::uint32_t windowBytes() const override { return kWindowBytes; }
  std::uint32_t mmioRead(std::uint32_t offset, unsigned width) override;
  void mmioWrite(std::uint32_t offset, unsigned width, std::uint32_t value) override;

  // The level-sensitive interrupt line: up while the interrupt status is not
  // 0, a serial-bus transfer ended with its interrupt on, or an unmasked
  // plug or unplug event is latched.
  bool interruptAsserted() const;
  // Marks sequence `id` (1-15) finished, as the chip's packet engine does.
  void finishSequence(unsigned id);

  // ---- The channels and their disks ----
  AtaChannel& channel(unsigned port) { return *channels_.at(port); }
  AtaDevice* disk(unsigned port, unsigned device = 0) { return channels_.at(port)->device(device); }
  // Pulls a disk out (its port's link drops) and keeps it for plug().
  void unplug(unsigned port, unsigned device = 0);
  // Puts the disk pulled out of that place back in, or a new one.
  void plug(unsigned port, unsigned device = 0);
  void plug(const DiskConfig& disk);
  std::uint64_t linkUpUs() const { return kLinkUpUs; }

  // ---- The serial bus and its enclosures, the drive boxes, the XOR engine ----
  SerialBus& serialBus() { return *serial_; }
  // The enclosure holding slot `slot` (0-3); null when none does.
  Enclosure* enclosure(unsigned slot) { return serial_->enclosureOfSlot(slot); }
  DriveBox* driveBox(unsigned port) { return channels_.at(port)->driveBox(); }
  XorBlock& xorBlock() { return *xor_; }
  NonVolatileStore& nonVolatileStore() { return *nv_; }

  // Packets the chip failed for a reason of its own (a list that does not
  // match the sectors), as texts.
  const std::vector<std::string>& diagnostics() const { return diagnostics_; }
  // The packets not completed that sequence register `id` holds.
  unsigned sequenceCount(unsigned id) const { return sequences_.at(id).remaining; }

  // A global register (or storage byte) as the chip holds it, without side effects.
  std::uint32_t peek(std::uint32_t offset, unsigned width) const;
  const std::deque<RegisterAccess>& trace() const { return trace_; }
  void clearTrace() { trace_.clear(); }

  // ---- What the channels ask of the chip ----
  VirtualClock& clock() { return clock_; }
  PhysicalMemory& memory() { return memory_; }
  [[noreturn]] void fault(const std::string& what) const;
  void diagnostic(const std::string& what);
  void dmaRead(std::uint32_t physical, std::span<std::byte> out);
  void chainStarted(unsigned id, unsigned port);
  void packetCompleted(unsigned id);
  void sequenceEnded(unsigned id);
  void sequenceStopped(unsigned id);
  void commandWritten(unsigned port, unsigned device);
  void directInterrupt(unsigned port, unsigned device, std::uint8_t status);
  void channelModuleReset(unsigned port);
  void latchLinkEvent(unsigned port, bool up);
  void driveActivity(unsigned port);  // a drive of the port runs a command

 private:
  enum class SeqKind { Idle, Chain, Direct };
  struct Sequence {
    SeqKind kind = SeqKind::Idle;
    std::uint8_t remaining = 0;
    bool live = false;  // running (a chain on a channel, a direct command bound to a device)
    int port = -1;
    int device = -1;
  };
  void build();
  void buildEnclosures();
  void attachDisk(const DiskConfig& disk, bool atPowerOn);
  void check(std::uint32_t offset, unsigned width) const;
  void record(const RegisterAccess& access);
  std::uint8_t readGlobal(std::uint32_t at);
  std::uint8_t globalByte(std::uint32_t at) const;  // without side effects
  void writeGlobal(std::uint32_t at, std::uint8_t value);
  bool sataKind() const { return config_.kind == ChipKind::Sata; }

  std::unique_ptr<VirtualClock> ownClock_;
  std::unique_ptr<PhysicalMemory> ownMemory_;
  ControllerConfig config_;
  VirtualClock& clock_;
  PhysicalMemory& memory_;
  std::array<std::uint8_t, kWindowBytes> regs_{};
  std::array<Sequence, 16> sequences_{};
  unsigned pendingDirect_ = 0;
  std::uint8_t events_ = 0, mask_ = 0;
  std::array<std::unique_ptr<AtaChannel>, 4> channels_;
  std::unique_ptr<SerialBus> serial_;
  std::unique_ptr<XorBlock> xor_;
  std::unique_ptr<NonVolatileStore> nv_;
  std::array<std::array<std::unique_ptr<AtaDevice>, 2>, 4> shelf_;
  static constexpr std::uint64_t kLinkUpUs = 20'000;
  std::vector<std::string> diagnostics_;
  std::deque<RegisterAccess> trace_;
};

}  // namespace sim::raid
