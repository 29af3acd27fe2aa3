/*
 * Holds the library's run-time state and forwards most calls to the part that owns the hardware:
 * monitor, SMBus, voltages, DMI or VCO table. Those parts reach the machine through the one driver
 * client, so Attach has to open the device before a hardware call can give real values. CPU
 * identification combines several parts: processor data, the clock generator's setting read over
 * SMBus, and the matching VCO row. List getters answer a null buffer with the byte size they need.
 */
#include "oclib/library.h"

#include <cstring>

#include "oclib/clock_gen.h"
#include "oclib/cpu.h"
#include "oclib/voltage_table.h"
#include "platform/win/system.h"

namespace fs = std::filesystem;

namespace aferrox {

namespace {

// The sensor names, spelled as the interface has always spelled them.
constexpr char kSensorNames[kOcapiSensorCount][kOcapiNameSize] = {
    "CPU Temperaturte", "System Temperature", "", "CPU Voltage", "", "", "CPU Fan Speed", "Chassis Fan Speed",
    " Power Fan Speed"};
static_assert(sizeof(kSensorNames) == 270);

// Shared by the voltage list getters. N comes from the array type, so the 55-row CPU list asks for
// 110 bytes and a 4-row list for 8.
template <std::size_t N>
std::int32_t copyList(const std::array<std::uint16_t, N>& list, TVoltageEntry* out) {
  if (!out) return static_cast<std::int32_t>(N * sizeof(TVoltageEntry));
  std::memcpy(out, list.data(), N * sizeof(TVoltageEntry));
  return 1;
}

}  // namespace

// If the link cannot be read, the current directory stands in, and an error there gives an empty
// path rather than an exception.
fs::path ExecutableFolder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path(ec);
  return exe.parent_path();
}

// Members are built in the order the class declares them, so options_ is already filled when dmi_
// reads it. The SMBus part gets a function instead of a lock pointer because the lock exists only
// between Attach and Detach.
Library::Library(platform::win::System& system, platform::win::Clock& clock, LibraryOptions options)
    : system_(system),
      clock_(clock),
      options_(std::move(options)),
      gio_(system, clock),
      monitor_(gio_),
      smbus_(gio_, [this] { return smbLock_.get(); }),
      voltages_(gio_),
      cmos_(gio_, layout_),
      dmi_(gio_, options_.ntFamily, options_.directSegment),
      layout_{} {}

Library::~Library() {
  if (attached_) Detach();
}

// A repeated call does nothing. A device that fails to open is not reported here.
void Library::Attach() {
  if (attached_) return;
  attached_ = true;
  // Created free; a transaction takes it for its whole length.
  smbLock_ = std::make_unique<platform::win::NamedLock>(kSmbLockName, system_.machineDir());
  gio_.OpenGioDevice(options_.baseFolder);
}

void Library::Detach() {
  if (!attached_) return;
  attached_ = false;
  // On the NT family the BIOS segment is mapped through the driver, so DMI lets go of it while the
  // device is still open.
  dmi_.Close();
  gio_.CloseGioDevice();
  // Let go of a transaction this process left open, and only of that: the
  // lock of another process is not ours to release.
  if (smbLock_) smbLock_->release();
  smbLock_.reset();
}

bool Library::LoadCpuVcoTable() { return vco_.Load(options_.baseFolder / kVcoFile); }

std::uint8_t Library::Close() {
  vco_.Close();
  return 1;
}

std::int32_t Library::GetHealthData(THealthData* data) { return monitor_.GetHealthData(data); }
std::uint32_t Library::GetCurrentCpuFrequency() { return gio_.GetCpuFrequency(); }

std::int32_t Library::GetSensorInfo(TSensorName* names) {
  // Copies all 270 bytes, empty names included, so a sensor's position in the list stays fixed.
  // There is no size query here.
  std::memcpy(names, kSensorNames, sizeof kSensorNames);
  return 1;
}

TsmValueT1* Library::GetVcoList(std::uint32_t* count) {
  *count = vco_.count();
  return vco_.rows();
}

