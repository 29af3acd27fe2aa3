/*
 * Decodes register accesses for a simulated RAID chip and holds the state that its channels,
 * serial bus, XOR engine and non-volatile store share. An access passes check(), is noted in the
 * trace, and goes to a channel, to a sequence register or byte by byte to the global registers. A
 * sequence is armed by a register write, goes live when a channel reports its packet or command,
 * and ends by setting its bit in the interrupt status. build() has to create the channels first,
 * because disks, enclosures and drive boxes attach to them or check their kind.
 */
#include "sim/raid/controller.h"

#include "sim/raid/nonvolatile_store.h"
#include "sim/raid/register_names.h"

namespace sim::raid {

namespace {
constexpr std::size_t kTraceLimit = 65536;
constexpr std::uint32_t kVariantByte = 0x45;  // bit 7 set on the normal chip, clear on the variant
constexpr std::uint32_t kXorBlockEnd = 0x1C0;
constexpr std::uint32_t kSerialFirst = 0x52, kSerialLast = 0x5B, kSerialFrame = 0x54, kSerialData = 0x58;
}  // namespace

// Each n moves every resource by a fixed step so that controllers do not collide: n = 0 gets I/O
// ports from 0xD000 and the window at 0xFEBFF000, n = 1 gets 0xD100 and 0xFEBFE000. The interrupt
// number repeats after four: 11, 10, 9, 8, then 11 again.
ControllerConfig ControllerConfig::standard(unsigned n) {
  ControllerConfig c;
  c.device = 9 + n;
  std::uint32_t io = 0xD000 + 0x100 * n;
  c.bars = {io | 1, (io + 0x40) | 1, (io + 0x80) | 1, 0xFEBFF000u - 0x1000 * n, (io + 0xC0) | 1};
  c.rom = 0xFEA00000u - 0x20000 * n;
  c.irq = std::uint8_t(11 - (n % 4));
  return c;
}

// The owned clock and memory are declared before the references in the class, so they exist by the
// time clock_ and memory_ bind to them.
Controller::Controller(ControllerConfig config)
    : ownClock_(std::make_unique<VirtualClock>()),
      ownMemory_(std::make_unique<PhysicalMemory>()),
      config_(std::move(config)),
      clock_(*ownClock_),
      memory_(*ownMemory_) {
  build();
}

Controller::Controller(ControllerConfig config, VirtualClock& clock, PhysicalMemory& memory)
    : config_(std::move(config)), clock_(clock), memory_(memory) {
  build();
}

Controller::~Controller() = default;

void Controller::build() {
  // The value is stored low byte first, so its second byte lands on the reset-line register at
  // 0x49. The reset bits are therefore set after this loop, which would otherwise overwrite them.
  for (unsigned i = 0; i < 4; ++i) regs_[kConfigValue + i] = std::uint8_t(config_.reg48 >> (8 * i));
  regs_[kResetLines] |= 0xF0;  // every port out of reset
  if (!config_.variant) regs_[kVariantByte] |= 0x80;

  // The chip's wiring, as its configuration value tells the driver.
  std::array<ChannelKind, 4> kinds{};
  unsigned ports = 4;
  if (sataKind()) {
    // On a variant SATA chip, bit 1 of the configuration value decides whether port 3 exists; the
    // default value 3 has it set and gives four ports.
    if (config_.variant && !(config_.reg48 & 2)) ports = 3;
    for (unsigned p = 0; p < 4; ++p)
      kinds[p] = p >= ports ? ChannelKind::Absent
                 : (config_.variant && p >= 2) ? ChannelKind::Parallel
                                               : ChannelKind::Sata;
  } else {
    // The low two bits choose the width of a parallel variant: 1 gives three channels, 3 gives
    // four, and 0 or 2 gives two.
    if (config_.variant) ports = (config_.reg48 & 3) == 1 ? 3 : (config_.reg48 & 3) == 3 ? 4 : 2;
    for (unsigned p = 0; p < 4; ++p) kinds[p] = p < ports ? ChannelKind::Parallel : ChannelKind::Absent;
  }
  // Absent ports get a channel object too, so the loops over all four ports need no null check.
  for (unsigned p = 0; p < 4; ++p)
    channels_[p] = std::make_unique<AtaChannel>(*this, p, kinds[p], config_.cable40[p]);
  // Links that come up with the power are up, with no event latched.
  for (const DiskConfig& d : config_.disks) attachDisk(d, true);
  buildEnclosures();
  xor_ = std::make_unique<XorBlock>(*this);
  nv_ = std::make_unique<NonVolatileStore>(*this, config_.nvram);
}

void Controller::buildEnclosures() {
  std::vector<std::unique_ptr<Enclosure>> enclosures;
  std::array<bool, 4> slotTaken{}, portTaken{};
  for (const EnclosureConfig& e : config_.enclosures) {
    auto refuse = [&](const std::string& why) { throw std::invalid_argument(e.name + ": " + why); };
    if (e.bays != 1 && e.bays != 4) refuse("an enclosure has 1 or 4 bays");
    // Testing the slot alone first keeps a huge unsigned slot from wrapping in the sum. A four-bay
    // enclosure fits only at slot 0.
    if (e.slot > 3 || e.slot + e.bays > 4) refuse("its bays lie past slot 3");
    if (e.bays == 4 && e.monitor && e.sensorSets != 2 && e.sensorSets != 3)
      refuse("a four-bay enclosure with a monitor chip has 2 or 3 sensor sets");
    for (unsigned b = 0; b < e.bays; ++b) {
      if (slotTaken[e.slot + b]) refuse("slot " + std::to_string(e.slot + b) + " is another enclosure's");
      slotTaken[e.slot + b] = true;
      int port = e.ports[b];
      // A negative port marks a bay wired to no port; the bay still occupies its slot.
      if (port < 0) continue;
      if (port > 3 || channels_[unsigned(port)]->kind() != ChannelKind::Sata)
        refuse("bay " + std::to_string(b) + " names port " + std::to_string(port) + ", which is not a SATA port of the chip");
      if (portTaken[unsigned(port)]) refuse("port " + std::to_string(port) + " sits in two bays");
      portTaken[unsigned(port)] = true;
    }
    // The callback looks at the channel each time it is asked, so a disk pulled or put back later
    // is seen. A bay counts as filled only when device 0 is there and its SATA link is up.
    enclosures.push_back(std::make_unique<Enclosure>(e, clock_, [this](unsigned port) {
      AtaChannel& c = *channels_[port];
      return c.device(0) != nullptr && (c.kind() != ChannelKind::Sata || c.linkUp());
    }));
  }
  serial_ = std::make_unique<SerialBus>(clock_, std::move(enclosures));
  for (const DriveBoxConfig& b : config_.boxes) {
    if (b.port > 3 || channels_[b.port]->kind() != ChannelKind::Parallel)
      throw std::invalid_argument(b.name + ": port " + std::to_string(b.port) + " is not a parallel channel of the chip");
    if (channels_[b.port]->driveBox()) throw std::invalid_argument(b.name + ": port " + std::to_string(b.port) + " has a drive box already");
    channels_[b.port]->setDriveBox(std::make_unique<DriveBox>(b, *channels_[b.port], clock_));
  }
}

void Controller::driveActivity(unsigned port) { serial_->driveActivity(port); }

// Builds a fresh copy from the configuration on each call, so changes to the returned space do not
// reach the controller.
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
  // The five base addresses fill 0x10 to 0x23; bars[3], the register window, lands at 0x1C.
  for (unsigned i = 0; i < 5; ++i) s.set32(0x10 + 4 * i, config_.bars[i]);
  s.set16(0x2C, config_.vendorId);
  s.set16(0x2E, config_.deviceId);
  s.set32(0x30, config_.rom);
  s.set8(0x3C, config_.irq);
  s.set8(0x3D, 0x01);
  return s;
}

