// How the board comes up: resumed as the machine's last process left it, or
// powered on, with the BIOS applying its setup values; and the state file
// that carries the running board from one process of the machine to the next.
#include <charconv>
#include <map>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/win/fs.h"
#include "platform/win/power.h"
#include "sim/board/board.h"
#include "platform/bytes/little_endian.h"

namespace fs = std::filesystem;
using platform::bytes::readLe32;
using platform::bytes::writeLe32;

namespace sim::board {

namespace {

constexpr const char* kStateFile = "board.ini";
constexpr const char* kBiosLogFile = "bios.log";
constexpr std::size_t kMaxStateBytes = 64 * 1024;

std::string hexBytes(const std::uint8_t* b, std::size_t n) {
  std::string out;
  char buf[3];
  for (std::size_t i = 0; i < n; ++i) {
    std::snprintf(buf, sizeof buf, "%02x", b[i]);
    out += buf;
  }
  return out;
}

// Reads exactly n bytes of two digits each. On failure out may be partly filled, so callers should
// parse into scratch storage, as restoreState does.
bool parseHexBytes(std::string_view text, std::uint8_t* out, std::size_t n) {
  if (text.size() != 2 * n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    unsigned v = 0;
    auto [p, ec] = std::from_chars(text.data() + 2 * i, text.data() + 2 * i + 2, v, 16);
    // The end pointer matters: for "1g" from_chars succeeds after one digit, and only this
    // comparison refuses it.
    if (ec != std::errc() || p != text.data() + 2 * i + 2) return false;
    out[i] = static_cast<std::uint8_t>(v);
  }
  return true;
}

// The memory-ratio strap for a memory class (266, 333, 400) on a bus strap,
// or -1 when the bus cannot run it.
int memoryStrapFor(int memoryClass, int fsb) {
  // The same table as memoryCode in board_config.cpp; a change to one belongs in the other.
  if (memoryClass == 266) return fsb == 0 ? 1 : 0;
  if (memoryClass == 333) return fsb >= 1 ? 1 : -1;
  if (memoryClass == 400) return fsb == 2 ? 2 : -1;
  return -1;
}

// Replaces bits 0-3 and 5-9 of the timing word and keeps bit 4 and those above 9. Codes 2, 1, 1, 3
// give 0x40 | 0x01 | 0x04 | 0x180 = 0x1C5.
std::uint32_t timingWord(std::uint32_t word, int cl, int rp, int rcd, int ras) {
  // The CAS codes are not in register order: 0 and 1 swap, and both 2 and 3 become 2.
  std::uint32_t clReg = cl == 0 ? 1 : cl == 1 ? 0 : 2;
  return (word & ~0x3EFu) | clReg << 5 | (rp & 3u) | (rcd & 3u) << 2 | (ras & 7u) << 7;
}

}  // namespace

// Keeps the line in memory and, with a machine folder, appends it to the log there, so the file
// gathers the power-ons of earlier processes too.
void Board::biosReport(const std::string& line) {
  biosLog_.push_back(line);
  if (machineDir_.empty()) return;
  std::error_code ec;
  fs::create_directories(machineDir_ / "state", ec);
  std::ofstream(machineDir_ / "state" / kBiosLogFile, std::ios::app) << line << "\n";
}

void Board::boot() {
  if (!machineDir_.empty()) {
    // Read first because restoreState compares the saved generation with it and saveState writes
    // it out.
    generation_ = platform::win::lastPowerRequest(machineDir_).generation;
    if (auto text = platform::win::readFileCapped(machineDir_ / "state" / kStateFile, kMaxStateBytes)) {
      if (restoreState(*text)) {
        // Only a resumed board loads CMOS here; on the other path runBios does it and needs the
        // result.
        cmos_.load();
        lastBoot_ = "resumed";
        monitor_.settle();
        return;
      }
    }
  }
  runBios();
  lastBoot_ = "power-on";
  monitor_.settle();
  // Saved at once, so the next process can resume this power-on even if the destructor never runs.
  saveState();
}

// Sets the bus, given in units of 10 kHz, and then the bus class in processor and chipset to
// match. Only the two PLL bytes of the clock generator change. The memory strap is kept here;
// runBios may choose another afterwards.
void Board::programBus(std::uint32_t bus) {
  ClockGenBlock block = clockGen_.block();
  std::uint32_t divider = kDividers[block[15] & 0x0F];
  auto [m, n] = nearestPll(bus * divider / 100.0);
  block[11] = m;
  block[12] = n;
  clockGen_.setBlock(block);
  // The class changes at 116 and 166 MHz: 133 MHz is 13300 and gives 1, while 166 MHz already
  // gives 2.
  int fsb = bus < 11600 ? 0 : bus < 16600 ? 1 : 2;
  CpuConfig cpu = cpu_.config();
  // Read before replace and set again after it, so a ratio the BIOS has just applied survives the
  // new configuration.
  std::uint8_t ratio = cpu_.ratio();
  cpu.busCode = static_cast<std::uint8_t>(fsb);
  cpu_.replace(cpu);
  cpu_.setRatio(ratio);
  chipset_.setStraps(static_cast<std::uint8_t>(fsb), chipset_.config().memoryStrap);
}

void Board::runBios() {
  SetupLayout layout = setupLayout();
  // Rounds 10 kHz units to whole MHz: 13333 becomes 133.
  SetupDefaults defaults{config_.cpu.ratio, static_cast<std::uint16_t>((config_.bus + 50) / 100)};
  if (!cmos_.load()) {
    loadSetupDefaults(cmos_, layout, defaults);
    biosReport("CMOS initialised with the setup defaults");
  } else if (!checksumsValid(cmos_)) {
    biosReport("CMOS checksum error: the setup defaults were loaded");
    loadSetupDefaults(cmos_, layout, defaults);
  }
  // Outside manual mode the ratio, bus and memory strap stay as configured; the timing and
  // voltages below are applied in both modes.
  bool manual = layout.tuningMode.get(cmos_) == 0;
  std::string report = manual ? "power-on, manual tuning:" : "power-on, default tuning:";
  if (manual) {
    int ratio = cmos_.standard(0x38);
    // A ratio out of range is ignored and the processor keeps the one it has. The bus below is
    // treated likewise.
    if (ratio >= 8 && ratio <= 31) cpu_.setRatio(static_cast<std::uint8_t>(ratio));
    int mhz = cmos_.extended(0x2A) | (cmos_.extended(0x2B) & 1) << 8;
    if (mhz >= 50 && mhz <= 400) programBus(static_cast<std::uint32_t>(mhz) * 100);
    int select = layout.memoryFrequency.get(cmos_);
    int memoryClass = select == 0 ? 266 : select == 1 ? 333 : select == 2 ? 400 : 0;
    // Must follow programBus, which may have changed the bus strap. A class the bus cannot run,
    // such as 400 on a 133 bus, gives -1 and leaves the memory strap alone.
    int strap = memoryStrapFor(memoryClass, chipset_.config().fsbStrap);
    if (strap >= 0) chipset_.setStraps(chipset_.config().fsbStrap, static_cast<std::uint8_t>(strap));
  }
  bool memory400 = chipset_.config().memoryStrap == 2 && chipset_.config().fsbStrap == 2;
  std::uint32_t word = dramTiming();
  if (cmos_.standard(0x51) & 0x80) {
    setDramTiming(timingWord(word, memory400 ? 2 : 1, 1, 1, 3));  // the timing SPD gives
  } else {
    std::uint8_t b51 = cmos_.standard(0x51), b50 = cmos_.standard(0x50);
    // Unpacks the stored codes: the default bytes 0xC5 and 0x60 give CAS 2, precharge 1,
    // RAS-to-CAS 1 and active time 3.
    setDramTiming(timingWord(word, (b51 >> 5) & 3, b51 & 3, (b51 >> 2) & 3, (b50 >> 5) & 7));
  }
  int memoryVoltage = layout.memoryVoltage.get(cmos_);
  // The list runs backwards, so selection 0 is index 3. The default selection 4 gives index 1 for
  // DDR400 on a 200 bus and index 0 otherwise.
  gpio_.setMemoryVoltageIndex(memoryVoltage <= 3 ? 3 - memoryVoltage : memory400 ? 1 : 0);
  int agpVoltage = layout.agpVoltage.get(cmos_);
  gpio_.setAgpVoltageIndex(agpVoltage <= 3 ? 3 - agpVoltage : 1);
  gpio_.setBoost(false);
  char buf[160];
  // The values are read back from the chips, so the log shows what took effect even where a setup
  // value was ignored.
  std::snprintf(buf, sizeof buf, " ratio %u, bus %u, memory strap %u, timing 0x%03x, memory voltage %d, agp voltage %d",
                cpu_.ratio(), clockGen_.bus10kHz(), chipset_.config().memoryStrap, dramTiming() & 0x3EF,
                gpio_.memoryVoltage(), gpio_.agpVoltage());
  biosReport(report + buf);
}

// Writes one key=value line for each chip state that restoreState asks for. It requires every key
// written here, so the two must change together. CMOS is not included because it has its own file.
std::string Board::stateText() {
  std::ostringstream s;
  s << "; the running board, for the machine's next process\n";
  s << "generation=" << generation_ << "\n";
  s << "clock_generator=" << hexBytes(clockGen_.block().data(), kClockGenBlockSize) << "\n";
  s << "ratio=" << int(cpu_.ratio()) << "\n";
  s << "bus_code=" << int(cpu_.config().busCode) << "\n";
  SuperIo::State sio = superIo_.state();
  std::uint8_t vid[4] = {sio.vid[0], sio.vid[1], sio.vid[2], sio.lines};
  s << "vid=" << hexBytes(vid, 4) << "\n";
  auto gpio = gpio_.bytes();
  s << "gpio=" << hexBytes(gpio.data(), 3) << "\n";
  auto& regs = monitor_.registers();
  s << "monitor0=" << hexBytes(regs[0].data(), 256) << "\n";
  s << "monitor1=" << hexBytes(regs[1].data(), 256) << "\n";
  // Bytes 0 and 1 are the straps; the hub register follows as four little-endian bytes.
  std::uint8_t chip[6] = {chipset_.config().fsbStrap, chipset_.config().memoryStrap};
  writeLe32(chip, 2, chipset_.hubReg(0xF4));
  s << "chipset=" << hexBytes(chip, 6) << "\n";
  std::uint8_t dram[4];
  writeLe32(dram, 0, dramTiming());
  s << "dram_timing=" << hexBytes(dram, 4) << "\n";
  return s.str();
}

// Parses the whole text into locals before it touches a chip, so a false result leaves the board
// untouched for runBios. Unknown keys are ignored, the last of a repeated key counts, and a line
// without an equals sign rejects the file.
bool Board::restoreState(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == ';') continue;
    auto eq = line.find('=');
    if (eq == std::string::npos) return false;
    values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  auto number = [&](const char* key, long long& out) {
    auto it = values.find(key);
    if (it == values.end()) return false;
    auto [p, ec] = std::from_chars(it->second.data(), it->second.data() + it->second.size(), out);
    // The number must fill the whole value, so trailing characters make it fail.
    return ec == std::errc() && p == it->second.data() + it->second.size();
  };
  auto bytes = [&](const char* key, std::uint8_t* out, std::size_t n) {
    auto it = values.find(key);
    return it != values.end() && parseHexBytes(it->second, out, n);
  };
  long long generation = -1, ratio = 0, busCode = 0;
  ClockGenBlock block;
  std::uint8_t vid[4], gpio[3], chip[6], dram[4];
  std::array<std::array<std::uint8_t, 256>, 2> regs;
  // A state of an earlier power cycle, or one that does not parse, is not resumed.
  if (!number("generation", generation) || static_cast<std::uint64_t>(generation) != generation_) return false;
  if (!number("ratio", ratio) || !number("bus_code", busCode) ||
      !bytes("clock_generator", block.data(), kClockGenBlockSize) || !bytes("vid", vid, 4) ||
      !bytes("gpio", gpio, 3) || !bytes("monitor0", regs[0].data(), 256) || !bytes("monitor1", regs[1].data(), 256) ||
      !bytes("chipset", chip, 6) || !bytes("dram_timing", dram, 4) || ratio < 1 || ratio > 255 || busCode < 0 ||
      busCode > 7)
    return false;
  clockGen_.setBlock(block);
  CpuConfig cpu = cpu_.config();
  cpu.busCode = static_cast<std::uint8_t>(busCode);
  // The configuration goes in before the ratio, the same order as in programBus.
  cpu_.replace(cpu);
  cpu_.setRatio(static_cast<std::uint8_t>(ratio));
  superIo_.setState({{vid[0], vid[1], vid[2]}, vid[3]});
  gpio_.setBytes({gpio[0], gpio[1], gpio[2]});
  monitor_.registers() = regs;
  chipset_.setStraps(chip[0], chip[1]);
  chipset_.setHubReg(0xF4, readLe32(chip, 2));
  setDramTiming(readLe32(dram, 0));
  return true;
}

void Board::saveState() {
  if (machineDir_.empty()) return;
  // Callers must not hold lock() here, and neither may whoever destroys the board, since the
  // destructor saves too.
  std::lock_guard lock(mutex_);
  std::error_code ec;
  fs::create_directories(machineDir_ / "state", ec);
  platform::win::writeFileAtomic(machineDir_ / "state" / kStateFile, stateText());
}

}  // namespace sim::board
