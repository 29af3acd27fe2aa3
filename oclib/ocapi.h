// AFerrox: the overclocking and hardware-monitoring library's exported
// interface. Thirty flat C functions, all prefixed OCAPI_, and the records
// that cross the library boundary byte for byte.
//
// A host loads the library (platform::win::Module, "AFerrox.dll") and
// resolves the exports by name; the PFN_ typedefs below are the pointer types
// to resolve them into, and kOcapiExportNames lists the names in export
// order (1 to 30).
//
// Conventions shared by every export:
// - 1 means done, 0 failed or not available, unless an export says more;
// - frequencies are in 10 kHz (10000 = 100.00 MHz), voltages in 0.1 mV
//   (11000 = 1.1000 V) except THealthData::Vcore (mV), fan speeds in rpm,
//   temperatures in whole degrees Celsius, VCO frequencies in MHz;
// - every output buffer belongs to the caller and is filled in place; the
//   library never checks its size, so pass the fixed sizes below or ask for
//   the size first (a null buffer to a list getter returns the size it needs);
// - the one buffer the library owns is the VCO table of OCAPI_GetVcoList,
//   valid until OCAPI_Close; the library may rewrite a row of it in place.
// - call the four DMI exports first (Initial, GetMBProduct, GetBiosVersion,
//   Close) and only then OCAPI_Initialization: the board product chooses the
//   BIOS-settings layout that the presets use.
// - OCAPI_GetCurrentCpuFrequency may run on another thread beside the other
//   exports; the others share state and are called from one thread.
#pragma once

#include <cstddef>
#include <cstdint>

#define OCAPI_API __attribute__((visibility("default")))

// ---------------------------------------------------------------------------
// Records. Little-endian, natural alignment; the offsets are the interface.

// Filled by OCAPI_GetCpuInfo.
struct TCpuInfo {
  std::uint8_t Ratio;           // current CPU ratio (multiplier)
  std::uint8_t MsrFlag;         // a flag bit of the frequency-ID register; informational
  std::int32_t RatioLocked;     // 1 when the ratio cannot be changed
  std::int32_t BusClock;        // bus clock class, 10 kHz: 10000, 13333 or 20000
  std::uint8_t MinRatio;        // lowest ratio offered
  std::uint8_t MaxRatio;        // highest ratio offered
  std::uint8_t RatioMirror;     // copy of Ratio
  std::uint8_t EffectiveRatio;  // copy of Ratio; the ratio taken when RatioLocked is 0
  std::uint8_t HyperThreading;  // 1 when LogicalCount is above 1
  std::uint8_t LogicalCount;    // logical processors per package
  std::int32_t VcoIndex;        // VCO table row of the clock generator's PLL setting, -1 for none
  std::uint8_t CpuDivider;      // the clock generator's CPU divider
};
static_assert(sizeof(TCpuInfo) == 28);
static_assert(offsetof(TCpuInfo, Ratio) == 0);
static_assert(offsetof(TCpuInfo, MsrFlag) == 1);
static_assert(offsetof(TCpuInfo, RatioLocked) == 4);
static_assert(offsetof(TCpuInfo, BusClock) == 8);
static_assert(offsetof(TCpuInfo, MinRatio) == 12);
static_assert(offsetof(TCpuInfo, MaxRatio) == 13);
static_assert(offsetof(TCpuInfo, RatioMirror) == 14);
static_assert(offsetof(TCpuInfo, EffectiveRatio) == 15);
static_assert(offsetof(TCpuInfo, HyperThreading) == 16);
static_assert(offsetof(TCpuInfo, LogicalCount) == 17);
static_assert(offsetof(TCpuInfo, VcoIndex) == 20);
static_assert(offsetof(TCpuInfo, CpuDivider) == 24);

// Filled by OCAPI_GetHealthData. A temperature sensor that reads 255 gives 0;
// an absent fan gives 0 rpm.
struct THealthData {
  std::int32_t CpuTemperature;    // degrees
  std::int32_t SystemTemperature; // degrees
  std::int32_t Vcore;             // mV
  std::int32_t CpuFanRpm;
  std::int32_t CpuFanSpeedGrade;  // 0 to 15
  std::int32_t ChassisFanRpm;
  std::int32_t PowerFanRpm;
};
static_assert(sizeof(THealthData) == 28);
static_assert(offsetof(THealthData, CpuTemperature) == 0);
static_assert(offsetof(THealthData, SystemTemperature) == 4);
static_assert(offsetof(THealthData, Vcore) == 8);
static_assert(offsetof(THealthData, CpuFanRpm) == 12);
static_assert(offsetof(THealthData, CpuFanSpeedGrade) == 16);
static_assert(offsetof(THealthData, ChassisFanRpm) == 20);
static_assert(offsetof(THealthData, PowerFanRpm) == 24);

