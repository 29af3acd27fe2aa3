// The libraries of the front end and their bound entry points: AFerrox
// (28 of its 30 exports; OCAPI_GetSensorInfo and OCAPI_GetMultipilerList are
// never bound), loadgauge and Chimebox, all loaded from the program's own
// folder. An entry point that could not be bound is null, and every caller
// skips a null one.
#pragma once

#include <filesystem>
#include <string>

#include "ocfrontend/core/module_loader.h"
#include "oclib/ocapi.h"
#include "platform/outside/chimebox.h"
#include "platform/outside/loadgauge.h"

namespace ferrox {

inline constexpr const char* kAFerroxFile = "AFerrox.dll";

struct OcApi {
  // The identification exports, bound before the board check.
  PFN_OCAPI_DMI_Initial OCAPI_DMI_Initial = nullptr;
  PFN_OCAPI_DMI_Close OCAPI_DMI_Close = nullptr;
  PFN_OCAPI_DMI_GetMBProduct OCAPI_DMI_GetMBProduct = nullptr;
  PFN_OCAPI_DMI_GetBiosVersion OCAPI_DMI_GetBiosVersion = nullptr;
  // The rest, bound after it, in this order.
  PFN_OCAPI_Initialization OCAPI_Initialization = nullptr;
  PFN_OCAPI_Close OCAPI_Close = nullptr;
  PFN_OCAPI_GetHealthData OCAPI_GetHealthData = nullptr;
  PFN_OCAPI_SetCpuFanSpeedGrade OCAPI_SetCpuFanSpeedGrade = nullptr;
  PFN_OCAPI_GetCpuInfo OCAPI_GetCpuInfo = nullptr;
  PFN_OCAPI_GetCurrentCpuFrequency OCAPI_GetCurrentCpuFrequency = nullptr;
  PFN_OCAPI_GetVcoList OCAPI_GetVcoList = nullptr;
  PFN_OCAPI_GetCpuVoltage OCAPI_GetCpuVoltage = nullptr;
  PFN_OCAPI_GetMemoryVoltage OCAPI_GetMemoryVoltage = nullptr;
  PFN_OCAPI_GetAgpVoltage OCAPI_GetAgpVoltage = nullptr;
  PFN_OCAPI_GetCpuVoltageList OCAPI_GetCpuVoltageList = nullptr;
  PFN_OCAPI_GetMemoryVoltageList OCAPI_GetMemoryVoltageList = nullptr;
  PFN_OCAPI_GetAgpVoltageList OCAPI_GetAgpVoltageList = nullptr;
  PFN_OCAPI_GetWhirrInfo OCAPI_GetWhirrInfo = nullptr;
  PFN_OCAPI_EnableWhirr OCAPI_EnableWhirr = nullptr;
  PFN_OCAPI_SetWhirrTarget OCAPI_SetWhirrTarget = nullptr;
  PFN_OCAPI_SMBReadBlock OCAPI_SMBReadBlock = nullptr;
  PFN_OCAPI_SMBWriteBlock OCAPI_SMBWriteBlock = nullptr;
  PFN_OCAPI_GetPresetList OCAPI_GetPresetList = nullptr;
  PFN_OCAPI_SaveCurrentOcParameters OCAPI_SaveCurrentOcParameters = nullptr;
  PFN_OCAPI_ApplyPresetCheck OCAPI_ApplyPresetCheck = nullptr;
  PFN_OCAPI_ApplyPreset OCAPI_ApplyPreset = nullptr;
  PFN_OCAPI_ApplyCheck OCAPI_ApplyCheck = nullptr;
  PFN_OCAPI_Apply OCAPI_Apply = nullptr;
};

// The names in the order they are bound.
extern const char* const kIdentificationExports[4];
extern const char* const kBoundExports[24];

class FerroxLibraries {
 public:
  FerroxLibraries(ModuleLoader& loader, std::filesystem::path exeFolder);
  ~FerroxLibraries();
  FerroxLibraries(const FerroxLibraries&) = delete;
  FerroxLibraries& operator=(const FerroxLibraries&) = delete;

  // Loads ExeFolder + "AFerrox.dll" unless it is loaded; false when it does not load.
  bool LoadAFerrox();
  void BindIdentification();
  void BindRest();

  enum class Gauge { Bound, NotLoaded, FunctionsMissing };
  // Loads ExeFolder + "loadgauge.dll" unless it is loaded and binds lgInit
  // and lgUpdate. With either missing, neither is kept, so neither is called.
  Gauge LoadLoadgauge();
  // Loads ExeFolder + "chimebox.dll" unless it is loaded and binds
  // "Chimebox"; false when it does not load. A missing export only silences it.
  bool LoadChimebox();

  // Frees AFerrox, loadgauge and Chimebox, in that order, and forgets every
  // entry point. Freeing AFerrox runs its detach.
  void Release();

  const std::filesystem::path& ExeFolder() const { return exeFolder_; }
  OcApi& Api() { return api_; }
  platform::outside::LgInitFn lgInit() const { return lgInit_; }
  platform::outside::LgUpdateFn lgUpdate() const { return lgUpdate_; }
  platform::outside::ChimeboxFn Chimebox() const { return chimebox_; }

  // Plays a sound when the sound switch is on and Chimebox is bound.
  // Always reports success.
  bool PlayEffect(int soundSwitch, const std::string& name, int ms, int flag);

 private:
  ModuleLoader& loader_;
  std::filesystem::path exeFolder_;
  ModuleLoader::Handle aferrox_ = nullptr;
  ModuleLoader::Handle loadgauge_ = nullptr;
  ModuleLoader::Handle chimeboxModule_ = nullptr;
  OcApi api_;
  platform::outside::LgInitFn lgInit_ = nullptr;
  platform::outside::LgUpdateFn lgUpdate_ = nullptr;
  platform::outside::ChimeboxFn chimebox_ = nullptr;
};

}  // namespace ferrox
