/*
 * Models one disk channel of a RAID controller chip: its registers, its SATA link and the packet
 * engine that runs commands from host memory. A write to the start register loads a packet,
 * runPacket plays its register writes into the devices and issues the command, and the device
 * moves its data through the channel's DMA calls. The device's interrupt then starts the next
 * packet or ends the sequence. While the engine runs, the task-file registers must be left alone,
 * and touching them is a chip fault. The scatter/gather list and its cursor belong to the current
 * packet and are shared by its DMA calls.
 */
#include "sim/raid/ata_channel.h"

#include <cstring>

#include "platform/bytes/little_endian.h"
#include "sim/raid/controller.h"
#include "sim/raid/register_names.h"

namespace sim::raid {

namespace {

// What status reads return with no device on a parallel channel; the next value stands for a SATA
// port without a link or device.
constexpr std::uint8_t kNoDeviceParallel = 0xFF;
constexpr std::uint8_t kNoLink = 0x7F;
// The values accepted in a packet's first byte, which must agree with the direction of its
// command.
constexpr std::uint8_t kCtlToMemory = 0x04, kCtlFromMemory = 0x00, kCtlNoDma = 0x08;
// With at most 65,536 bytes an entry, a list can describe up to 2,162,688 bytes.
constexpr unsigned kMaxSgEntries = 33;
constexpr unsigned kCommandBlock = 12;
constexpr unsigned kPacketBytes = 64;
// What a lost link leaves in the SATA error register: PHY ready change,
// comm wake, and the link bits the driver tests.
constexpr std::uint32_t kLinkLostBits = 0x00050100 | 0x00400000;

// Commands that move data through the data register; runPacket refuses them.
bool isPioData(std::uint8_t c) {
  switch (c) {
    case 0x20: case 0x21: case 0x24: case 0x29: case 0xC4: case 0x30: case 0x31: case 0x34: case 0x39: case 0xC5:
      return true;
    default:
      return false;
  }
}
// 0xEC, IDENTIFY DEVICE, counts as DMA here: in a packet its 512 bytes go to memory through the
// list.
bool isDmaIn(std::uint8_t c) { return c == 0xC8 || c == 0x25 || c == 0xEC; }
bool isDmaOut(std::uint8_t c) { return c == 0xCA || c == 0x35 || c == 0x3C; }
// The 48-bit commands, whose sector count has two bytes instead of one.
bool isExt(std::uint8_t c) { return c == 0x25 || c == 0x35; }

// The registers sit four bytes apart with one byte in use each; offsets between them, such as
// 0x05, give no register.
std::optional<TaskReg> taskRegAt(std::uint32_t offset) {
  switch (offset) {
    case 0x04: return TaskReg::Features;
    case 0x08: return TaskReg::Count;
    case 0x0C: return TaskReg::LbaLow;
    case 0x10: return TaskReg::LbaMid;
    case 0x14: return TaskReg::LbaHigh;
    case 0x18: return TaskReg::Device;
    case 0x1C: return TaskReg::Command;
    default: return std::nullopt;
  }
}

}  // namespace

AtaChannel::AtaChannel(Controller& chip, unsigned port, ChannelKind kind, bool cable40)
    : chip_(chip), port_(port), kind_(kind), cable40_(cable40) {}

AtaChannel::~AtaChannel() {
  // The pending event holds a pointer to this channel, so it must not outlive it.
  if (linkEvent_) chip_.clock().cancel(*linkEvent_);
}

void AtaChannel::setDriveBox(std::unique_ptr<DriveBox> box) {
  if (kind_ != ChannelKind::Parallel) throw std::invalid_argument("a drive box sits on a parallel channel");
  box_ = std::move(box);
}

// ---- Devices and the link ----

void AtaChannel::attach(unsigned device, std::unique_ptr<AtaDevice> disk, bool atPowerOn) {
  // The handler is set before the disk goes into its slot, and detach takes it away again, so a
  // disk calls back just while it belongs to the channel.
  if (kind_ == ChannelKind::Absent) throw std::invalid_argument("port " + std::to_string(port_) + " does not exist on this chip");
  if (kind_ == ChannelKind::Sata && device != 0) throw std::invalid_argument("a SATA port carries one device (device 0)");
  if (devices_.at(device)) throw std::invalid_argument("port " + std::to_string(port_) + " already has that device");
  disk->onInterrupt = [this, device] { deviceInterrupt(device); };
  devices_[device] = std::move(disk);
  if (box_ && device == 0) box_->driveChanged(true);
  // With the reset line held low the link stays down; setResetLine brings it up on release. A disk
  // present at power-on has its link at once and latches no event, while one plugged in later goes
  // through the delayed path.
  if (kind_ != ChannelKind::Sata || resetLow_) return;
  if (atPowerOn) linkUp_ = true;
  else linkChange(true);
}

// Hands the disk back to the caller, or null for an empty slot. Its callback and its DMA are
// dropped first, so the removed disk can no longer reach this channel.
std::unique_ptr<AtaDevice> AtaChannel::detach(unsigned device) {
  std::unique_ptr<AtaDevice> disk = std::move(devices_.at(device));
  if (!disk) return disk;
  disk->onInterrupt = nullptr;
  disk->abandonDma();
  if (running_ && activeDevice_ == device) {
    if (kind_ == ChannelKind::Sata) {
      // On SATA the loss of the link ends the running sequence with an error. On a parallel
      // channel the engine stays running until it is stopped.
      serror_ |= kLinkLostBits;
      engineError(0x00);
    } else {
      waiting_ = false;  // the engine waits for an interrupt that never comes
    }
  }
  if (kind_ == ChannelKind::Sata) linkChange(false);
  return disk;
}

void AtaChannel::linkChange(bool up) {
  // A link-up still on its way is cancelled first, so a quick unplug and replug starts the delay
  // again.
  if (linkEvent_) {
    chip_.clock().cancel(*linkEvent_);
    linkEvent_.reset();
  }
  if (!up) {
    // Going down takes effect at once, and an event is latched just when the link had been up.
    if (linkUp_) chip_.latchLinkEvent(port_, false);
    linkUp_ = false;
    return;
  }
  if (linkUp_) return;
  linkEvent_ = chip_.clock().scheduleIn(chip_.linkUpUs(), [this] {
    linkEvent_.reset();
    // Checked again when the time has passed, because the disk, the reset line or the hold may
    // have changed since the event was scheduled.
    if (!devices_[0] || resetLow_ || linkHeldDown_) return;
    linkUp_ = true;
    chip_.latchLinkEvent(port_, true);
  });
}

void AtaChannel::setResetLine(bool low) {
  if (low) phantomLink_ = false;
  // A repeated level does nothing more, so the devices see each change of the line once.
  if (low == resetLow_) return;
  resetLow_ = low;
  for (auto& d : devices_) {
    if (d) d->setReset(low);
  }
  // Pulling the line low drops the link; releasing it starts a new link-up if a disk is there.
  if (kind_ == ChannelKind::Sata) linkChange(!low && devices_[0]);
}

// ---- Register block ----

std::uint32_t AtaChannel::read(std::uint32_t offset, unsigned width) {
  if (offset == 0x00) {
    if (width != 2) chip_.fault("the data register is read 16 bits at a time");
    AtaDevice* d = devices_[selected()].get();
    if (running_) chip_.fault("task-file access while the packet engine runs (port " + std::to_string(port_) + ")");
    if (!d || (kind_ == ChannelKind::Sata && !linkUp_)) return 0xFFFF;
    return d->readData();
  }
  // Reads back the address of the last started packet, as one dword.
  if (offset == 0x40 && width == 4) return startAddress_;
  std::uint32_t v = 0;
  // Builds wider reads from single bytes, lowest first, so the side effects of each byte apply: a
  // read that includes 0x1C acknowledges the interrupt.
  for (unsigned i = 0; i < width; ++i) v |= std::uint32_t(readByte(offset + i)) << (8 * i);
  return v;
}

void AtaChannel::write(std::uint32_t offset, unsigned width, std::uint32_t value) {
  if (offset == 0x00) chip_.fault("a data register write: no PIO data-out command is in use");
  if (offset >= 0x40 && offset < 0x44) {
    if (offset != 0x40 || width != 4) chip_.fault("the packet start register takes a 32-bit write");
    startEngine(value);
    return;
  }
  // Every byte must land on a register that exists. A 32-bit write at 0x04 would reach 0x05 and
  // fault, so the task-file registers take writes of one byte.
  for (unsigned i = 0; i < width; ++i) writeByte(offset + i, std::uint8_t(value >> (8 * i)));
}

std::uint8_t AtaChannel::taskFileRead(TaskReg reg) {
  if (running_) chip_.fault("task-file access while the packet engine runs (port " + std::to_string(port_) + ")");
  if (box_) {
    // The drive box answers first; a register it does not claim goes on to the disks.
    if (auto v = box_->read(reg)) return *v;
  }
  // Bit 7 of device control selects the previous byte of the registers written twice for 48-bit
  // commands.
  bool hob = (deviceControl_ & 0x80) != 0;
  if (kind_ == ChannelKind::Sata) {
    if (!linkUp_ || !devices_[0]) return kNoLink;
    // Reading the status acknowledges the device's interrupt; the alternate status at 0x38 gives
    // the same byte without doing so.
    if (reg == TaskReg::Command) devices_[0]->clearIntrq();
    return devices_[0]->readRegister(reg, hob);
  }
  AtaDevice* d = devices_[selected()].get();
  AtaDevice* other = devices_[selected() ^ 1].get();
  if (!d) {
    if (!other) return kNoDeviceParallel;
    // Device 1 absent behind device 0: status reads 0, the rest what was written.
    if (reg == TaskReg::Command || reg == TaskReg::Features) return 0x00;
    return other->readRegister(reg, hob);
  }
  if (reg == TaskReg::Command) d->clearIntrq();
  return d->readRegister(reg, hob);
}

void AtaChannel::taskFileWrite(TaskReg reg, std::uint8_t value) {
  if (running_) chip_.fault("task-file access while the packet engine runs (port " + std::to_string(port_) + ")");
  if (box_ && box_->write(reg, value)) return;
  if (reg == TaskReg::Device) select_ = value;
  if (reg == TaskReg::Command) {
    // The chip hears of the command even when no device is there to take it.
    chip_.commandWritten(port_, selected());
    AtaDevice* d = devices_[selected()].get();
    if (d && !(kind_ == ChannelKind::Sata && !linkUp_)) {
      chip_.driveActivity(port_);
      // The null DMA target marks a command that came through the registers, not from a packet.
      d->command(value, nullptr);
    }
    return;
  }
  deviceControl_ &= 0x7F;  // a command-block write ends a read of the previous bytes
  // Both devices take the register writes, whichever is selected, so a later change of selection
  // finds the values in place; a command goes to the selected one alone.
  for (auto& d : devices_) {
    if (d) d->writeRegister(reg, value);
  }
}

std::uint8_t AtaChannel::readByte(std::uint32_t offset) {
  if (auto reg = taskRegAt(offset)) return taskFileRead(*reg);
  switch (offset) {
    case 0x38: {  // alternate status: no interrupt acknowledge
      if (running_) chip_.fault("task-file access while the packet engine runs (port " + std::to_string(port_) + ")");
      if (kind_ == ChannelKind::Sata) return (!linkUp_ || !devices_[0]) ? kNoLink : devices_[0]->status();
      AtaDevice* d = devices_[selected()].get();
      if (!d) return devices_[selected() ^ 1] ? 0x00 : kNoDeviceParallel;
      return d->status();
    }
    case 0x4A: return errorCode_;
    // Bit 5 shows that the packet engine is running.
    case 0x4B: return running_ ? 0x20 : 0x00;
    case 0x50: case 0x51: case 0x52: case 0x53: return reg50_[offset - 0x50];
    case 0x60: case 0x61: case 0x62: return control_[offset - 0x60];
    case 0x63: {
      AtaDevice* d = devices_[selected()].get();
      // Worked out on each read. Bit 1 of device control masks the device's interrupt.
      bool pending = d && d->intrq() && !(deviceControl_ & 0x02);
      // 0xF6 clears bits 0 and 3, which report the cable and the pending interrupt; writes to this
      // byte drop the same two bits.
      return std::uint8_t((control_[3] & 0xF6) | (cable40_ ? 0x01 : 0) | (pending ? 0x08 : 0));
    }
    default: return 0;
  }
}

void AtaChannel::writeByte(std::uint32_t offset, std::uint8_t value) {
  if (auto reg = taskRegAt(offset)) return taskFileWrite(*reg, value);
  switch (offset) {
    case 0x38:
      deviceControl_ = value;
      return;
    case 0x48:
      // A write with bit 0 clear has no effect.
      if (value & 1) stopEngine();
      return;
    case 0x4A: case 0x4B:
      return;  // read-only
    case 0x50: case 0x51: case 0x52: case 0x53:
      reg50_[offset - 0x50] = value;
      return;
    case 0x60: case 0x62:
      control_[offset - 0x60] = value;
      return;
    case 0x61:
      control_[1] = value;
      if (box_) box_->setSwitchLine(value & 0x01);  // bit 0: the drive box's switch line
      if (value & 0x08) moduleReset();  // bit 11 of the dword
      return;
    case 0x63:
      control_[3] = value & 0xF6;
      return;
    default:
      chip_.fault("a write to " + registerName(Controller::kChannelBlocks + port_ * kBlockBytes + offset) +
                  ", which the chip does not have");
  }
}

std::uint32_t AtaChannel::portRead(std::uint32_t offset, unsigned width) {
  std::uint32_t v = 0;
  for (unsigned i = 0; i < width; ++i) {
    std::uint32_t at = offset + i;
    // Offsets 0x04 to 0x07 are the SATA error register, kept in serror_ because the link and the
    // engine set its bits too.
    std::uint8_t b = (at >= 0x04 && at < 0x08) ? std::uint8_t(serror_ >> (8 * (at - 0x04))) : portBlock_[at];
    v |= std::uint32_t(b) << (8 * i);
  }
  return v;
}

void AtaChannel::portWrite(std::uint32_t offset, unsigned width, std::uint32_t value) {
  for (unsigned i = 0; i < width; ++i) {
    std::uint32_t at = offset + i;
    auto b = std::uint8_t(value >> (8 * i));
    // Each byte clears just the bits written as one. With 0x00450100 set, writing 0x00050100
    // leaves 0x00400000.
    if (at >= 0x04 && at < 0x08) serror_ &= ~(std::uint32_t(b) << (8 * (at - 0x04)));  // write one to clear
    else portBlock_[at] = b;
  }
}

// ---- Interrupts ----

void AtaChannel::deviceInterrupt(unsigned device) {
  AtaDevice* d = devices_[device].get();
  // An interrupt is the engine's when it waits on this very device; any other goes to the chip as
  // a direct interrupt with the device's status.
  if (running_ && waiting_ && activeDevice_ == device) {
    waiting_ = false;
    d->clearIntrq();  // the engine takes the device's interrupt itself
    // A device error ends the whole sequence: this packet is not reported as completed, and the
    // next one is not started.
    if (d->status() & (ata::kErr | ata::kDf)) return engineError(0x00);
    chip_.packetCompleted(seqId_);
    // A next address of 0 ends the chain. Until then running_ stays set, so the registers remain
    // closed between packets.
    if (nextPacket_) return runPacket(nextPacket_);
    // Cleared before the chip is told, since startEngine faults while it is set.
    running_ = false;
    chip_.sequenceEnded(seqId_);
    return;
  }
  chip_.directInterrupt(port_, device, d->status());
}

// ---- The packet engine ----

void AtaChannel::startEngine(std::uint32_t packet) {
  if (kind_ == ChannelKind::Absent) chip_.fault("a packet started on a channel the chip does not have");
  if (running_)
    chip_.fault(registerName(Controller::kChannelBlocks + port_ * kBlockBytes + 0x40) + " written while the packet engine of port " +
                std::to_string(port_) + " runs");
  startAddress_ = packet;
  std::array<std::byte, kPacketBytes> hw;
  // Read here for the sequence number in byte 2, which the chip needs before the chain runs;
  // runPacket reads the packet again.
  chip_.dmaRead(packet, hw);
  auto id = unsigned(hw[2]);
  chip_.chainStarted(id, port_);
  running_ = true;
  seqId_ = id;
  // The code of an earlier error stays readable at 0x4A until this next start.
  errorCode_ = 0;
  runPacket(packet);
}

// Runs one 64-byte packet: control, sequence number, list address and next packet, then pairs of
// register code and value from byte 12 on. Everything is checked before the command goes to the
// device, so a refused packet moves no data.
void AtaChannel::runPacket(std::uint32_t packet) {
  std::array<std::byte, kPacketBytes> hw;
  chip_.dmaRead(packet, hw);
  auto ctl = std::uint8_t(hw[0]);
  if (ctl != kCtlToMemory && ctl != kCtlFromMemory && ctl != kCtlNoDma)
    chip_.fault("a packet with transfer control " + hex32(ctl));
  if (hw[1] != std::byte{0} || hw[3] != std::byte{0xFF}) chip_.fault("a packet whose bytes 1 and 3 are not 0 and 0xFF");
  // All packets of a chain must carry the number of the first.
  if (unsigned(hw[2]) != seqId_)
    chip_.fault("a packet of sequence " + std::to_string(unsigned(hw[2])) + " in sequence " + std::to_string(seqId_));
  std::uint32_t sg = platform::bytes::readLe32(hw, 4);
  nextPacket_ = platform::bytes::readLe32(hw, 8);

  // The command block: register writes, the command last.
  std::optional<std::uint8_t> command;
  // Room for 26 pairs. The loop stops at the command, so later bytes are ignored. A register given
  // twice reaches the device twice, which is how a 48-bit count gets both its bytes.
  for (unsigned i = kCommandBlock; i + 1 < kPacketBytes && !command; i += 2) {
    auto code = std::uint8_t(hw[i]);
    auto v = std::uint8_t(hw[i + 1]);
    switch (code) {
      case 0x26: case 0x36: select_ = v; for (auto& d : devices_) if (d) d->writeRegister(TaskReg::Device, v); break;
      case 0x2E: deviceControl_ = v; break;
      case 0x21: for (auto& d : devices_) if (d) d->writeRegister(TaskReg::Features, v); break;
      case 0x22: for (auto& d : devices_) if (d) d->writeRegister(TaskReg::Count, v); break;
      case 0x23: for (auto& d : devices_) if (d) d->writeRegister(TaskReg::LbaLow, v); break;
      case 0x24: for (auto& d : devices_) if (d) d->writeRegister(TaskReg::LbaMid, v); break;
      case 0x25: for (auto& d : devices_) if (d) d->writeRegister(TaskReg::LbaHigh, v); break;
      case 0x2F: command = v; break;
      case 0xC8: chip_.fault("an ATAPI packet: this chip model runs ATA commands only");
      default: chip_.fault("an unknown command-block code " + hex32(code) + " in a packet");
    }
  }
  if (!command) chip_.fault("a packet's command block without its command");
  std::uint8_t cmd = *command;
  if (isPioData(cmd)) chip_.fault("a PIO command " + hex32(cmd) + " in a packet");
  // The direction in the packet must match the command, as the device alone decides which way the
  // data goes.
  if (ctl == kCtlToMemory && !isDmaIn(cmd)) chip_.fault("command " + hex32(cmd) + " in a device-to-memory packet");
  if (ctl == kCtlFromMemory && !isDmaOut(cmd)) chip_.fault("command " + hex32(cmd) + " in a memory-to-device packet");
  if (ctl == kCtlNoDma && (isDmaIn(cmd) || isDmaOut(cmd))) chip_.fault("DMA command " + hex32(cmd) + " in a packet without DMA");
  // WRITE VERIFY is not a DMA command; the chip runs it so, and says so.
  if (cmd == 0x3C) chip_.diagnostic("port " + std::to_string(port_) + ": WRITE VERIFY (0x3C) sent as a DMA write");

  // The list and its cursor start afresh for each packet.
  list_.clear();
  sgIndex_ = 0;
  sgOffset_ = 0;
  if (ctl != kCtlNoDma) {
    if (!sg) chip_.fault("a DMA packet without a scatter/gather list");
    std::uint64_t total = 0;
    for (unsigned k = 0;; ++k) {
      // Reached after 33 entries without a last mark, so a list without an end cannot loop for
      // ever.
      if (k == kMaxSgEntries) chip_.fault("a scatter/gather list of more than 33 entries, or without its last mark");
      std::array<std::byte, 8> e;
      chip_.dmaRead(sg + 8 * k, e);
      std::uint32_t addr = platform::bytes::readLe32(e, 0);
      std::uint32_t n = platform::bytes::readLe16(e, 4);
      // The 16-bit length cannot express 65,536, so 0 stands for it.
      if (n == 0) n = 65536;
      if (!chip_.memory().isMapped(addr, n)) chip_.fault("a scatter/gather entry points at unmapped memory " + hex32(addr));
      list_.push_back({addr, n});
      total += n;
      // The top bit of an entry's last byte marks the end of the list.
      if (std::uint8_t(e[7]) & 0x80) break;
    }
    // The sectors are the selected device's count; with no device there,
    // nothing is moved and nothing is checked: the engine waits.
    AtaDevice* d = devices_[selected()].get();
    // IDENTIFY DEVICE returns one sector and has no count. For the others a count of 0 means the
    // maximum: 256 sectors, or 65,536 for a 48-bit command. A count of 8 therefore expects 4,096
    // bytes.
    std::uint64_t expected = 512;
    if (cmd != 0xEC && d) {
      std::uint32_t count = d->readRegister(TaskReg::Count, false);
      if (isExt(cmd)) count |= std::uint32_t(d->readRegister(TaskReg::Count, true)) << 8;
      expected = std::uint64_t(count ? count : (isExt(cmd) ? 65536 : 256)) * 512;
    }
    if (d && total != expected) {
      chip_.diagnostic("port " + std::to_string(port_) + ": a list of " + std::to_string(total) + " bytes for " +
                       std::to_string(expected) + " bytes of sectors");
      // The command is not sent when list and count disagree; the code 0x10 can then be read at
      // 0x4A.
      return engineError(0x10);
    }
  }
  // Strikes one packet and then clears itself. On a parallel channel it has no effect.
  if (linkErrorNext_ && kind_ == ChannelKind::Sata) {
    linkErrorNext_ = false;
    serror_ |= kLinkLostBits;
    return engineError(0x00);
  }
  // Remembered for the length of the command, so that the interrupt, a stop and a detach all refer
  // to the same device.
  activeDevice_ = selected();
  AtaDevice* d = devices_[activeDevice_].get();
  if (kind_ == ChannelKind::Sata && (!linkUp_ || !d)) {
    serror_ |= kLinkLostBits;
    return engineError(0x00);
  }
  // Set before the command is sent: an interrupt raised from within command() would otherwise pass
  // as a direct one.
  waiting_ = true;
  if (d) chip_.driveActivity(port_);
  if (d) d->command(cmd, ctl == kCtlNoDma ? nullptr : this);  // no device: the engine waits for ever
}

// Ends the sequence after a failure. The chip gets the same call as for a good end, but without
// packetCompleted for this packet.
void AtaChannel::engineError(std::uint8_t code) {
  running_ = false;
  waiting_ = false;
  errorCode_ = code;
  chip_.sequenceEnded(seqId_);
}

void AtaChannel::stopEngine() {
  if (!running_) return;
  // The device is told to give up its transfer first, so it does not go on with a list the engine
  // has left.
  if (AtaDevice* d = devices_[activeDevice_].get()) d->abandonDma();
  running_ = false;
  waiting_ = false;
  chip_.sequenceStopped(seqId_);
}

void AtaChannel::moduleReset() {
  // The engine stops before the chip hears of the reset, so a running sequence is reported as
  // stopped first.
  stopEngine();
  chip_.channelModuleReset(port_);
}

template <typename Move>
void AtaChannel::walkList(std::uint64_t bytes, Move move) {
  // The cursor lives in the channel, so a transfer made in several calls goes on where the last
  // one ended. With pieces of 4,096 and 8,192 bytes, a first call for 6,144 leaves the cursor
  // 2,048 bytes into the second piece.
  std::uint64_t done = 0;
  while (done < bytes) {
    if (sgIndex_ >= list_.size()) chip_.fault("a device moved more bytes than its list holds");
    const SgPiece& p = list_[sgIndex_];
    std::uint32_t n = std::uint32_t(std::min<std::uint64_t>(p.bytes - sgOffset_, bytes - done));
    // The third argument is the distance from the start of this call, not from the start of the
    // list.
    move(p.address + sgOffset_, n, done);
    done += n;
    sgOffset_ += n;
    if (sgOffset_ == p.bytes) {
      ++sgIndex_;
      sgOffset_ = 0;
    }
  }
}

void AtaChannel::dmaImage(DiskImage& image, bool toMemory, std::uint64_t diskOffset, std::uint64_t bytes,
                          bool later) {
  // The host memory behind the list's pieces, moved in one call; a piece
  // that is not one host run goes through a bounce buffer. The list is
  // walked and every address checked here, whenever the bytes move.
  std::vector<std::span<std::byte>> direct;
  // directFrom is the disk offset of the first collected piece, and directBytes the length
  // collected since.
  std::uint64_t directFrom = diskOffset, directBytes = 0;
  auto flushDirect = [&] {
    if (direct.empty()) return;
    if (toMemory) image.readPieces(directFrom, direct);
    else if (later) image.writePiecesLater(directFrom, direct);
    else image.writePieces(directFrom, direct);
    direct.clear();
    directFrom += directBytes;
    directBytes = 0;
  };
  std::vector<std::byte> bounce;
  walkList(bytes, [&](std::uint32_t address, std::uint32_t n, std::uint64_t at) {
    if (std::byte* host = chip_.memory().toHost(address, n)) {
      direct.emplace_back(host, n);
      directBytes += n;
      return;
    }
    // What has been collected goes out before the bounced piece, which keeps the transfers in disk
    // order.
    flushDirect();
    bounce.resize(n);
    if (toMemory) {
      image.read(diskOffset + at, bounce);
      chip_.memory().write(address, bounce);
    } else {
      chip_.memory().read(address, bounce);
      image.write(diskOffset + at, bounce);
    }
    // The next direct run starts behind the bounced piece. After 4,096 direct and 512 bounced
    // bytes from offset 0, it starts at 4,608.
    directFrom = diskOffset + at + n;
  });
  // Moves the pieces collected after the last bounced one, or all of them when none was bounced.
  flushDirect();
}

void AtaChannel::dmaBuffer(std::span<const std::byte> data) {
  // For data that comes from a buffer instead of the disk image. It uses the same cursor and the
  // same check against the end of the list.
  walkList(data.size(), [&](std::uint32_t address, std::uint32_t n, std::uint64_t at) {
    chip_.memory().write(address, data.subspan(at, n));
  });
}

}  // namespace sim::raid