// The setting given to OCAPI_ApplyCheck and OCAPI_Apply. The last two bytes
// are unused.
struct TApplyParam {
  std::uint16_t Multiplier;          // requested CPU ratio
  std::uint32_t VcoIndex;            // requested row of the VCO table
  std::uint16_t CpuVoltageIndex;     // row of the 55-entry CPU voltage list
  std::uint16_t AgpVoltageIndex;     // row of the 4-entry AGP voltage list
  std::uint16_t MemoryVoltageIndex;  // row of the 4-entry memory voltage list
};
static_assert(sizeof(TApplyParam) == 16);
static_assert(offsetof(TApplyParam, Multiplier) == 0);
static_assert(offsetof(TApplyParam, VcoIndex) == 4);
static_assert(offsetof(TApplyParam, CpuVoltageIndex) == 8);
static_assert(offsetof(TApplyParam, AgpVoltageIndex) == 10);
static_assert(offsetof(TApplyParam, MemoryVoltageIndex) == 12);

// A NUL-terminated name padded with zero bytes. Name lists are arrays of
// these with no gap.
inline constexpr std::size_t kOcapiNameSize = 30;
struct TPresetName {
  char Name[kOcapiNameSize];
};
static_assert(sizeof(TPresetName) == 30);

struct TSensorName {
  char Name[kOcapiNameSize];
};
static_assert(sizeof(TSensorName) == 30);

// One row of the VCO table: the clock generator's PLL1 M and N bytes and the
// VCO frequency they give.
struct TsmValueT1 {
  std::int32_t Index;  // the row's number
  std::int32_t M;
  std::int32_t N;
  float MHz;
};
static_assert(sizeof(float) == 4);
static_assert(sizeof(TsmValueT1) == 16);
static_assert(offsetof(TsmValueT1, Index) == 0);
static_assert(offsetof(TsmValueT1, M) == 4);
static_assert(offsetof(TsmValueT1, N) == 8);
static_assert(offsetof(TsmValueT1, MHz) == 12);

// Voltage lists are arrays of these, in 0.1 mV.
using TVoltageEntry = std::uint16_t;
static_assert(sizeof(TVoltageEntry) == 2);

// Fixed sizes of the caller's buffers.
inline constexpr std::size_t kOcapiSensorCount = 9;             // OCAPI_GetSensorInfo: 270 bytes
inline constexpr std::size_t kOcapiCpuVoltageCount = 55;        // 110 bytes
inline constexpr std::size_t kOcapiMemoryVoltageCount = 4;      // 8 bytes
inline constexpr std::size_t kOcapiAgpVoltageCount = 4;         // 8 bytes
inline constexpr std::size_t kOcapiSilentPresetCount = 7;
inline constexpr std::size_t kOcapiPerformancePresetCount = 12; // at most; 7 on slower boards
inline constexpr std::size_t kOcapiMaxRatioCount = 255;         // multiplier list entries, at most
inline constexpr std::size_t kOcapiDmiTextSize = 256;           // product and version buffers
static_assert(kOcapiSensorCount * sizeof(TSensorName) == 270);
static_assert(kOcapiCpuVoltageCount * sizeof(TVoltageEntry) == 110);

// Preset kinds (OcType in "Config.ini").
inline constexpr std::int32_t kOcapiKindDefault = 0;
inline constexpr std::int32_t kOcapiKindSilent = 1;
inline constexpr std::int32_t kOcapiKindPerformance = 2;
inline constexpr std::int32_t kOcapiKindUser = 3;
inline constexpr std::int32_t kOcapiKindCurrent = 98;  // written to the BIOS settings, for the next start
inline constexpr std::int32_t kOcapiKindNone = 99;     // a live setting that is not saved

// ---------------------------------------------------------------------------
// The exports, in export order. "byte" arguments use only their low 8 bits.

