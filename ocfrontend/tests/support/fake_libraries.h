// Fake AFerrox, loadgauge, Chimebox and KEYTRAP2 libraries for the front
// end's tests: every export records its call in the trace (fake_loader.h),
// and the identification exports answer what the test scripted. The CPU
// clock read by the worker thread is only counted, not traced.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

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