// ---- Disks ----

void Controller::attachDisk(const DiskConfig& d, bool atPowerOn) {
  // The range check comes before the unchecked index into channels_, and it reports a bad
  // description as std::invalid_argument rather than as a ChipFault.
  if (d.port >= 4 || d.device > 1) throw std::invalid_argument("a disk at port " + std::to_string(d.port) + " device " + std::to_string(d.device));
  channels_[d.port]->attach(d.device, std::make_unique<AtaDevice>(d, clock_), atPowerOn);
}

void Controller::plug(const DiskConfig& d) { attachDisk(d, false); }

void Controller::unplug(unsigned port, unsigned device) {
  auto disk = channels_.at(port)->detach(device);
  if (!disk) fault("no disk to pull at port " + std::to_string(port));
  // The device object itself is kept, so plug() puts back the same disk and not a new one. There
  // is one shelf place per port and device: pulling a second disk from the same place discards the
  // first.
  shelf_[port][device] = std::move(disk);
}

void Controller::plug(unsigned port, unsigned device) {
  // The checked at() calls also cover the plain indexes below. The move empties the shelf place,
  // so a second plug() without another unplug() faults here.
  if (!shelf_.at(port).at(device)) fault("no disk pulled from port " + std::to_string(port) + " to put back");
  channels_[port]->attach(device, std::move(shelf_[port][device]));
}