extern "C" {

// 1. Reads "CpuVco.ini", builds the factory presets from the running
//    hardware and writes them to "Config.ini". May be called again. 1.
OCAPI_API std::int32_t OCAPI_Initialization(void);
// 2. Releases the VCO table. 1.
OCAPI_API std::uint8_t OCAPI_Close(void);
// 3. Temperatures, core voltage, fan speeds and the fan grade. 1.
OCAPI_API std::int32_t OCAPI_GetHealthData(THealthData* data);
// 4. The measured CPU clock in 10 kHz; 0 when the driver is missing or fails.
OCAPI_API std::uint32_t OCAPI_GetCurrentCpuFrequency(void);
// 5. Copies the nine sensor names (270 bytes). 1.
OCAPI_API std::int32_t OCAPI_GetSensorInfo(TSensorName* names);
// 6. The VCO table in place and its row count; null and 0 when there is none.
OCAPI_API TsmValueT1* OCAPI_GetVcoList(std::uint32_t* count);
// 7. The CPU fan's fixed speed grade, 0 to 15. 1.
OCAPI_API std::int32_t OCAPI_SetCpuFanSpeedGrade(std::uint8_t grade);
// 8. Automatic fan mode: 2 on (target and tolerance filled), 1 off (both 0).
OCAPI_API std::int32_t OCAPI_GetWhirrInfo(std::int32_t* target, std::int32_t* tolerance);
// 9. Switches the automatic fan mode on (1) or off (0). 1.
OCAPI_API std::int32_t OCAPI_EnableWhirr(std::uint8_t on);
// 10. The automatic fan's target temperature. 1.
OCAPI_API std::uint8_t OCAPI_SetWhirrTarget(std::int32_t target);
// 11. CPU identification; 1, or 0 when the driver is missing or a request fails.
OCAPI_API std::int32_t OCAPI_GetCpuInfo(TCpuInfo* info);
// 12. The offered ratios as 16-bit values. Null: the size in bytes. 0 when
//     the ratio is locked or the CPU cannot be read.
OCAPI_API std::int32_t OCAPI_GetMultipilerList(std::uint16_t* ratios);
// 13. The CPU voltage list (55 entries). Null: 110; else 1.
OCAPI_API std::int32_t OCAPI_GetCpuVoltageList(TVoltageEntry* list);
// 14. The current CPU voltage row 0 to 54, or -1 when it is not in the list.
OCAPI_API std::int32_t OCAPI_GetCpuVoltage(void);
// 15. The memory voltage list (4 entries). Null: 8; else 1.
OCAPI_API std::int32_t OCAPI_GetMemoryVoltageList(TVoltageEntry* list);
// 16. The current memory voltage row 0 to 3.
OCAPI_API std::int32_t OCAPI_GetMemoryVoltage(void);
// 17. The AGP voltage list (4 entries). Null: 8; else 1.
OCAPI_API std::int32_t OCAPI_GetAgpVoltageList(TVoltageEntry* list);
// 18. The current AGP voltage row 0 to 3.
OCAPI_API std::int32_t OCAPI_GetAgpVoltage(void);
// 19. Preset names of kind 1 (silent) or 2 (performance). Null: the count
//     shifted left by 16 plus 30; else 1. Other kinds: 0.
OCAPI_API std::int32_t OCAPI_GetPresetList(std::int32_t kind, TPresetName* names);
// 20. 1 when applying the preset needs the BIOS settings and a restart, else 0.
OCAPI_API std::int32_t OCAPI_ApplyPresetCheck(std::int32_t kind, std::int32_t index);
// 21. Saves the running state as a preset of that kind and index. 1.
OCAPI_API std::int32_t OCAPI_SaveCurrentOcParameters(std::int32_t kind, std::int32_t index);
// 22. Applies a preset live (toBios 0) or through the BIOS settings. 1; 0 for
//     another kind.
OCAPI_API std::int32_t OCAPI_ApplyPreset(std::int32_t kind, std::int32_t index, std::uint8_t toBios);
// 23. 1 when the setting's multiplier differs from the running ratio, else 0.
OCAPI_API std::uint8_t OCAPI_ApplyCheck(const TApplyParam* setting);
// 24. Applies a manual setting live (toBios 0) or through the BIOS settings. 1.
OCAPI_API std::int32_t OCAPI_Apply(const TApplyParam* setting, std::uint8_t toBios);
// 25. One SMBus block read. 1; 0 on a device error.
OCAPI_API std::int32_t OCAPI_SMBReadBlock(std::uint8_t slave, std::uint8_t* count, std::uint8_t* data,
                                          std::uint8_t command);
// 26. One SMBus block write. 1.
OCAPI_API std::int32_t OCAPI_SMBWriteBlock(std::uint8_t slave, std::uint8_t length, const std::uint8_t* data,
                                           std::uint8_t command);
// 27. Finds the board's identification table. 1; 0 when the BIOS area
//     cannot be read or holds no usable table.
OCAPI_API std::uint8_t OCAPI_DMI_Initial(void);
// 28. Releases what OCAPI_DMI_Initial took.
OCAPI_API void OCAPI_DMI_Close(void);
// 29. Copies the board's product name (at most 255 characters and a NUL);
//     leaves the buffer as it was when there is none.
OCAPI_API void OCAPI_DMI_GetMBProduct(char* product);
// 30. Copies the BIOS version (at most 100 characters and a NUL); "" when
//     there is none.
OCAPI_API void OCAPI_DMI_GetBiosVersion(char* version);

}  // extern "C"