std::int32_t Library::SetCpuFanSpeedGrade(std::uint8_t grade) { return monitor_.SetCpuFanSpeedGrade(grade); }
std::int32_t Library::GetWhirrInfo(std::int32_t* target, std::int32_t* tolerance) {
  return monitor_.GetWhirrInfo(target, tolerance);
}
std::int32_t Library::EnableWhirr(std::uint8_t on) { return monitor_.EnableWhirr(on); }
std::uint8_t Library::SetWhirrTarget(std::int32_t target) { return monitor_.SetWhirrTarget(target); }

// Works on a copy of the caller's record, so fields that no step fills keep the caller's values.
// When identification fails the caller still receives that copy, but cpuInfo_ keeps the last good
// record. A clock generator that cannot be read is no failure: the result is still 1.
std::int32_t Library::GetCpuInfo(TCpuInfo* info) {
  TCpuInfo r = *info;
  if (!IdentifyCpu(gio_, r)) {
    *info = r;
    return 0;
  }
  TClockGenSet clock;
  if (ReadClockGen(smbus_, clock)) {
    r.VcoIndex = vco_.FindVcoRow(static_cast<std::uint8_t>(clock.PLL1_M), static_cast<std::uint8_t>(clock.PLL1_N));
    r.CpuDivider = clock.DIVIDER_CPU;
  } else {
    // No setting was read: no row is looked up, none rewritten.
    r.VcoIndex = -1;
  }
  *info = r;
  cpuInfo_ = r;
  return 1;
}

std::int32_t Library::GetMultipilerList(std::uint16_t* ratios) {
  TCpuInfo info{};
  // Even a size query runs the full identification, SMBus read included, and refreshes cpuInfo_.
  // Seven ratios would give a size of 14.
  if (!GetCpuInfo(&info)) return 0;
  auto list = MultiplierList(info);
  if (list.empty()) return 0;
  if (!ratios) return static_cast<std::int32_t>(list.size() * sizeof(std::uint16_t));
  std::memcpy(ratios, list.data(), list.size() * sizeof(std::uint16_t));
  return 1;
}

std::int32_t Library::GetCpuVoltageList(TVoltageEntry* list) {
  std::array<std::uint16_t, kCpuVoltageRows> volts{};
  // The table rows hold more than the voltage, so that column is gathered into a plain array
  // first.
  for (int r = 0; r < kCpuVoltageRows; ++r) volts[r] = kCpuVoltageTable[r].voltage;
  return copyList(volts, list);
}

std::int32_t Library::GetCpuVoltage() { return voltages_.ReadCpuVoltageIndex(); }
std::int32_t Library::GetMemoryVoltageList(TVoltageEntry* list) { return copyList(kMemoryVoltageList, list); }
std::int32_t Library::GetMemoryVoltage() { return voltages_.ReadMemoryVoltageIndex(); }
std::int32_t Library::GetAgpVoltageList(TVoltageEntry* list) { return copyList(kAgpVoltageList, list); }
std::int32_t Library::GetAgpVoltage() { return voltages_.ReadAgpVoltageIndex(); }

// The block goes into a local buffer first, so count and data stay untouched on failure.
std::int32_t Library::SMBReadBlock(std::uint8_t slave, std::uint8_t* count, std::uint8_t* data, std::uint8_t command) {
  SmbusBlock block{};
  std::uint8_t n = 0;
  if (!smbus_.SmbReadBlock(slave, &n, block, command)) return 0;
  // A block holds at most 32 bytes; a device that claims more is in error,
  // and the caller's buffer is never written past that.
  if (n > kSmbusBlockMax) return 0;
  *count = n;
  std::memcpy(data, block.data(), n);
  return 1;
}

std::int32_t Library::SMBWriteBlock(std::uint8_t slave, std::uint8_t length, const std::uint8_t* data,
                                    std::uint8_t command) {
  return smbus_.SmbWriteBlock(slave, length, data, command);
}

std::uint8_t Library::DMI_Initial() { return dmi_.Initial(); }
void Library::DMI_Close() { dmi_.Close(); }

void Library::DMI_GetMBProduct(char* product) {
  // With no product the buffer is left as it was, and the layout is chosen
  // from what it holds.
  dmi_.GetMBProduct(product);
  layout_ = SelectCmosLayout(product);
}

void Library::DMI_GetBiosVersion(char* version) { dmi_.GetBiosVersion(version); }

}  // namespace aferrox