// ---- The window ----

void Controller::fault(const std::string& what) const {
  throw ChipFault((config_.name.empty() ? std::string("the controller") : config_.name) + ": " + what);
}

void Controller::diagnostic(const std::string& what) { diagnostics_.push_back(what); }

void Controller::check(std::uint32_t offset, unsigned width) const {
  if (width != 1 && width != 2 && width != 4) fault("a register access of " + std::to_string(width) + " bytes");
  // The offset is tested first so that the subtraction cannot wrap. Offset 4094 with width 4 fails
  // because only 2 bytes remain.
  if (offset >= kWindowBytes || width > kWindowBytes - offset)
    fault("a register access at " + hex32(offset) + " lies outside the window");
  if (offset % width != 0)
    fault("a register access of " + std::to_string(width) + " bytes at " + registerName(offset) + " is not aligned");
}

void Controller::record(const RegisterAccess& access) {
  // Dropping the oldest entry keeps memory bounded, and the trace then holds the latest 65536
  // accesses.
  if (trace_.size() >= kTraceLimit) trace_.pop_front();
  trace_.push_back(access);
}

// Uses globalByte() and not readGlobal(), so looking at the interrupt status does not clear it and
// looking at the serial control register does not poll the bus.
std::uint32_t Controller::peek(std::uint32_t offset, unsigned width) const {
  check(offset, width);
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= std::uint32_t(globalByte(offset + i)) << (8 * i);
  return value;
}

std::uint8_t Controller::readGlobal(std::uint32_t at) {
  if (at == kSerialControl) return serial_->readControl();
  std::uint8_t v = globalByte(at);
  // Clearing goes byte by byte: a one-byte read at 0x40 clears sequences 1 to 7 and leaves 8 to 15
  // pending in 0x41. The value was taken above, before the clear.
  if (at >= kInterruptStatus && at < kInterruptStatus + 4) regs_[at] = 0;  // read to clear
  return v;
}

std::uint8_t Controller::globalByte(std::uint32_t at) const {
  switch (at) {
    case kSerialControl: return serial_->peekControl();
    case kEvents: return events_;
    case kLinks: {
      std::uint8_t links = 0;
      // Link state is asked of the channels on each read and not stored, so it can differ from the
      // latched events.
      for (unsigned p = 0; p < 4; ++p) links |= channels_[p]->linkUp() ? std::uint8_t(1u << p) : 0;
      return links;
    }
    case kEventMask: return mask_;
    case kKindProbe: return sataKind() ? regs_[at] : 0;
    default:
      if (at >= kSerialFirst && at <= kSerialLast) return serial_->registerByte(at);
      if (at >= kXorBlock && at < kXorBlockEnd) return xor_->readByte(at - kXorBlock);
      if (at >= kNvBlock && at < kNvBlock + NonVolatileStore::kBlockBytes) return nv_->readByte(at - kNvBlock);
      return regs_[at];  // storage, or 0 for what the chip does not have
  }
}

