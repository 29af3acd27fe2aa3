// AFerrox as one object: the state the library keeps while it is loaded and
// one member per export. The exported C functions (exports.cpp) call the
// process's instance, attached when the library is loaded; tests make their
// own instance on a machine of their own, with a virtual clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "oclib/cmos.h"
#include "oclib/cmos_layout.h"
#include "oclib/config_file.h"
#include "oclib/dmi.h"
#include "oclib/gio.h"
#include "oclib/monitor.h"
#include "oclib/ocapi.h"
#include "oclib/smbus.h"
#include "oclib/vco_table.h"
#include "oclib/voltage.h"
#include "platform/win/named_lock.h"

namespace platform::win {
class System;
}

namespace aferrox {

inline constexpr const char* kSmbLockName = "VANOSmbEvent";

// lo <= v <= hi: the range checks of settings and preset records.
inline bool within(std::int64_t v, std::int64_t lo, std::int64_t hi) { return v >= lo && v <= hi; }

// The three voltage indexes a profile or a manual setting applies.
struct VoltageSetting {
  std::int32_t cpu, memory, agp;
};
// The order the voltages are set in: the CPU's always first.
enum class VoltageOrder { CpuAgpMemory, CpuMemoryAgp };

struct LibraryOptions {
  // The host program's folder: "Config.ini", "CpuVco.ini" and the driver
  // file are found there.
  std::filesystem::path baseFolder;
  // A system of the NT family maps the BIOS segment through the driver;
  // another reads it at its linear address, which `directSegment` gives.
  bool ntFamily = true;
  std::function<const std::uint8_t*()> directSegment;
};

// The folder of this process's executable (where a host keeps its files).
std::filesystem::path ExecutableFolder();

class Library {
 public:
  Library(platform::win::System& system, platform::win::Clock& clock, LibraryOptions options);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  // Process attach and detach. Attach never fails: only the device handle
  // decides whether hardware calls work.
  void Attach();
  void Detach();
  bool attached() const { return attached_; }

  // The exports.
  std::int32_t Initialization();
  std::uint8_t Close();
  std::int32_t GetHealthData(THealthData* data);
  std::uint32_t GetCurrentCpuFrequency();
  std::int32_t GetSensorInfo(TSensorName* names);
  TsmValueT1* GetVcoList(std::uint32_t* count);
  std::int32_t SetCpuFanSpeedGrade(std::uint8_t grade);
  std::int32_t GetWhirrInfo(std::int32_t* target, std::int32_t* tolerance);
  std::int32_t EnableWhirr(std::uint8_t on);
  std::uint8_t SetWhirrTarget(std::int32_t target);
  std::int32_t GetCpuInfo(TCpuInfo* info);
  std::int32_t GetMultipilerList(std::uint16_t* ratios);
  std::int32_t GetCpuVoltageList(TVoltageEntry* list);
  std::int32_t GetCpuVoltage();
  std::int32_t GetMemoryVoltageList(TVoltageEntry* list);
  std::int32_t GetMemoryVoltage();
  std::int32_t GetAgpVoltageList(TVoltageEntry* list);
  std::int32_t GetAgpVoltage();
  std::int32_t GetPresetList(std::int32_t kind, TPresetName* names);
  std::int32_t ApplyPresetCheck(std::int32_t kind, std::int32_t index);
  std::int32_t SaveCurrentOcParameters(std::int32_t kind, std::int32_t index);
  std::int32_t ApplyPreset(std::int32_t kind, std::int32_t index, std::uint8_t toBios);
  std::uint8_t ApplyCheck(const TApplyParam* setting);
  std::int32_t Apply(const TApplyParam* setting, std::uint8_t toBios);
  std::int32_t SMBReadBlock(std::uint8_t slave, std::uint8_t* count, std::uint8_t* data, std::uint8_t command);
  std::int32_t SMBWriteBlock(std::uint8_t slave, std::uint8_t length, const std::uint8_t* data,
                             std::uint8_t command);
  std::uint8_t DMI_Initial();
  void DMI_Close();
  void DMI_GetMBProduct(char* product);
  void DMI_GetBiosVersion(char* version);

  // For tests and the parts that follow.
  GioClient& gio() { return gio_; }
  Smbus& smbus() { return smbus_; }
  Voltages& voltages() { return voltages_; }
  VcoTable& vco() { return vco_; }
  const TCpuInfo& cpuInfo() const { return cpuInfo_; }
  // Reads "CpuVco.ini" of the base folder into a new table.
  bool LoadCpuVcoTable();
  std::filesystem::path configFile() const { return options_.baseFolder / kConfigFile; }
  CmosSettings& cmos() { return cmos_; }

  // The profiles (built by Initialization).
  const TOcParameters& defaultProfile() const { return default_; }
  const TOcParameters& noneProfile() const { return none_; }
  const TOcParameters& silentProfile(int row) const { return silent_[row]; }
  const TOcParameters& performanceProfile(int row) const { return performance_[row]; }
  // The running state, into a record that starts zeroed.
  void GetCurrentOcParameters(TOcParameters& p);
  // Moves the bus from one VCO row to another in steps of 6 %, writing the
  // clock generator at each (200 ms apart). Rows that do not exist move
  // nothing; a row of no frequency goes straight to the target; at most 100
  // steps.
  void StepFsb(std::int32_t from, std::int32_t to, TClockGenSet& record);
  const TCmosLayout& cmosLayout() const { return layout_; }
  platform::win::NamedLock* smbLock() { return smbLock_.get(); }

 private:
  platform::win::System& system_;
  platform::win::Clock& clock_;
  LibraryOptions options_;
  GioClient gio_;
  Monitor monitor_;
  Smbus smbus_;
  Voltages voltages_;
  VcoTable vco_;
  TCpuInfo cpuInfo_{};  // the last record read
  TOcParameters default_, none_, silent_[7], performance_[12];
  bool built_ = false;
  CmosSettings cmos_;
  Dmi dmi_;
  TCmosLayout layout_;
  std::unique_ptr<platform::win::NamedLock> smbLock_;
  bool attached_ = false;

  // The presets' parts.
  TCpuInfo ReadCpu();
  void BuildDefaultParameters(platform::profile::ProfileFile& file);
  void BuildSilent(platform::profile::ProfileFile& file, int row);
  void BuildPerformance(platform::profile::ProfileFile& file, int row);
  void SetPllForBus(TOcParameters& p);
  // The record a kind and index name: a held profile, or a user preset read
  // into `user`. Null for another kind, an index outside its table or a
  // user preset that is missing or holds values outside their ranges.
  TOcParameters* PresetRecord(std::int32_t kind, std::int32_t index, TOcParameters& user);
  bool UserPresetUsable(const TOcParameters& p);
  // Sets each voltage that differs from the setting: CPU, memory, AGP.
  void SetChangedVoltages(const TApplyParam& s);
  void SetVoltages(const VoltageSetting& v, VoltageOrder order);
  // Moves the bus from VCO row `from` to `to` (StepFsb) with the voltages on
  // the safe side of the move: before the bus, CPU, AGP, memory, when it
  // goes up; after it, in `loweringOrder`, when it goes down or stays.
  void MoveBus(std::int32_t from, std::int32_t to, TClockGenSet& record, const VoltageSetting& v,
               VoltageOrder loweringOrder);
};

}  // namespace aferrox
