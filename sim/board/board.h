// The simulated board: its chips on the I/O port space, its physical memory
// and firmware, and its processor, behind the nine requests of the
// port-access driver. Every request is served whole under the board's lock,
// so threads of one process may share the driver; what a request touches is
// recorded on the trace, and anything a real driver or chip would refuse is
// refused and recorded as a problem.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <filesystem>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>
#include <string_view>

#include "platform/win/clock.h"
#include "platform/win/errors.h"
#include "platform/win/types.h"
#include "sim/board/bios.h"
#include "sim/board/chipset.h"
#include "sim/board/cmos.h"
#include "sim/board/clock_generator.h"
#include "sim/board/cpu.h"
#include "sim/board/firmware.h"
#include "sim/board/hw_monitor.h"
#include "sim/board/io_space.h"
#include "sim/board/phys_memory.h"
#include "sim/board/smbus_host.h"
#include "sim/board/spd.h"
#include "sim/board/super_io.h"
#include "sim/board/trace.h"

namespace platform::win {
class MachineConfig;
}

namespace sim::board {

// The port-access driver's control codes.
namespace gio {
inline constexpr std::uint32_t kReadPortUchar = 0xA0406400;
inline constexpr std::uint32_t kReadPortUlong = 0xA0406408;
inline constexpr std::uint32_t kWritePortUchar = 0xA040A440;
inline constexpr std::uint32_t kWritePortUlong = 0xA040A448;
inline constexpr std::uint32_t kMapPhysicalMemory = 0xA040244C;
inline constexpr std::uint32_t kUnmapPhysicalMemory = 0xA0402450;
inline constexpr std::uint32_t kCpuid = 0xA0406454;
inline constexpr std::uint32_t kReadMsr = 0xA0406458;
inline constexpr std::uint32_t kGetCpuFrequency = 0xA040A464;
}  // namespace gio

struct BoardConfig {
  FirmwareSpec firmware;
  CpuConfig cpu;
  ChipsetConfig chipset;
  MonitorConfig monitor;
  std::uint32_t bus = 20000;  // the clock generator's bus clock at power-on, 10 kHz
  // The memory modules of slots 0-3; an empty slot has none.
  std::array<std::optional<SpdSpec>, 4> spd = {parseSpd("400 2,2.5,3"), parseSpd("400 2.5,3"), std::nullopt,
                                               std::nullopt};
  bool clockGenerator = true;
  bool portAccessDriver = true;  // false: the driver's device is missing
  double cpuLoad = ThermalModel::kTypicalCpuLoad;  // percent of the time the processor is busy
};

// Reads section [board] of the machine's description (see docs/machine.md).
// Throws platform::win::ConfigError naming the line of a bad value.
BoardConfig readBoardConfig(const platform::win::MachineConfig& config, std::string_view section = "board");

class Board {
 public:
  // With a machine folder the board keeps its CMOS and its running state in
  // the machine's state folder: it comes up as it was left, unless the
  // machine was restarted since (platform/win/power.h), when the BIOS runs
  // its power-on step. Without one it powers on afresh, CMOS in memory.
  Board(BoardConfig config, platform::win::Clock& clock, std::filesystem::path machineDir = {});
  // Keeps the running state for the machine's next process.
  ~Board();
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // One request of the port-access driver, as its device receives it.
  platform::win::DWORD control(platform::win::DWORD code, std::span<const platform::win::BYTE> in,
                               std::span<platform::win::BYTE> out, platform::win::DWORD* returned);

  // The parts, for tests and for the board's own firmware. Hold lock() while
  // using them beside a running tool.
  std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
  Trace& trace() { return trace_; }
  Chipset& chipset() { return chipset_; }
  GpioPorts& gpio() { return gpio_; }
  Cpu& cpu() { return cpu_; }
  ClockGenerator& clockGenerator() { return clockGen_; }
  HardwareMonitor& monitor() { return monitor_; }
  SmbusHost& smbus() { return smbus_; }
  Cmos& cmos() { return cmos_; }
  SetupLayout setupLayout() const { return setupLayoutOf(config_.firmware.boardProduct); }
  // What the BIOS reported at its power-on steps, oldest first.
  const std::vector<std::string>& biosLog() const { return biosLog_; }
  // "power-on" or "resumed": how this board came up.
  const std::string& lastBoot() const { return lastBoot_; }
  void saveState();
  SuperIo& superIo() { return superIo_; }
  // Puts a module in a slot (0-3), or takes it out.
  void setSpd(int slot, const std::optional<SpdSpec>& desc);
  PhysicalMemory& memory() { return memory_; }
  const BoardConfig& config() const { return config_; }
  platform::win::Clock& clock() { return clock_; }

  void installFirmware(const FirmwareSpec& desc);
  // The BIOS segment as a system outside the NT family reads it, directly.
  const std::uint8_t* segment();

  // What the hardware does now.
  std::uint32_t cpuFrequency();  // 10 kHz: the bus clock times the ratio
  std::uint8_t vidCode() const;  // on the processor's voltage pins
  int coreVoltage() const;       // 0.1 mV
  std::uint32_t dramTiming();
  void setDramTiming(std::uint32_t value);

  // Fault knobs.
  void setMonitorPresent(bool present);
  // How busy the processor is, 0 to 100 percent: its power, and so its
  // temperature, follow. The change counts from now.
  void setCpuLoad(double percent);
  double cpuLoad() const { return cpuLoad_; }

 private:
  platform::win::DWORD portRequest(platform::win::DWORD code, std::span<const platform::win::BYTE> in,
                                   std::span<platform::win::BYTE> out, platform::win::DWORD* returned);
  platform::win::DWORD memoryRequest(platform::win::DWORD code, std::span<const platform::win::BYTE> in,
                                     std::span<platform::win::BYTE> out, platform::win::DWORD* returned);
  platform::win::DWORD cpuRequest(platform::win::DWORD code, std::span<const platform::win::BYTE> in,
                                  std::span<platform::win::BYTE> out, platform::win::DWORD* returned);
  void boot();
  void runBios();
  void programBus(std::uint32_t bus10kHz);
  void biosReport(const std::string& line);
  std::string stateText();
  bool restoreState(const std::string& text);
  bool lengths(const char* what, std::size_t in, std::size_t out, std::size_t wantIn, std::size_t wantOut);
  bool mapAllowed(std::uint32_t phys, std::uint32_t length) const;
  volatile std::uint32_t* dramTimingWord();

  BoardConfig config_;
  platform::win::Clock& clock_;
  std::mutex mutex_;
  Trace trace_;
  IoSpace io_;
  Chipset chipset_;
  GpioPorts gpio_;
  Cpu cpu_;
  ClockGenerator clockGen_;
  PhysicalMemory memory_;
  SmbusHost smbus_;
  std::array<std::unique_ptr<SpdEeprom>, 4> spd_;
  SuperIo superIo_;
  Cmos cmos_;
  std::filesystem::path machineDir_;
  std::vector<std::string> biosLog_;
  std::string lastBoot_;
  std::uint64_t generation_ = 0;
  double cpuLoad_ = ThermalModel::kTypicalCpuLoad;
  HardwareMonitor monitor_;  // last: it reads the rest when it starts
};

}  // namespace sim::board