void Controller::writeGlobal(std::uint32_t at, std::uint8_t value) {
  if (at >= kInterruptStatus && at < kInterruptStatus + 4) fault("the interrupt status register is read-only");
  // Bit 7 tells the chip type and survives any write: on a normal chip writing 0x00 stores 0x80,
  // on the variant writing 0xFF stores 0x7F.
  if (at == kVariantByte) value = std::uint8_t((value & 0x7F) | (regs_[at] & 0x80));
  switch (at) {
    case kResetLines:
      regs_[at] = value;
      // Bit 4 + p set means port p is out of reset, hence the negation. Writing 0xE0 holds port 0
      // in reset and releases the other three.
      for (unsigned p = 0; p < 4; ++p) channels_[p]->setResetLine(!(value & (0x10u << p)));
      return;
    case kSerialControl:
      serial_->writeControl(value);
      return;
    case 0x52: case 0x53:
      serial_->writeCount(at == 0x52, value);
      return;
    case 0x54: case 0x55: case 0x56: case 0x57:
      // A dword at 0x54 is taken by mmioWrite() as the start of a transfer, so only byte and word
      // writes arrive here.
      serial_->writeFrameByte(at - kSerialFrame, value);
      return;
    case kSerialData: case kSerialData + 1: case kSerialData + 2: case kSerialData + 3:
      fault("the serial-bus read data register is read-only");
    case kEvents:
      // Writing a one clears that event: with 0x11 latched, writing 0x01 leaves 0x10.
      events_ &= std::uint8_t(~value);
      return;
    case kLinks: case 0x6F:
      // These bytes are ignored and do not fault, so one dword write at 0x6C can clear events and
      // set the mask.
      return;  // read-only, and the byte above the mask
    case kEventMask:
      mask_ = value;
      return;
    case kKindProbe:
      if (sataKind()) regs_[at] = value;
      return;
    default:
      break;
  }
  if (at >= kXorBlock && at < kXorBlockEnd) return xor_->writeByte(at - kXorBlock, value);
  if (at >= kNvBlock && at < kNvBlock + NonVolatileStore::kBlockBytes) return nv_->writeByte(at - kNvBlock, value);
  // Plain storage is 0x00-0x03 and 0x44-0x4B, less the bytes that the switch above has already
  // handled.
  bool storage = at < 4 || (at >= kChipControl && at < kChipControl + 8);
  if (!storage) fault("a write to " + registerName(at) + ", which the chip does not have");
  regs_[at] = value;
}

std::uint32_t Controller::mmioRead(std::uint32_t offset, unsigned width) {
  check(offset, width);
  std::uint32_t value = 0;
  if (offset >= kChannelBlocks && offset < kPortBlocks) {
    unsigned p = (offset - kChannelBlocks) / AtaChannel::kBlockBytes;
    value = channels_[p]->read((offset - kChannelBlocks) % AtaChannel::kBlockBytes, width);
  } else if (offset >= kPortBlocks && offset < kPortBlocks + 4 * AtaChannel::kPortBlockBytes) {
    unsigned p = (offset - kPortBlocks) / AtaChannel::kPortBlockBytes;
    value = channels_[p]->portRead((offset - kPortBlocks) % AtaChannel::kPortBlockBytes, width);
  } else if (offset >= 4 && offset < kInterruptStatus) {
    // The index is the dword number, so offset 0x0C reads sequence 3. Offsets inside a sequence
    // register read 0.
    if (offset % 4 == 0) value = sequences_[offset / 4].remaining & 0x1F;
  } else {
    for (unsigned i = 0; i < width; ++i) value |= std::uint32_t(readGlobal(offset + i)) << (8 * i);
  }
  // A read is recorded once its value is known, so one that faults while being decoded leaves no
  // entry. mmioWrite() records first, and a refused write that passed check() is the last entry.
  record({false, offset, width, value});
  return value;
}

void Controller::mmioWrite(std::uint32_t offset, unsigned width, std::uint32_t value) {
  check(offset, width);
  record({true, offset, width, value});
  if (offset >= kChannelBlocks && offset < kPortBlocks) {
    unsigned p = (offset - kChannelBlocks) / AtaChannel::kBlockBytes;
    channels_[p]->write((offset - kChannelBlocks) % AtaChannel::kBlockBytes, width, value);
    return;
  }
  if (offset >= kPortBlocks && offset < kPortBlocks + 4 * AtaChannel::kPortBlockBytes) {
    unsigned p = (offset - kPortBlocks) / AtaChannel::kPortBlockBytes;
    channels_[p]->portWrite((offset - kPortBlocks) % AtaChannel::kPortBlockBytes, width, value);
    return;
  }
  if (offset >= 4 && offset < kInterruptStatus) {
    unsigned id = offset / 4;
    if (offset % 4 != 0 || width == 2) fault("sequence register " + std::to_string(id) + " takes a byte or a dword at its start");
    Sequence& s = sequences_[id];
    if (s.live) fault("sequence register " + std::to_string(id) + " written while its sequence runs");
    if (value == 0 || value > 31) fault("sequence register " + std::to_string(id) + " armed with " + std::to_string(value) + " packets");
    s = Sequence{};
    s.remaining = std::uint8_t(value);
    // The width selects the kind: a dword arms a packet chain, a byte arms a direct command.
    // Nothing is live yet; chainStarted() or commandWritten() does that.
    if (width == 4) {
      s.kind = SeqKind::Chain;
    } else {
      if (pendingDirect_) fault("a direct command armed while another waits for its command");
      s.kind = SeqKind::Direct;
      // The ID is at least 1 here because the offset is at least 4, which leaves 0 free to mean
      // that no command waits.
      pendingDirect_ = id;
    }
    return;
  }
  // A dword at either of these offsets is a start trigger and must be caught before the loop below
  // splits it into bytes.
  if (offset == kSerialFrame && width == 4) return serial_->start(value);
  if (offset == kXorBlock && width == 4) return xor_->start(value);
  for (unsigned i = 0; i < width; ++i) writeGlobal(offset + i, std::uint8_t(value >> (8 * i)));
}

