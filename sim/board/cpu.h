// The processor as the port-access driver shows it: CPUID leaf 1 and the two
// frequency-ID registers (0x2A and 0x2C), derived from one ratio. The board
// multiplies that ratio with the bus clock for the measured CPU clock.
#pragma once

#include <cstdint>
#include <optional>

namespace sim::board {

struct CpuConfig {
  std::uint32_t eax = 0x00000F29;  // family 15, model 2, stepping 9
  std::uint32_t ebx = 0x00020800;  // two logical processors, 64-byte flush line
  std::uint8_t ratio = 14;
  std::uint8_t minRatio = 10;      // register 0x2C bits 0-3
  bool ratioLocked = false;
  std::uint8_t busCode = 2;        // register 0x2C bits 16-18: 0 100, 1 133, 2 200 MHz
  bool msrFlag = false;            // register 0x2C bit 21
  std::uint8_t nativeVid = 0x32;   // the processor's own voltage code (1.4000 V)
};

class Cpu {
 public:
  explicit Cpu(CpuConfig config) : config_(config), ratio_(config.ratio) {}

  struct CpuidResult {
    std::uint32_t eax, ebx, ecx, edx;
  };
  // Leaves 0 and 1; any other leaf is not offered.
  std::optional<CpuidResult> cpuid(std::uint32_t leaf) const;
  // Registers 0x2A and 0x2C; any other is not offered (a real one faults).
  std::optional<std::uint64_t> readMsr(std::uint32_t index) const;

  std::uint8_t ratio() const { return ratio_; }
  // What the BIOS may do at power-on: a locked ratio stays.
  void setRatio(std::uint8_t ratio);
  const CpuConfig& config() const { return config_; }
  // Another processor in the socket (tests): its ratio too.
  void replace(const CpuConfig& config) {
    config_ = config;
    ratio_ = config.ratio;
  }

 private:
  CpuConfig config_;
  std::uint8_t ratio_;
};

}  // namespace sim::board
