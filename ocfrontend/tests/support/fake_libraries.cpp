#include "ocfrontend/tests/support/fake_libraries.h"

#include <cstring>

#include "oclib/ocapi.h"
#include "platform/outside/chimebox.h"
#include "platform/outside/keytrap2.h"
#include "platform/outside/loadgauge.h"
#include "platform/win/messages.h"

namespace ferrox::testing {

namespace {

platform::win::HWND gHookWindow = nullptr;
platform::win::UINT gHookMessage = 0;

void call(const char* name) { record(std::string("call ") + name); }

// The exports that only record their call and give 1.
#define FAKE_EXPORT(name, result, ...)         \
  result fake_##name(__VA_ARGS__) {            \
    call(#name);                               \
    return 1;                                  \
  }

extern "C" {
FAKE_EXPORT(OCAPI_Initialization, std::int32_t, void)
FAKE_EXPORT(OCAPI_Close, std::uint8_t, void)
FAKE_EXPORT(OCAPI_GetHealthData, std::int32_t, THealthData*)
FAKE_EXPORT(OCAPI_GetSensorInfo, std::int32_t, TSensorName*)
FAKE_EXPORT(OCAPI_SetCpuFanSpeedGrade, std::int32_t, std::uint8_t)
FAKE_EXPORT(OCAPI_GetWhirrInfo, std::int32_t, std::int32_t*, std::int32_t*)
FAKE_EXPORT(OCAPI_EnableWhirr, std::int32_t, std::uint8_t)
FAKE_EXPORT(OCAPI_SetWhirrTarget, std::uint8_t, std::int32_t)
FAKE_EXPORT(OCAPI_GetCpuInfo, std::int32_t, TCpuInfo*)
FAKE_EXPORT(OCAPI_GetMultipilerList, std::int32_t, std::uint16_t*)
FAKE_EXPORT(OCAPI_GetCpuVoltageList, std::int32_t, TVoltageEntry*)
FAKE_EXPORT(OCAPI_GetCpuVoltage, std::int32_t, void)
FAKE_EXPORT(OCAPI_GetMemoryVoltageList, std::int32_t, TVoltageEntry*)
FAKE_EXPORT(OCAPI_GetMemoryVoltage, std::int32_t, void)
FAKE_EXPORT(OCAPI_GetAgpVoltageList, std::int32_t, TVoltageEntry*)
FAKE_EXPORT(OCAPI_GetAgpVoltage, std::int32_t, void)
FAKE_EXPORT(OCAPI_GetPresetList, std::int32_t, std::int32_t, TPresetName*)
FAKE_EXPORT(OCAPI_ApplyPresetCheck, std::int32_t, std::int32_t, std::int32_t)
FAKE_EXPORT(OCAPI_SaveCurrentOcParameters, std::int32_t, std::int32_t, std::int32_t)
FAKE_EXPORT(OCAPI_ApplyPreset, std::int32_t, std::int32_t, std::int32_t, std::uint8_t)
FAKE_EXPORT(OCAPI_ApplyCheck, std::uint8_t, const TApplyParam*)
FAKE_EXPORT(OCAPI_Apply, std::int32_t, const TApplyParam*, std::uint8_t)
FAKE_EXPORT(OCAPI_SMBReadBlock, std::int32_t, std::uint8_t, std::uint8_t*, std::uint8_t*, std::uint8_t)
FAKE_EXPORT(OCAPI_SMBWriteBlock, std::int32_t, std::uint8_t, std::uint8_t, const std::uint8_t*, std::uint8_t)
FAKE_EXPORT(OCAPI_DMI_Initial, std::uint8_t, void)

TsmValueT1* fake_OCAPI_GetVcoList(std::uint32_t* count) {
  call("OCAPI_GetVcoList");
  if (count) *count = 0;
  return nullptr;
}

std::uint32_t fake_OCAPI_GetCurrentCpuFrequency(void) {
  fakeAFerrox().frequencyReads.fetch_add(1);
  return fakeAFerrox().cpuFrequency.load();
}

void fake_OCAPI_DMI_Close(void) { call("OCAPI_DMI_Close"); }

void fake_OCAPI_DMI_GetMBProduct(char* product) {
  call("OCAPI_DMI_GetMBProduct");
  const auto& bytes = fakeAFerrox().productBytes;
  if (bytes) std::memcpy(product, bytes->data(), std::min<std::size_t>(bytes->size(), kOcapiDmiTextSize));
}

void fake_OCAPI_DMI_GetBiosVersion(char* version) {
  call("OCAPI_DMI_GetBiosVersion");
  std::string v = fakeAFerrox().version.substr(0, 100);
  std::memcpy(version, v.c_str(), v.size() + 1);
}

int fake_lgInit(void* state) {
  call("lgInit");
  if (state) std::memset(state, 0, 4);
  return 1;
}

int fake_lgUpdate(float* usage, int* count) {
  call("lgUpdate");
  for (int i = 0; i < platform::outside::kUsageSlots; ++i) usage[i] = 10.0f * static_cast<float>(i);
  *count = 2;
  return 1;
}

int fake_Chimebox(const char* name, int ms, int flag) {
  record("sound " + std::string(name) + " " + std::to_string(ms) + " " + std::to_string(flag));
  return 1;
}

int fake_KeyboardHook_Start(platform::win::HWND window, platform::win::UINT message) {
  call("KeyboardHook_Start");
  gHookWindow = window;
  gHookMessage = message;
  return 1;
}

int fake_KeyboardHook_Stop() {
  call("KeyboardHook_Stop");
  gHookWindow = nullptr;
  return 1;
}
}  // extern "C"

#undef FAKE_EXPORT

template <typename Fn>
void* entry(Fn f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

FakeAFerrox& fakeAFerrox() {
  static FakeAFerrox state;
  return state;
}

void resetFakes() {
  auto& f = fakeAFerrox();
  f.productBytes = std::string("QX710-E") + '\0';
  f.version = "1015.003";
  f.cpuFrequency = 300000;
  f.frequencyReads = 0;
  gHookWindow = nullptr;
  gHookMessage = 0;
  trace().clear();
}

#define FAKE_ENTRY(name) {#name, entry(fake_##name)}

FakeModuleLoader::Exports fakeAFerroxExports() {
  return {
      FAKE_ENTRY(OCAPI_Initialization),       FAKE_ENTRY(OCAPI_Close),
      FAKE_ENTRY(OCAPI_GetHealthData),        FAKE_ENTRY(OCAPI_GetCurrentCpuFrequency),
      FAKE_ENTRY(OCAPI_GetSensorInfo),        FAKE_ENTRY(OCAPI_GetVcoList),
      FAKE_ENTRY(OCAPI_SetCpuFanSpeedGrade),  FAKE_ENTRY(OCAPI_GetWhirrInfo),
      FAKE_ENTRY(OCAPI_EnableWhirr),          FAKE_ENTRY(OCAPI_SetWhirrTarget),
      FAKE_ENTRY(OCAPI_GetCpuInfo),           FAKE_ENTRY(OCAPI_GetMultipilerList),
      FAKE_ENTRY(OCAPI_GetCpuVoltageList),    FAKE_ENTRY(OCAPI_GetCpuVoltage),
      FAKE_ENTRY(OCAPI_GetMemoryVoltageList), FAKE_ENTRY(OCAPI_GetMemoryVoltage),
      FAKE_ENTRY(OCAPI_GetAgpVoltageList),    FAKE_ENTRY(OCAPI_GetAgpVoltage),
      FAKE_ENTRY(OCAPI_GetPresetList),        FAKE_ENTRY(OCAPI_ApplyPresetCheck),
      FAKE_ENTRY(OCAPI_SaveCurrentOcParameters), FAKE_ENTRY(OCAPI_ApplyPreset),
      FAKE_ENTRY(OCAPI_ApplyCheck),           FAKE_ENTRY(OCAPI_Apply),
      FAKE_ENTRY(OCAPI_SMBReadBlock),         FAKE_ENTRY(OCAPI_SMBWriteBlock),
      FAKE_ENTRY(OCAPI_DMI_Initial),          FAKE_ENTRY(OCAPI_DMI_Close),
      FAKE_ENTRY(OCAPI_DMI_GetMBProduct),     FAKE_ENTRY(OCAPI_DMI_GetBiosVersion),
  };
}

FakeModuleLoader::Exports fakeLoadgaugeExports() { return {FAKE_ENTRY(lgInit), FAKE_ENTRY(lgUpdate)}; }
FakeModuleLoader::Exports fakeChimeboxExports() { return {FAKE_ENTRY(Chimebox)}; }
FakeModuleLoader::Exports fakeKeyTrapExports() {
  return {FAKE_ENTRY(KeyboardHook_Start), FAKE_ENTRY(KeyboardHook_Stop)};
}

#undef FAKE_ENTRY

platform::win::HWND fakeHookWindow() { return gHookWindow; }

bool pressKey(platform::win::WPARAM wParam, platform::win::LPARAM lParam) {
  if (!gHookWindow) return false;
  return platform::win::postMessage(gHookWindow, gHookMessage, wParam, lParam) != 0;
}

bool pressKey() { return pressKey(platform::outside::kKeyHookWParam, platform::outside::kKeyHookLParam); }

void addAllFakes(FakeModuleLoader& loader) {
  loader.add("AFerrox.dll", fakeAFerroxExports());
  loader.add("loadgauge.dll", fakeLoadgaugeExports());
  loader.add("chimebox.dll", fakeChimeboxExports());
  loader.add("KEYTRAP2.dll", fakeKeyTrapExports());
}

}  // namespace ferrox::testing