bool Controller::interruptAsserted() const {
  if (regs_[kInterruptStatus] | regs_[kInterruptStatus + 1]) return true;
  if (serial_->interruptAsserted()) return true;
  // A set mask bit hides its event without clearing it, so unmasking a latched event raises the
  // line.
  return (events_ & ~mask_) != 0;
}

void Controller::finishSequence(unsigned id) {
  if (id < 1 || id > 15) fault("sequence " + std::to_string(id) + " does not exist");
  // Sequence 10 sets bit 2 of the second status byte, 0x41.
  regs_[kInterruptStatus + id / 8] |= std::uint8_t(1u << (id % 8));
}

// ---- Sequences ----

void Controller::dmaRead(std::uint32_t physical, std::span<std::byte> out) {
  if (!memory_.isMapped(physical, out.size())) fault("the chip reads unmapped memory at " + hex32(physical));
  memory_.read(physical, out);
}

void Controller::chainStarted(unsigned id, unsigned port) {
  if (id < 1 || id > 15) fault("a packet with sequence ID " + std::to_string(id));
  Sequence& s = sequences_[id];
  if (s.kind != SeqKind::Chain || s.live) fault("a packet of sequence " + std::to_string(id) + ", which is not armed as a packet chain");
  s.live = true;
  s.port = int(port);
}

void Controller::packetCompleted(unsigned id) {
  Sequence& s = sequences_[id];
  // The count stops at 0, since the byte would otherwise wrap to 255.
  if (s.remaining) --s.remaining;
}

void Controller::sequenceEnded(unsigned id) {
  Sequence& s = sequences_[id];
  // A sequence that was stopped is no longer live, so a late end sets no status bit for an ID that
  // may be in use again.
  if (!s.live) return;
  s.live = false;
  finishSequence(id);
}

// Sets no interrupt bit and leaves the count readable; with live cleared, the register accepts a
// new write.
void Controller::sequenceStopped(unsigned id) { sequences_[id].live = false; }

// Binds the waiting direct command to the first command written on any channel. With none waiting,
// the command runs without a sequence.
void Controller::commandWritten(unsigned port, unsigned device) {
  if (!pendingDirect_) return;
  Sequence& s = sequences_[pendingDirect_];
  s.live = true;
  s.port = int(port);
  s.device = int(device);
  pendingDirect_ = 0;
}

void Controller::directInterrupt(unsigned port, unsigned device, std::uint8_t status) {
  for (unsigned id = 1; id < 16; ++id) {
    Sequence& s = sequences_[id];
    if (!s.live || s.kind != SeqKind::Direct || s.port != int(port) || s.device != int(device)) continue;
    // The armed count is replaced by the result before the sequence ends, so it is in place when
    // the interrupt shows.
    s.remaining = (status & (ata::kErr | ata::kDf)) ? 1 : 0;
    sequenceEnded(id);
    return;
  }
}

// Drops direct commands only; a live chain on the port stays live until sequenceEnded() or
// sequenceStopped() names it. A later interrupt from the device finds no live match and is
// ignored.
void Controller::channelModuleReset(unsigned port) {
  for (Sequence& s : sequences_) {
    if (s.live && s.kind == SeqKind::Direct && s.port == int(port)) s.live = false;
  }
}

void Controller::latchLinkEvent(unsigned port, bool up) {
  // Plug events use the low four bits and unplug events the high four: port 2 latches 0x04 when it
  // comes up and 0x40 when it drops. Both can be latched together.
  events_ |= std::uint8_t(up ? (1u << port) : (0x10u << port));
}

}  // namespace sim::raid
