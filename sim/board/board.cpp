/*
 * Wires the chips to their ports and SMBus addresses, comes up through boot, and then answers the
 * driver's requests. control takes the lock and hands each known code to the port, memory or
 * processor handler, which checks the buffer sizes before it reads the input, then writes the
 * answer and its byte count. Processor frequency and core voltage are worked out from the chips
 * when asked for, so a change to a chip shows in the next reading.
 */
#include "sim/board/board.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/bytes/little_endian.h"
#include "sim/board/vrm.h"

using platform::win::BYTE;
using platform::win::DWORD;
using platform::bytes::readLe32;
using platform::bytes::writeLe32;

namespace sim::board {

namespace {

// Has to hold the longest mapping that mapAllowed grants here: 0x60 + 0xFFF0 = 0x10050 bytes.
constexpr std::uint32_t kDevice6WindowSize = 0x11000;
constexpr std::uint32_t kDramTimingOffset = 0x60;

}  // namespace

Board::Board(BoardConfig config, platform::win::Clock& clock, std::filesystem::path machineDir)
    : config_(std::move(config)),
      clock_(clock),
      io_(trace_),
      chipset_(config_.chipset),
      cpu_(config_.cpu),
      clockGen_(defaultBlock(config_.bus)),
      smbus_(trace_),
      superIo_(config_.cpu.nativeVid),
      cmos_(machineDir.empty() ? std::filesystem::path{} : machineDir / "state" / "cmos.bin"),
      machineDir_(std::move(machineDir)),
      cpuLoad_(config_.cpuLoad),
      monitor_(config_.monitor, clock,
               [this] {
                 // Converts units for the monitor: 10 kHz to MHz and 0.1 mV to mV. A bus of 20000
                 // with ratio 11 gives 220000, passed on as 2200.
                 return HardwareMonitor::Inputs{cpuFrequency() / 100.0, coreVoltage() / 10.0, cpuLoad_};
               }) {
  clockGen_.absent = !config_.clockGenerator;
  // The windows come before the firmware and timing calls below, which use the result of find
  // without a check.
  if (!memory_.add("segment", kSegmentPhys, kSegmentSize, false) ||
      !memory_.add("flash", kFlashPhys, kFlashSize, false) ||
      !memory_.add("device6", config_.chipset.device6Base, kDevice6WindowSize, true))
    throw std::runtime_error("board: no memory below 2 GiB for the physical memory windows");
  installFirmware(config_.firmware);
  // The BIOS replaces only the timing fields of this word, so the configured value supplies the
  // remaining bits at power-on. A resumed board overwrites the whole word.
  setDramTiming(config_.chipset.dramTiming);
  io_.claim(Chipset::kAddressPort, Chipset::kAddressPort + 7, &chipset_);
  io_.claim(0x480, 0x4BF, &gpio_);
  io_.claim(SmbusHost::kBase, SmbusHost::kBase + 7, &smbus_);
  io_.claim(SuperIo::kIndexPort, SuperIo::kDataPort, &superIo_);
  smbus_.attach(kClockGenAddress, &clockGen_);
  for (int slot = 0; slot < 4; ++slot) setSpd(slot, config_.spd[slot]);
  io_.claim(Cmos::kStandardIndex, Cmos::kExtendedIndex + 1, &cmos_);
  setMonitorPresent(config_.monitor.present);
  // Runs after the setup above because it changes those chips, either from the saved state or by
  // the BIOS applying its setup values.
  boot();
}

Board::~Board() { saveState(); }

// Rebuilds both images and copies them over the old ones; the regions are writable only during the
// copy. The region gives the length, so an image must hold at least that many bytes. The stored
// description also supplies the product name from which setupLayout picks the CMOS positions.
void Board::installFirmware(const FirmwareSpec& desc) {
  Firmware firmware = buildFirmware(desc);
  config_.firmware = desc;
  for (auto [name, image] : {std::pair{"segment", &firmware.segment}, std::pair{"flash", &firmware.flash}}) {
    PhysicalMemory::Region* r = memory_.find(name);
    memory_.setWritable(*r, true);
    std::memcpy(r->data, image->data(), r->size);
    memory_.setWritable(*r, false);
  }
}

const std::uint8_t* Board::segment() { return memory_.find("segment")->data; }

void Board::setMonitorPresent(bool present) {
  // Releasing first means a second call with true does not claim the ports twice. The monitor
  // object itself stays and keeps its registers.
  io_.release(&monitor_);
  if (present) io_.claim(HardwareMonitor::kIndexPort, HardwareMonitor::kDataPort, &monitor_);
  config_.monitor.present = present;
}

void Board::setCpuLoad(double percent) {
  monitor_.advance();  // the time so far passed at the old load
  cpuLoad_ = std::clamp(percent, 0.0, 100.0);
}

std::uint32_t Board::cpuFrequency() { return clockGen_.bus10kHz() * cpu_.ratio(); }

std::uint8_t Board::vidCode() const { return superIo_.lines(); }

// Empties the slot first, then fits the new module if there is one. Slot numbers wrap to 0-3, so 5
// means slot 1. The constructor passes the slot's own configuration entry, which makes the
// assignment to config_ a self-assignment.
void Board::setSpd(int slot, const std::optional<SpdSpec>& desc) {
  slot &= 3;
  // The bus holds a plain pointer to the module, so it is detached before the reset below destroys
  // the module.
  smbus_.attach(kSpdAddresses[slot], nullptr);
  spd_[slot].reset();
  config_.spd[slot] = desc;
  if (!desc) return;
  spd_[slot] = std::make_unique<SpdEeprom>(buildSpd(*desc));
  smbus_.attach(kSpdAddresses[slot], spd_[slot].get());
}

int Board::coreVoltage() const { return sim::board::coreVoltage(vidCode(), gpio_.boost()); }

// Finds the timing word inside the device 6 window. The volatile access makes each call read or
// write the memory itself, and a mapping granted for this window starts at this same word.
volatile std::uint32_t* Board::dramTimingWord() {
  auto* base = memory_.find("device6")->data;
  return reinterpret_cast<volatile std::uint32_t*>(base + kDramTimingOffset);
}

std::uint32_t Board::dramTiming() { return *dramTimingWord(); }
void Board::setDramTiming(std::uint32_t value) { *dramTimingWord() = value; }

// Both sizes must match exactly; a buffer that is too long is refused like one that is too short.
// On true the handlers may read and write at their fixed offsets.
bool Board::lengths(const char* what, std::size_t in, std::size_t out, std::size_t wantIn, std::size_t wantOut) {
  if (in == wantIn && out == wantOut) return true;
  trace_.problem(std::string(what) + ": input " + std::to_string(in) + " and output " + std::to_string(out) +
                 " bytes, the driver takes " + std::to_string(wantIn) + " and " + std::to_string(wantOut));
  return false;
}

DWORD Board::control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* returned) {
  // Held until the handler returns. The mutex is not recursive, so a handler must not call lock()
  // or saveState().
  std::lock_guard lock(mutex_);
  *returned = 0;
  switch (code) {
    case gio::kReadPortUchar:
    case gio::kReadPortUlong:
    case gio::kWritePortUchar:
    case gio::kWritePortUlong:
      return portRequest(code, in, out, returned);
    case gio::kMapPhysicalMemory:
    case gio::kUnmapPhysicalMemory:
      return memoryRequest(code, in, out, returned);
    case gio::kCpuid:
    case gio::kReadMsr:
    case gio::kGetCpuFrequency:
      return cpuRequest(code, in, out, returned);
    default:
      trace_.problem("unknown control code " + hexText(code));
      return platform::win::ERROR_INVALID_FUNCTION;
  }
}

