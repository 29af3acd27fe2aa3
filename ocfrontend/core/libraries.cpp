/*
 * Loads three modules through one ModuleLoader and keeps their handles and entry points together.
 * AFerrox is bound in two steps, so the caller can use the identification exports before binding
 * the rest; LoadAFerrox has to succeed before either step. The other two modules are loaded and
 * bound in one call each. Release undoes all of it and also runs at destruction.
 */
#include "ocfrontend/core/libraries.h"

namespace ferrox {

const char* const kIdentificationExports[4] = {
    "OCAPI_DMI_Initial", "OCAPI_DMI_Close", "OCAPI_DMI_GetMBProduct", "OCAPI_DMI_GetBiosVersion"};

// The FERROX_BIND calls do not read these lists but repeat the names in the same order, so a
// change in one place must be made in the other.
const char* const kBoundExports[24] = {
    "OCAPI_Initialization",       "OCAPI_Close",
    "OCAPI_GetHealthData",        "OCAPI_SetCpuFanSpeedGrade",
    "OCAPI_GetCpuInfo",           "OCAPI_GetCurrentCpuFrequency",
    "OCAPI_GetVcoList",           "OCAPI_GetCpuVoltage",
    "OCAPI_GetMemoryVoltage",     "OCAPI_GetAgpVoltage",
    "OCAPI_GetCpuVoltageList",    "OCAPI_GetMemoryVoltageList",
    "OCAPI_GetAgpVoltageList",    "OCAPI_GetWhirrInfo",
    "OCAPI_EnableWhirr",          "OCAPI_SetWhirrTarget",
    "OCAPI_SMBReadBlock",         "OCAPI_SMBWriteBlock",
    "OCAPI_GetPresetList",        "OCAPI_SaveCurrentOcParameters",
    "OCAPI_ApplyPresetCheck",     "OCAPI_ApplyPreset",
    "OCAPI_ApplyCheck",           "OCAPI_Apply",
};

// The loader is held by reference and must outlive this object, because the destructor releases
// the modules through it.
FerroxLibraries::FerroxLibraries(ModuleLoader& loader, std::filesystem::path exeFolder)
    : loader_(loader), exeFolder_(std::move(exeFolder)) {}

FerroxLibraries::~FerroxLibraries() { Release(); }

// A failed load leaves the handle null, so a later call tries again, while a successful one is not
// repeated.
bool FerroxLibraries::LoadAFerrox() {
  if (!aferrox_) aferrox_ = loader_.load(exeFolder_, kAFerroxFile);
  return aferrox_ != nullptr;
}

// The one name serves as both the export's text and the field of OcApi, so each field must be
// spelled exactly as its export.
#define FERROX_BIND(module, name) bindEntry(loader_, module, #name, api_.name)

// Does not test aferrox_ and reports nothing; a caller learns whether a name was found by looking
// at the field in Api().
void FerroxLibraries::BindIdentification() {
  FERROX_BIND(aferrox_, OCAPI_DMI_Initial);
  FERROX_BIND(aferrox_, OCAPI_DMI_Close);
  FERROX_BIND(aferrox_, OCAPI_DMI_GetMBProduct);
  FERROX_BIND(aferrox_, OCAPI_DMI_GetBiosVersion);
}

void FerroxLibraries::BindRest() {
  FERROX_BIND(aferrox_, OCAPI_Initialization);
  FERROX_BIND(aferrox_, OCAPI_Close);
  FERROX_BIND(aferrox_, OCAPI_GetHealthData);
  FERROX_BIND(aferrox_, OCAPI_SetCpuFanSpeedGrade);
  FERROX_BIND(aferrox_, OCAPI_GetCpuInfo);
  FERROX_BIND(aferrox_, OCAPI_GetCurrentCpuFrequency);
  FERROX_BIND(aferrox_, OCAPI_GetVcoList);
  FERROX_BIND(aferrox_, OCAPI_GetCpuVoltage);
  FERROX_BIND(aferrox_, OCAPI_GetMemoryVoltage);
  FERROX_BIND(aferrox_, OCAPI_GetAgpVoltage);
  FERROX_BIND(aferrox_, OCAPI_GetCpuVoltageList);
  FERROX_BIND(aferrox_, OCAPI_GetMemoryVoltageList);
  FERROX_BIND(aferrox_, OCAPI_GetAgpVoltageList);
  FERROX_BIND(aferrox_, OCAPI_GetWhirrInfo);
  FERROX_BIND(aferrox_, OCAPI_EnableWhirr);
  FERROX_BIND(aferrox_, OCAPI_SetWhirrTarget);
  FERROX_BIND(aferrox_, OCAPI_SMBReadBlock);
  FERROX_BIND(aferrox_, OCAPI_SMBWriteBlock);
  FERROX_BIND(aferrox_, OCAPI_GetPresetList);
  FERROX_BIND(aferrox_, OCAPI_SaveCurrentOcParameters);
  FERROX_BIND(aferrox_, OCAPI_ApplyPresetCheck);
  FERROX_BIND(aferrox_, OCAPI_ApplyPreset);
  FERROX_BIND(aferrox_, OCAPI_ApplyCheck);
  FERROX_BIND(aferrox_, OCAPI_Apply);
}

#undef FERROX_BIND

// The module stays loaded when a function is missing, and Release frees it later. Clearing both
// pointers in that case lets callers rely on having either the pair or nothing.
FerroxLibraries::Gauge FerroxLibraries::LoadLoadgauge() {
  if (!loadgauge_) loadgauge_ = loader_.load(exeFolder_, platform::outside::kLoadgaugeFile);
  if (!loadgauge_) return Gauge::NotLoaded;
  bindEntry(loader_, loadgauge_, platform::outside::kLgInit, lgInit_);
  bindEntry(loader_, loadgauge_, platform::outside::kLgUpdate, lgUpdate_);
  if (!lgInit_ || !lgUpdate_) {
    lgInit_ = nullptr;
    lgUpdate_ = nullptr;
    return Gauge::FunctionsMissing;
  }
  return Gauge::Bound;
}

// True means only that the module loaded; chimebox_ may still be null, which PlayEffect tests for.
bool FerroxLibraries::LoadChimebox() {
  if (!chimeboxModule_) chimeboxModule_ = loader_.load(exeFolder_, platform::outside::kChimeboxFile);
  if (!chimeboxModule_) return false;
  bindEntry(loader_, chimeboxModule_, platform::outside::kChimeboxExport, chimebox_);
  return true;
}

// Entry points are cleared before their modules go, so none is left pointing into freed code.
// Users of the Api() reference see the nulls, but a pointer copied out earlier goes stale.
// OCAPI_Close is not called here, so a caller that needs it must call it first. A second Release
// finds null handles and frees nothing.
void FerroxLibraries::Release() {
  api_ = OcApi{};
  lgInit_ = nullptr;
  lgUpdate_ = nullptr;
  chimebox_ = nullptr;
  for (ModuleLoader::Handle* module : {&aferrox_, &loadgauge_, &chimeboxModule_}) {
    if (*module) loader_.release(*module);
    *module = nullptr;
  }
}

// The result is true even when nothing was played, so it cannot be used to detect a missing
// Chimebox.
bool FerroxLibraries::PlayEffect(int soundSwitch, const std::string& name, int ms, int flag) {
  if (soundSwitch != 0 && chimebox_) chimebox_(name.c_str(), ms, flag);
  return true;
}

}  // namespace ferrox