// ---------------------------------------------------------------------------
// Pointer types for resolving the exports by name.

using PFN_OCAPI_Initialization = std::int32_t (*)(void);
using PFN_OCAPI_Close = std::uint8_t (*)(void);
using PFN_OCAPI_GetHealthData = std::int32_t (*)(THealthData*);
using PFN_OCAPI_GetCurrentCpuFrequency = std::uint32_t (*)(void);
using PFN_OCAPI_GetSensorInfo = std::int32_t (*)(TSensorName*);
using PFN_OCAPI_GetVcoList = TsmValueT1* (*)(std::uint32_t*);
using PFN_OCAPI_SetCpuFanSpeedGrade = std::int32_t (*)(std::uint8_t);
using PFN_OCAPI_GetWhirrInfo = std::int32_t (*)(std::int32_t*, std::int32_t*);
using PFN_OCAPI_EnableWhirr = std::int32_t (*)(std::uint8_t);
using PFN_OCAPI_SetWhirrTarget = std::uint8_t (*)(std::int32_t);
using PFN_OCAPI_GetCpuInfo = std::int32_t (*)(TCpuInfo*);
using PFN_OCAPI_GetMultipilerList = std::int32_t (*)(std::uint16_t*);
using PFN_OCAPI_GetCpuVoltageList = std::int32_t (*)(TVoltageEntry*);
using PFN_OCAPI_GetCpuVoltage = std::int32_t (*)(void);
using PFN_OCAPI_GetMemoryVoltageList = std::int32_t (*)(TVoltageEntry*);
using PFN_OCAPI_GetMemoryVoltage = std::int32_t (*)(void);
using PFN_OCAPI_GetAgpVoltageList = std::int32_t (*)(TVoltageEntry*);
using PFN_OCAPI_GetAgpVoltage = std::int32_t (*)(void);
using PFN_OCAPI_GetPresetList = std::int32_t (*)(std::int32_t, TPresetName*);
using PFN_OCAPI_ApplyPresetCheck = std::int32_t (*)(std::int32_t, std::int32_t);
using PFN_OCAPI_SaveCurrentOcParameters = std::int32_t (*)(std::int32_t, std::int32_t);
using PFN_OCAPI_ApplyPreset = std::int32_t (*)(std::int32_t, std::int32_t, std::uint8_t);
using PFN_OCAPI_ApplyCheck = std::uint8_t (*)(const TApplyParam*);
using PFN_OCAPI_Apply = std::int32_t (*)(const TApplyParam*, std::uint8_t);
using PFN_OCAPI_SMBReadBlock = std::int32_t (*)(std::uint8_t, std::uint8_t*, std::uint8_t*, std::uint8_t);
using PFN_OCAPI_SMBWriteBlock = std::int32_t (*)(std::uint8_t, std::uint8_t, const std::uint8_t*, std::uint8_t);
using PFN_OCAPI_DMI_Initial = std::uint8_t (*)(void);
using PFN_OCAPI_DMI_Close = void (*)(void);
using PFN_OCAPI_DMI_GetMBProduct = void (*)(char*);
using PFN_OCAPI_DMI_GetBiosVersion = void (*)(char*);

// The export names in export order (ordinal = index + 1).
inline constexpr const char* kOcapiExportNames[30] = {
    "OCAPI_Initialization",       "OCAPI_Close",
    "OCAPI_GetHealthData",        "OCAPI_GetCurrentCpuFrequency",
    "OCAPI_GetSensorInfo",        "OCAPI_GetVcoList",
    "OCAPI_SetCpuFanSpeedGrade",  "OCAPI_GetWhirrInfo",
    "OCAPI_EnableWhirr",          "OCAPI_SetWhirrTarget",
    "OCAPI_GetCpuInfo",           "OCAPI_GetMultipilerList",
    "OCAPI_GetCpuVoltageList",    "OCAPI_GetCpuVoltage",
    "OCAPI_GetMemoryVoltageList", "OCAPI_GetMemoryVoltage",
    "OCAPI_GetAgpVoltageList",    "OCAPI_GetAgpVoltage",
    "OCAPI_GetPresetList",        "OCAPI_ApplyPresetCheck",
    "OCAPI_SaveCurrentOcParameters", "OCAPI_ApplyPreset",
    "OCAPI_ApplyCheck",           "OCAPI_Apply",
    "OCAPI_SMBReadBlock",         "OCAPI_SMBWriteBlock",
    "OCAPI_DMI_Initial",          "OCAPI_DMI_Close",
    "OCAPI_DMI_GetMBProduct",     "OCAPI_DMI_GetBiosVersion",
};
