// One channel of the simulated controller: its register block (the task
// file that reaches its devices, the packet engine that runs a sequence's
// packets by DMA, the channel control bytes) and, on a SATA port, the port
// block with its error register and the link to its one device. A parallel
// channel carries up to two devices behind shadow registers.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sim/raid/ata_device.h"
#include "sim/raid/drive_box.h"

namespace sim::raid {

class Controller;

enum class ChannelKind { Absent, Parallel, Sata };

class AtaChannel : public DmaPort {
 public:
  static constexpr std::uint32_t kBlockBytes = 0x80;
  static constexpr std::uint32_t kPortBlockBytes = 0x100;
  static constexpr std::uint32_t kLinkErrorBits = 0x00780100;

  AtaChannel(Controller& chip, unsigned port, ChannelKind kind, bool cable40);
  ~AtaChannel() override;

  ChannelKind kind() const { return kind_; }
  unsigned port() const { return port_; }

  // The block at window + 0x200 + port x 0x80 (offsets from the block).
  std::uint32_t read(std::uint32_t offset, unsigned width);
  void write(std::uint32_t offset, unsigned width, std::uint32_t value);
  // The SATA port block at window + 0x400 + port x 0x100.
  std::uint32_t portRead(std::uint32_t offset, unsigned width);
  void portWrite(std::uint32_t offset, unsigned width, std::uint32_t value);

  // Devices. Attaching on a SATA port brings the link up after training.
  // At power-on (`atPowerOn`) the link is up at once and latches no event.
  void attach(unsigned device, std::unique_ptr<AtaDevice> disk, bool atPowerOn = false);
  std::unique_ptr<AtaDevice> detach(unsigned device);
  AtaDevice* device(unsigned device) const { return devices_[device].get(); }
  bool linkUp() const { return linkUp_ || phantomLink_; }
  // Knob: the port reports a link with no device answering behind it
  // (status 0x7F) until its next hard reset.
  void setPhantomLink(bool on) { phantomLink_ = on; }
  // Knob: the link stays down once it drops (a hard reset finds no device)
  // until the knob is taken off.
  void holdLinkDown(bool on) { linkHeldDown_ = on; }
  // The port's reset line (register 0x49), active low.
  void setResetLine(bool low);
  // A drive box in front of device 0 (a parallel channel only).
  void setDriveBox(std::unique_ptr<DriveBox> box);
  DriveBox* driveBox() const { return box_.get(); }

  bool engineRunning() const { return running_; }
  // Knob: the next packet on this port fails with SATA link error bits.
  void failNextPacketWithLinkError() { linkErrorNext_ = true; }

  // DmaPort, for the device running the engine's packet.
  void dmaImage(DiskImage& image, bool toMemory, std::uint64_t diskOffset, std::uint64_t bytes,
                bool later) override;
  void dmaBuffer(std::span<const std::byte> data) override;

 private:
  struct SgPiece {
    std::uint32_t address;
    std::uint32_t bytes;
  };
  std::uint8_t readByte(std::uint32_t offset);
  void writeByte(std::uint32_t offset, std::uint8_t value);
  void taskFileWrite(TaskReg reg, std::uint8_t value);
  std::uint8_t taskFileRead(TaskReg reg);
  unsigned selected() const { return (select_ >> 4) & 1; }
  void deviceInterrupt(unsigned device);
  void startEngine(std::uint32_t packet);
  void runPacket(std::uint32_t packet);
  void engineError(std::uint8_t code);
  void stopEngine();
  void moduleReset();
  void linkChange(bool up);
  template <typename Move>
  void walkList(std::uint64_t bytes, Move move);

  Controller& chip_;
  unsigned port_;
  ChannelKind kind_;
  bool cable40_;
  std::array<std::unique_ptr<AtaDevice>, 2> devices_;
  std::unique_ptr<DriveBox> box_;
  std::uint8_t select_ = 0;
  std::uint8_t deviceControl_ = 0;
  std::array<std::uint8_t, 4> control_{};  // +0x60..+0x63
  std::array<std::uint8_t, 4> reg50_{};
  std::array<std::uint8_t, kPortBlockBytes> portBlock_{};
  std::uint32_t serror_ = 0;
  bool linkUp_ = false;
  bool phantomLink_ = false;
  bool linkHeldDown_ = false;
  bool resetLow_ = false;
  std::optional<std::uint64_t> linkEvent_;

  // The packet engine.
  bool running_ = false;
  bool waiting_ = false;  // its device works on the current packet
  unsigned seqId_ = 0;
  unsigned activeDevice_ = 0;
  std::uint32_t startAddress_ = 0;
  std::uint32_t nextPacket_ = 0;
  std::uint8_t errorCode_ = 0;
  bool linkErrorNext_ = false;
  std::vector<SgPiece> list_;
  std::size_t sgIndex_ = 0;
  std::uint32_t sgOffset_ = 0;
};

}  // namespace sim::raid
