/*
 * Replaces four libraries with plain functions that mostly note their call in the shared trace and
 * answer from one process-wide FakeAFerrox. Tables pair each export name with its function,
 * addAllFakes gives the tables to a loader, and the code under test reaches the functions by
 * looking up their names. resetFakes restores the default board and clears the trace, so a test
 * scripts its own answers after it, not before.
 */
#include "ocfrontend/tests/support/fake_libraries.h"

#include <algorithm>
#include <cstring>

#include "ocfrontend/core/libraries.h"
#include "oclib/ocapi.h"
#include "platform/outside/chimebox.h"
#include "platform/outside/keytrap2.h"
#include "platform/outside/loadgauge.h"
#include "platform/win/messages.h"

namespace ferrox::testing {

namespace {

// The window doubles as the sign that the hook runs; the message counts only while the window is
// set.
platform::win::HWND gHookWindow = nullptr;
platform::win::UINT gHookMessage = 0;

void call(const char* name) { record(std::string("call ") + name); }

// The exports that only record their call and give 1.
#define FAKE_EXPORT(name, result, ...)         \
  result fake_##name(__VA_ARGS__) {            \
    call(#name);                               \
    return 1;                                  \
  }

// Serves both steps of a list query. A null out gives the table's size in bytes, so four entries
// give 4 * sizeof(TVoltageEntry); otherwise N entries are copied and the result is 1. The caller's
// buffer must hold all N, and the trace line is the same for both steps.
template <std::size_t N>
std::int32_t copyList(const char* name, const std::array<TVoltageEntry, N>& list, TVoltageEntry* out) {
  call(name);
  if (!out) return static_cast<std::int32_t>(N * sizeof(TVoltageEntry));
  std::copy(list.begin(), list.end(), out);
  return 1;
}

// Shared by the check and the apply, so their trace lines spell the parameters alike, as in "m=14
// vco=1 cpu=0 agp=0 mem=0". The pointer must not be null.
std::string applyText(const TApplyParam* p) {
  return "m=" + std::to_string(p->Multiplier) + " vco=" + std::to_string(p->VcoIndex) +
         " cpu=" + std::to_string(p->CpuVoltageIndex) + " agp=" + std::to_string(p->AgpVoltageIndex) +
         " mem=" + std::to_string(p->MemoryVoltageIndex);
}

extern "C" {
// The macro leaves parameters unnamed, so buffers passed to these exports stay as the caller left
// them although the result is 1.
FAKE_EXPORT(OCAPI_Initialization, std::int32_t, void)
FAKE_EXPORT(OCAPI_Close, std::uint8_t, void)
FAKE_EXPORT(OCAPI_GetSensorInfo, std::int32_t, TSensorName*)
FAKE_EXPORT(OCAPI_GetMultipilerList, std::int32_t, std::uint16_t*)
FAKE_EXPORT(OCAPI_GetCpuVoltage, std::int32_t, void)
FAKE_EXPORT(OCAPI_GetMemoryVoltage, std::int32_t, void)
FAKE_EXPORT(OCAPI_GetAgpVoltage, std::int32_t, void)
FAKE_EXPORT(OCAPI_SMBReadBlock, std::int32_t, std::uint8_t, std::uint8_t*, std::uint8_t*, std::uint8_t)
FAKE_EXPORT(OCAPI_SMBWriteBlock, std::int32_t, std::uint8_t, std::uint8_t, const std::uint8_t*, std::uint8_t)
FAKE_EXPORT(OCAPI_DMI_Initial, std::uint8_t, void)

std::int32_t fake_OCAPI_GetHealthData(THealthData* data) {
  call("OCAPI_GetHealthData");
  *data = fakeAFerrox().health;
  return 1;
}

std::int32_t fake_OCAPI_SetCpuFanSpeedGrade(std::uint8_t grade) {
  // to_string widens the byte to int, so grade 11 is traced as "11" and not as a character.
  record("call OCAPI_SetCpuFanSpeedGrade " + std::to_string(grade));
  return 1;
}

std::int32_t fake_OCAPI_GetWhirrInfo(std::int32_t* target, std::int32_t* tolerance) {
  call("OCAPI_GetWhirrInfo");
  // Target and tolerance are reported only in state 2. After resetFakes the answer is 0, 0 and
  // state 1; once enabled it is 55, 48 and state 2.
  const auto& f = fakeAFerrox();
  *target = f.whirrState == 2 ? f.whirrTarget : 0;
  *tolerance = f.whirrState == 2 ? f.whirrTolerance : 0;
  return f.whirrState;
}

std::int32_t fake_OCAPI_EnableWhirr(std::uint8_t on) {
  record("call OCAPI_EnableWhirr " + std::to_string(on));
  // Any nonzero value means on. The stored target survives switching off, so enabling again brings
  // it back.
  fakeAFerrox().whirrState = on ? 2 : 1;
  return 1;
}

std::uint8_t fake_OCAPI_SetWhirrTarget(std::int32_t target) {
  record("call OCAPI_SetWhirrTarget " + std::to_string(target));
  fakeAFerrox().whirrTarget = target;
  return 1;
}

std::int32_t fake_OCAPI_GetCpuInfo(TCpuInfo* info) {
  call("OCAPI_GetCpuInfo");
  *info = fakeAFerrox().cpuInfo;
  // The scripted result does not hold back the copy: info is filled even when the test makes this
  // call report something other than 1.
  return fakeAFerrox().cpuInfoResult;
}

std::int32_t fake_OCAPI_GetCpuVoltageList(TVoltageEntry* out) {
  return copyList("OCAPI_GetCpuVoltageList", fakeAFerrox().cpuVolts, out);
}
std::int32_t fake_OCAPI_GetMemoryVoltageList(TVoltageEntry* out) {
  return copyList("OCAPI_GetMemoryVoltageList", fakeAFerrox().memoryVolts, out);
}
std::int32_t fake_OCAPI_GetAgpVoltageList(TVoltageEntry* out) {
  return copyList("OCAPI_GetAgpVoltageList", fakeAFerrox().agpVolts, out);
}

std::int32_t fake_OCAPI_GetPresetList(std::int32_t kind, TPresetName* names) {
  // The suffix tells the size query from the one that fills names, since both come through this
  // export.
  record("call OCAPI_GetPresetList " + std::to_string(kind) + (names ? " names" : " size"));
  const auto& f = fakeAFerrox();
  if (kind != 1 && kind != 2) return 0;
  const auto& list = kind == 2 ? f.performanceNames : f.silentNames;
  // The size query packs the number of names into the high 16 bits and 30 into the low ones. The
  // twelve default performance names give 12 * 65536 + 30 = 786462, the seven silent ones 458782.
  if (!names) return static_cast<std::int32_t>(list.size() << 16) + 30;
  for (std::size_t i = 0; i < list.size(); ++i) {
    // Clearing the field and copying at most its size less one keeps every name terminated; a
    // longer name is cut. The caller must provide room for the whole list.
    std::memset(names[i].Name, 0, sizeof names[i].Name);
    std::memcpy(names[i].Name, list[i].data(), std::min(list[i].size(), sizeof names[i].Name - 1));
  }
  return 1;
}

std::int32_t fake_OCAPI_ApplyPresetCheck(std::int32_t kind, std::int32_t index) {
  record("call OCAPI_ApplyPresetCheck " + std::to_string(kind) + " " + std::to_string(index));
  return fakeAFerrox().presetCheck;
}

std::int32_t fake_OCAPI_SaveCurrentOcParameters(std::int32_t kind, std::int32_t index) {
  record("call OCAPI_SaveCurrentOcParameters " + std::to_string(kind) + " " + std::to_string(index));
  return 1;
}

std::int32_t fake_OCAPI_ApplyPreset(std::int32_t kind, std::int32_t index, std::uint8_t toBios) {
  record("call OCAPI_ApplyPreset " + std::to_string(kind) + " " + std::to_string(index) + " " +
         std::to_string(toBios));
  // Runs after the trace line and before the result, so a test can change the board as if the
  // preset had done it. It runs even for a kind outside 0 to 3, for which the result is 0.
  if (fakeAFerrox().onApplyPreset) fakeAFerrox().onApplyPreset();
  return kind >= 0 && kind <= 3 ? 1 : 0;
}

std::uint8_t fake_OCAPI_ApplyCheck(const TApplyParam* p) {
  record("call OCAPI_ApplyCheck " + applyText(p));
  return fakeAFerrox().applyCheck;
}

std::int32_t fake_OCAPI_Apply(const TApplyParam* p, std::uint8_t toBios) {
  record("call OCAPI_Apply " + applyText(p) + " bios=" + std::to_string(toBios));
  return 1;
}

TsmValueT1* fake_OCAPI_GetVcoList(std::uint32_t* count) {
  call("OCAPI_GetVcoList");
  auto& f = fakeAFerrox();
  // A disabled table and an empty one look the same to the caller: null, with a count of 0 when
  // count is given.
  if (!f.vcoTable || f.vcoRows.empty()) {
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = static_cast<std::uint32_t>(f.vcoRows.size());
  // The rows still belong to the fake: the caller must not free them, and the pointer lasts until
  // vcoRows is reassigned.
  return f.vcoRows.data();
}

std::uint32_t fake_OCAPI_GetCurrentCpuFrequency(void) {
  // Both fields are atomic because a worker may poll while the test changes the clock. Leaving the
  // call out of the trace keeps the varying number of polls from upsetting trace comparisons.
  fakeAFerrox().frequencyReads.fetch_add(1);
  return fakeAFerrox().cpuFrequency.load();
}

void fake_OCAPI_DMI_Close(void) { call("OCAPI_DMI_Close"); }

void fake_OCAPI_DMI_GetMBProduct(char* product) {
  call("OCAPI_DMI_GetMBProduct");
  const auto& bytes = fakeAFerrox().productBytes;
  // The terminator is copied only if the string holds one; the default is seven characters and an
  // explicit zero, eight bytes.
  if (bytes) std::memcpy(product, bytes->data(), std::min<std::size_t>(bytes->size(), kOcapiDmiTextSize));
}

void fake_OCAPI_DMI_GetBiosVersion(char* version) {
  call("OCAPI_DMI_GetBiosVersion");
  // Unlike the product text this one is always terminated: at most 100 characters and a zero, so
  // the buffer needs up to 101 bytes.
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
  // Every slot is filled, with 0, 10, 20 and so on, although the count reported is 2, so usage
  // must have room for kUsageSlots values.
  for (int i = 0; i < platform::outside::kUsageSlots; ++i) usage[i] = 10.0f * static_cast<float>(i);
  *count = 2;
  return 1;
}

int fake_Chimebox(const char* name, int ms, int flag) {
  // Traced under "sound" rather than "call", so a search for lines starting with "call " does not
  // find it.
  record("sound " + std::string(name) + " " + std::to_string(ms) + " " + std::to_string(flag));
  return 1;
}

int fake_KeyboardHook_Start(platform::win::HWND window, platform::win::UINT message) {
  call("KeyboardHook_Start");
  // A second start replaces the first window and message; only one hook is kept.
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
  // The loader's table holds untyped pointers, so the caller must cast back to the exact signature
  // before calling.
  return reinterpret_cast<void*>(f);
}

}  // namespace

// One object made on first use and given by reference, so a change made by a test is what the
// exports answer next.
FakeAFerrox& fakeAFerrox() {
  static FakeAFerrox state;
  return state;
}

// Fields are set one at a time because the atomics make the struct unassignable. A new field needs
// a line here too, or its value leaks from one test into the next.
void resetFakes() {
  auto& f = fakeAFerrox();
  f.productBytes = std::string("QX710-E") + '\0';
  f.version = "1015.003";
  f.cpuFrequency = 300000;
  f.frequencyReads = 0;
  f.cpuInfo = TCpuInfo{};
  f.cpuInfo.Ratio = 14;
  f.cpuInfo.BusClock = 20000;
  f.cpuInfo.MinRatio = 10;
  f.cpuInfo.MaxRatio = 14;
  f.cpuInfo.RatioMirror = 14;
  f.cpuInfo.EffectiveRatio = 14;
  f.cpuInfo.HyperThreading = 1;
  f.cpuInfo.LogicalCount = 2;
  // The clock figures belong together: row 1 of vcoRows holds 400.0, which over the divider of 2
  // gives 200, the bus clock that 20000 stands for. Change them as a group.
  f.cpuInfo.VcoIndex = 1;
  f.cpuInfo.CpuDivider = 2;
  f.cpuInfoResult = 1;
  f.health = THealthData{45, 33, 1400, 3500, 11, 2300, 2700};
  f.vcoRows = {{0, 5, 0xD1, 380.0f}, {1, 5, 0xD8, 400.0f}, {2, 6, 0xE0, 420.0f}};
  f.vcoTable = true;
  // Steps of 125 from 8375, so the first entries are 8375, 8500 and 8625.
  for (std::size_t i = 0; i < f.cpuVolts.size(); ++i) f.cpuVolts[i] = static_cast<TVoltageEntry>(8375 + 125 * i);
  f.memoryVolts = {25500, 26500, 27500, 28500};
  f.agpVolts = {15000, 16000, 17000, 18000};
  f.performanceNames = {"PM +3%", "PM +5%", "PM +7%", "PM +10%", "PM +15%", "PM +20%",
                        "PM +30%", "DDR 433", "DDR 466", "DDR 500", "DDR 533", "DDR 550"};
  f.silentNames = {"SM -3%", "SM -5%", "SM -7%", "SM -10%", "SM -15%", "SM -30%", "SM -50%"};
  f.whirrState = 1;
  f.whirrTarget = 55;
  f.whirrTolerance = 48;
  f.presetCheck = 0;
  f.applyCheck = 0;
  f.onApplyPreset = nullptr;
  gHookWindow = nullptr;
  gHookMessage = 0;
  // Clears without the trace's lock, so no other thread may be recording at this point.
  trace().clear();
}

// Name and function come from one token, so a misspelt export fails to compile instead of failing
// to bind.
#define FAKE_ENTRY(name) {#name, entry(fake_##name)}

// An export left out of this table is found as null by the loader's symbol().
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
  // Without a running hook nothing is posted. Otherwise the message is only queued, and its
  // handler runs when the queue is dispatched.
  if (!gHookWindow) return false;
  return platform::win::postMessage(gHookWindow, gHookMessage, wParam, lParam) != 0;
}

bool pressKey() { return pressKey(platform::outside::kKeyHookWParam, platform::outside::kKeyHookLParam); }

void loadFakeLibraries(FakeModuleLoader& loader, FerroxLibraries& libraries) {
  // Comes first because it clears the trace; the load and bind lines made below then stay for the
  // test to check.
  resetFakes();
  addAllFakes(loader);
  libraries.LoadAFerrox();
  libraries.BindIdentification();
  libraries.BindRest();
  libraries.LoadLoadgauge();
  libraries.LoadChimebox();
}

// Registering loads nothing, and doing it again replaces each table, which also undoes an earlier
// removeExport.
void addAllFakes(FakeModuleLoader& loader) {
  loader.add("AFerrox.dll", fakeAFerroxExports());
  loader.add("loadgauge.dll", fakeLoadgaugeExports());
  loader.add("chimebox.dll", fakeChimeboxExports());
  loader.add("KEYTRAP2.dll", fakeKeyTrapExports());
}

}  // namespace ferrox::testing