DWORD Board::portRequest(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* returned) {
  bool read = code == gio::kReadPortUchar || code == gio::kReadPortUlong;
  bool dword = code == gio::kReadPortUlong || code == gio::kWritePortUlong;
  const char* what = read ? (dword ? "read port dword" : "read port byte") : (dword ? "write port dword" : "write port byte");
  // A read takes the port and returns four bytes, even for a byte port. A write takes the port and
  // the value, four bytes each, and returns nothing.
  if (!lengths(what, in.size(), out.size(), read ? 4 : 8, read ? 4 : 0)) return platform::win::ERROR_INVALID_PARAMETER;
  std::uint32_t port = readLe32(in, 0);
  if (read) {
    writeLe32(out, 0, dword ? io_.in32(port) : io_.in8(port));
    *returned = 4;
  } else {
    std::uint32_t value = readLe32(in, 4);
    if (dword)
      io_.out32(port, value);
    else
      io_.out8(port, static_cast<std::uint8_t>(value));
  }
  return platform::win::ERROR_SUCCESS;
}

// Start and length must both match a listed pair, so a request for part of a range is refused.
bool Board::mapAllowed(std::uint32_t phys, std::uint32_t length) const {
  return (phys == kSegmentPhys && (length == 0xFFF0 || length == 0xFFFE)) ||
         (phys == kFlashPhys && length == 0x7C000) ||
         (phys == config_.chipset.device6Base + kDramTimingOffset && length == 0xFFF0);
}

