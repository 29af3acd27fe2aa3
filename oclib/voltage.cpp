/*
 * Reads and sets the CPU core, memory and AGP voltages through chip registers and I/O ports
 * reached over gio_. The CPU path turns a table row into a code on six VID pins plus a boost bit,
 * and back again. Its register accesses work only in the chip's configuration mode, so they stand
 * between Enter (or EnterWithInputPins) and Leave. The memory and AGP paths read one port, change
 * two bits and write it back. The free functions do look-ups and choices without touching the
 * hardware.
 */
#include "oclib/voltage.h"

#include "oclib/voltage_table.h"

namespace aferrox {

namespace {
constexpr std::uint32_t kSioIndex = 0x2E, kSioData = 0x2F;
constexpr std::uint32_t kBoostPort = 0x48E, kMemoryPort = 0x48F, kAgpPort = 0x4B8;
constexpr std::uint8_t kVidDevice = 7;
constexpr std::uint8_t kPins = 0x3F;

bool validRow(std::int32_t row) { return row >= 0 && row < kCpuVoltageRows; }
bool validIndex(std::int32_t index) { return index >= 0 && index <= 3; }
}  // namespace

// Codes 0x23 down to 0x20 stand in the table twice; the search gives rows 47-50 for them, not the
// boosted rows 51-54.
std::int32_t RowOfCode(std::uint8_t code) {
  for (int r = 0; r < kCpuVoltageRows; ++r)
    if (kCpuVoltageTable[r].code == code) return r;
  return -1;
}

std::int32_t RowOfVoltage(std::int32_t voltage) {
  for (int r = 0; r < kCpuVoltageRows; ++r)
    if (kCpuVoltageTable[r].voltage == voltage) return r;
  return -1;
}

// Row 39 (15875) aims at 16875, which no row holds. Row 44 (17000) is the first above it and row
// 43 (16750) is just as near, so the result is 43.
std::int32_t RaiseCpuVoltageIndex(std::int32_t row) {
  if (!validRow(row)) return row;
  std::int32_t target = kCpuVoltageTable[row].voltage + kBoostVoltage;
  if (std::int32_t exact = RowOfVoltage(target); exact >= 0) return exact;
  for (int r = 0; r < kCpuVoltageRows; ++r) {
    std::int32_t upper = kCpuVoltageTable[r].voltage;
    if (upper < target) continue;
    if (r == 0) return 0;
    std::int32_t lower = kCpuVoltageTable[r - 1].voltage;
    return target - lower <= upper - target ? r - 1 : r;
  }
  return kCpuVoltageRows - 1;
}

std::int32_t MemoryVoltageClass(std::int32_t rate) {
  if (rate < 35000) return 0;
  if (rate > 49999) return 3;
  return 1;
}

std::int32_t DefaultMemoryVoltageIndex(std::int32_t memoryClock) { return memoryClock == 40000 ? 1 : 0; }

void Voltages::Enter() {
  gio_.WritePortByte(kSioIndex, 0x87);
  gio_.WritePortByte(kSioIndex, 0x87);
  SetReg(0x07, kVidDevice);
}

void Voltages::EnterWithInputPins() {
  Enter();
  SetReg(0x30, Reg(0x30) | 0x08);
  // A set bit in 0xF3 makes its pin an input, a clear bit an output.
  SetReg(0xF3, Reg(0xF3) | kPins);
}

void Voltages::Leave() { gio_.WritePortByte(kSioIndex, 0xAA); }

std::uint8_t Voltages::Reg(std::uint8_t index) { return gio_.ReadIndexed(kSioIndex, kSioData, index); }

void Voltages::SetReg(std::uint8_t index, std::uint8_t value) { gio_.WriteIndexed(kSioIndex, kSioData, index, value); }

std::int32_t Voltages::ReadCpuVoltageIndex() {
  EnterWithInputPins();
  SetReg(0xF4, Reg(0xF4));           // the latch takes the pins' levels
  // The pins may drive again only once the latch holds their levels, or the voltage would jump.
  SetReg(0xF3, Reg(0xF3) & ~kPins);  // outputs
  std::uint8_t code = Reg(0xF4) & kPins;
  Leave();
  std::int32_t row = RowOfCode(code);
  bool boost = !(gio_.ReadPortByte(kBoostPort) & 0x08);
  // The code alone cannot tell a boosted row: 0x23 gives row 47 (17750), and with the boost on
  // 18750, which is row 51.
  if (row >= 0 && boost && kCpuVoltageTable[row].voltage <= kBoostThreshold)
    return RowOfVoltage(kCpuVoltageTable[row].voltage + kBoostVoltage);
  return row;
}

std::int32_t Voltages::SetCpuVoltage(std::int32_t row) {
  // A row from a tampered file or a failed read never reaches the pins.
  if (!validRow(row)) return 1;
  const TCpuVoltageRow& r = kCpuVoltageTable[row];
  std::uint8_t boost = gio_.ReadPortByte(kBoostPort);
  // The boost is active low, so a row above the threshold clears bit 3 and the others set it.
  gio_.WritePortByte(kBoostPort, static_cast<std::uint8_t>(r.voltage > kBoostThreshold ? boost & ~0x08 : boost | 0x08));
  EnterWithInputPins();
  SetReg(0xF4, Reg(0xF4));
  // Bit 5 starts to drive first, at its present level. The other five are still inputs while the
  // code enters the latch, so they come up with the new code.
  SetReg(0xF3, Reg(0xF3) & ~0x20);
  SetReg(0xF4, r.code);
  SetReg(0xF3, Reg(0xF3) & ~kPins);
  SetReg(0xF4, r.code);
  Leave();
  return 1;
}

std::uint8_t Voltages::ReadPinsAsInputs() {
  EnterWithInputPins();
  std::uint8_t levels = Reg(0xF4);
  Leave();
  return levels;
}

std::int32_t Voltages::ReadNativeCpuVoltageIndex() {
  std::int32_t current = ReadCpuVoltageIndex();
  // This leaves the pins as inputs, so the current row is read before it and set again after it.
  std::uint8_t levels = ReadPinsAsInputs();
  if (current >= 0) SetCpuVoltage(current);
  return RowOfCode(levels & kPins);
}

// The two bits count downwards: both set (0x18) is index 0, both clear is index 3.
std::int32_t Voltages::ReadMemoryVoltageIndex() { return 3 - ((gio_.ReadPortByte(kMemoryPort) >> 3) & 3); }

std::int32_t Voltages::SetMemoryVoltage(std::int32_t index) {
  if (!validIndex(index)) return 1;
  std::uint8_t v = gio_.ReadPortByte(kMemoryPort);
  gio_.WritePortByte(kMemoryPort, static_cast<std::uint8_t>((v & ~0x18) | ((3 - index) << 3)));
  return 1;
}

std::int32_t Voltages::ReadAgpVoltageIndex() {
  std::uint8_t v = gio_.ReadPortByte(kAgpPort);
  return 3 - ((v & 1) | ((v >> 2) & 1) << 1);
}

std::int32_t Voltages::SetAgpVoltage(std::int32_t index) {
  if (!validIndex(index)) return 1;
  int f = 3 - index;
  std::uint8_t v = gio_.ReadPortByte(kAgpPort);
  // The two bits are not neighbours: for index 1, f is 2, so bit 0 is cleared and the upper bit of
  // f moves to bit 2 (0x04).
  gio_.WritePortByte(kAgpPort, static_cast<std::uint8_t>((v & ~0x05) | (f & 1) | ((f & 2) << 1)));
  return 1;
}

}  // namespace aferrox
