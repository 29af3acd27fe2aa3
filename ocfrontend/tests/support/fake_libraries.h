// Fake AFerrox, loadgauge, Chimebox and KEYTRAP2 libraries for the front
// end's tests: every export records its call in the trace (fake_loader.h),
// and the identification exports answer what the test scripted. The CPU
// clock read by the worker thread is only counted, not traced.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "oclib/ocapi.h"

#include "ocfrontend/tests/support/fake_loader.h"
#include "platform/win/window_types.h"

namespace ferrox::testing {

struct FakeAFerrox {
  // What OCAPI_DMI_GetMBProduct copies: nullopt leaves the buffer as it was;
  // the bytes are copied as they stand, up to 256, without a terminator of
  // their own beyond what the string holds.
  std::optional<std::string> productBytes = std::string("QX710-E") + '\0';
  std::string version = "1015.003";
  std::atomic<std::uint32_t> cpuFrequency{300000};
  std::atomic<int> frequencyReads{0};

  // What the other exports answer (resetFakes() sets a plausible board:
  // ratio 14 of 10..14 on a 200 MHz bus, VCO row 1 of three, divider 2).
  TCpuInfo cpuInfo{};
  std::int32_t cpuInfoResult = 1;
  THealthData health{};
  std::vector<TsmValueT1> vcoRows;
  bool vcoTable = true;  // false: OCAPI_GetVcoList gives null and 0
  std::array<TVoltageEntry, kOcapiCpuVoltageCount> cpuVolts{};
  std::array<TVoltageEntry, 4> memoryVolts{}, agpVolts{};
  std::vector<std::string> performanceNames, silentNames;
  std::int32_t whirrState = 1;  // OCAPI_GetWhirrInfo: 1 off, 2 on
  std::int32_t whirrTarget = 55, whirrTolerance = 48;
  std::int32_t presetCheck = 0;    // OCAPI_ApplyPresetCheck
  std::uint8_t applyCheck = 0;     // OCAPI_ApplyCheck
  std::function<void()> onApplyPreset;  // runs inside OCAPI_ApplyPreset
};
FakeAFerrox& fakeAFerrox();
void resetFakes();

// All 30 exports of the fake AFerrox.
FakeModuleLoader::Exports fakeAFerroxExports();
FakeModuleLoader::Exports fakeLoadgaugeExports();
FakeModuleLoader::Exports fakeChimeboxExports();
FakeModuleLoader::Exports fakeKeyTrapExports();

// The window and message the fake hook was started with (null when it is
// not running); pressKey() posts what the real hook posts.
platform::win::HWND fakeHookWindow();
bool pressKey(platform::win::WPARAM wParam, platform::win::LPARAM lParam);
bool pressKey();

// A loader holding all four fakes.
void addAllFakes(FakeModuleLoader& loader);
}  // namespace ferrox::testing

namespace ferrox {
class FerroxLibraries;
}

namespace ferrox::testing {
// The fakes reset, put in `loader`, and loaded and bound into `libraries`
// as the main window's construction loads and binds them.
void loadFakeLibraries(FakeModuleLoader& loader, FerroxLibraries& libraries);

}  // namespace ferrox::testing