DWORD Board::memoryRequest(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* returned) {
  if (code == gio::kUnmapPhysicalMemory) {
    if (!lengths("unmap", in.size(), out.size(), 4, 0)) return platform::win::ERROR_INVALID_PARAMETER;
    std::uint32_t address = readLe32(in, 0);
    // Recorded before the outcome is known, so a refused unmap still shows on the trace.
    trace_.record({Access::Kind::Unmap, address, 0});
    if (!memory_.unmap(address)) {
      trace_.problem("unmap of " + hexText(address) + ", which no map request handed out");
      return platform::win::ERROR_INVALID_PARAMETER;
    }
    return platform::win::ERROR_SUCCESS;
  }
  if (!lengths("map", in.size(), out.size(), 24, 4)) return platform::win::ERROR_INVALID_PARAMETER;
  // Six little-endian words in this order, at offsets 0 to 20.
  std::uint32_t interface = readLe32(in, 0), bus = readLe32(in, 4), low = readLe32(in, 8), high = readLe32(in, 12),
                space = readLe32(in, 16), length = readLe32(in, 20);
  trace_.record({Access::Kind::Map, low, length});
  // Checked before mapAllowed, which sees only the low half of the address: a nonzero high half
  // would otherwise pass as a valid low address.
  if (interface != 1 || bus != 0 || high != 0 || space != 0) {
    trace_.problem("map request with interface " + std::to_string(interface) + ", bus " + std::to_string(bus) +
                   ", high address " + hexText(high) + ", space " + std::to_string(space));
    return platform::win::ERROR_INVALID_PARAMETER;
  }
  if (!mapAllowed(low, length)) {
    trace_.problem("map of " + hexText(length) + " bytes at " + hexText(low) + ", not a range of this board");
    return platform::win::ERROR_INVALID_PARAMETER;
  }
  std::uint32_t address = memory_.map(low, length);
  if (address == 0) return platform::win::ERROR_NOT_ENOUGH_MEMORY;
  writeLe32(out, 0, address);
  *returned = 4;
  return platform::win::ERROR_SUCCESS;
}

// Answers the frequency and CPUID codes in their own branches and treats any other code as an MSR
// read, so control must send only these three here.
DWORD Board::cpuRequest(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* returned) {
  if (code == gio::kGetCpuFrequency) {
    if (!lengths("CPU frequency", in.size(), out.size(), 0, 4)) return platform::win::ERROR_INVALID_PARAMETER;
    std::uint32_t f = cpuFrequency();
    trace_.record({Access::Kind::CpuFrequency, 0, f});
    writeLe32(out, 0, f);
    *returned = 4;
    return platform::win::ERROR_SUCCESS;
  }
  if (code == gio::kCpuid) {
    if (!lengths("CPUID", in.size(), out.size(), 4, 12)) return platform::win::ERROR_INVALID_PARAMETER;
    std::uint32_t leaf = readLe32(in, 0);
    auto r = cpu_.cpuid(leaf);
    trace_.record({Access::Kind::Cpuid, leaf, r ? r->eax : 0});
    if (!r) {
      trace_.problem("CPUID leaf " + hexText(leaf) + " is not offered");
      return platform::win::ERROR_INVALID_PARAMETER;
    }
    // The reply order is EBX, ECX, EAX, so EAX lies at offset 8. EDX is not returned.
    writeLe32(out, 0, r->ebx);
    writeLe32(out, 4, r->ecx);
    writeLe32(out, 8, r->eax);
    *returned = 12;
    return platform::win::ERROR_SUCCESS;
  }
  if (!lengths("read MSR", in.size(), out.size(), 4, 8)) return platform::win::ERROR_INVALID_PARAMETER;
  std::uint32_t index = readLe32(in, 0);
  auto v = cpu_.readMsr(index);
  // The trace keeps only the low 32 bits of the register, and 0 for one that does not exist.
  trace_.record({Access::Kind::Msr, index, v ? static_cast<std::uint32_t>(*v) : 0});
  if (!v) {
    trace_.problem("model-specific register " + hexText(index) + " does not exist");
    return platform::win::ERROR_INVALID_PARAMETER;
  }
  // Low half first, so the eight bytes read as one little-endian 64-bit value.
  writeLe32(out, 0, static_cast<std::uint32_t>(*v));
  writeLe32(out, 4, static_cast<std::uint32_t>(*v >> 32));
  *returned = 8;
  return platform::win::ERROR_SUCCESS;
}

}  // namespace sim::board
