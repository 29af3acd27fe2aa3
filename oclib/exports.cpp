// The 30 exports of AFerrox over the process's library instance, which is
// attached when the library is loaded and detached when it is unloaded (or
// the process ends). No exception leaves an export: a failure answers 0.
#include <memory>

#include "oclib/library.h"
#include "oclib/ocapi.h"
#include "platform/win/system.h"

namespace {

using aferrox::Library;

// Made and attached while the library loads; its destructor detaches, when
// the host unloads the library or, at the latest, before the platform layer
// goes away at the end of the process.
struct Loaded {
  // `library` is set before Attach runs, so an exception from Attach still leaves a library for
  // the exports to use, while one from building it leaves the pointer null.
  Loaded() {
    try {
      aferrox::LibraryOptions options;
      options.baseFolder = aferrox::ExecutableFolder();
      library = std::make_unique<Library>(platform::win::System::current(), platform::win::processClock(), options);
      library->Attach();
    } catch (...) {
      // Attach reports success whatever happens; without a library every
      // export answers 0.
    }
  }
  // Detach runs while the library still exists, because the member is destroyed only after this
  // body. The catch is needed since an exception leaving a destructor would end the process.
  ~Loaded() {
    try {
      if (library) library->Detach();
    } catch (...) {
    }
  }
  std::unique_ptr<Library> library;
};

// Constructed with the module's other static objects while it loads, and destroyed with them.
Loaded gLoaded;

// Runs `f` on the library, or gives `failed` when there is none or `f` throws. `R` is deduced from
// `failed`, and the result of `f` is converted to it. An export whose type differs from that of
// its literal therefore names `R` itself: a plain 0 would make it int for the byte-sized answers.
// The lambdas can capture by reference because `f` has finished before this returns.
template <typename R, typename F>
R call(R failed, F&& f) {
  if (!gLoaded.library) return failed;
  try {
    return f(*gLoaded.library);
  } catch (...) {
    return failed;
  }
}

}  // namespace

extern "C" {

std::int32_t OCAPI_Initialization(void) { return call(0, [](Library& l) { return l.Initialization(); }); }
std::uint8_t OCAPI_Close(void) { return call<std::uint8_t>(0, [](Library& l) { return l.Close(); }); }
std::int32_t OCAPI_GetHealthData(THealthData* d) { return call(0, [&](Library& l) { return l.GetHealthData(d); }); }
std::uint32_t OCAPI_GetCurrentCpuFrequency(void) {
  return call(0u, [](Library& l) { return l.GetCurrentCpuFrequency(); });
}
std::int32_t OCAPI_GetSensorInfo(TSensorName* n) { return call(0, [&](Library& l) { return l.GetSensorInfo(n); }); }
// The type is spelled out because nullptr alone would not be deduced as a TsmValueT1 pointer.
// Without a library the answer is null and `count` is not written.
TsmValueT1* OCAPI_GetVcoList(std::uint32_t* count) {
  return call<TsmValueT1*>(nullptr, [&](Library& l) { return l.GetVcoList(count); });
}
std::int32_t OCAPI_SetCpuFanSpeedGrade(std::uint8_t g) {
  return call(0, [&](Library& l) { return l.SetCpuFanSpeedGrade(g); });
}
std::int32_t OCAPI_GetWhirrInfo(std::int32_t* t, std::int32_t* tol) {
  return call(0, [&](Library& l) { return l.GetWhirrInfo(t, tol); });
}
std::int32_t OCAPI_EnableWhirr(std::uint8_t on) { return call(0, [&](Library& l) { return l.EnableWhirr(on); }); }
std::uint8_t OCAPI_SetWhirrTarget(std::int32_t t) {
  return call<std::uint8_t>(0, [&](Library& l) { return l.SetWhirrTarget(t); });
}
std::int32_t OCAPI_GetCpuInfo(TCpuInfo* i) { return call(0, [&](Library& l) { return l.GetCpuInfo(i); }); }
std::int32_t OCAPI_GetMultipilerList(std::uint16_t* r) {
  return call(0, [&](Library& l) { return l.GetMultipilerList(r); });
}
std::int32_t OCAPI_GetCpuVoltageList(TVoltageEntry* v) {
  return call(0, [&](Library& l) { return l.GetCpuVoltageList(v); });
}
// A failure reads as -1 here, so a caller must not test for 0.
std::int32_t OCAPI_GetCpuVoltage(void) { return call(-1, [](Library& l) { return l.GetCpuVoltage(); }); }
std::int32_t OCAPI_GetMemoryVoltageList(TVoltageEntry* v) {
  return call(0, [&](Library& l) { return l.GetMemoryVoltageList(v); });
}
// A failure gives 3 here and in OCAPI_GetAgpVoltage, in place of the 0 used by most of the
// exports.
std::int32_t OCAPI_GetMemoryVoltage(void) { return call(3, [](Library& l) { return l.GetMemoryVoltage(); }); }
std::int32_t OCAPI_GetAgpVoltageList(TVoltageEntry* v) {
  return call(0, [&](Library& l) { return l.GetAgpVoltageList(v); });
}
std::int32_t OCAPI_GetAgpVoltage(void) { return call(3, [](Library& l) { return l.GetAgpVoltage(); }); }
std::int32_t OCAPI_GetPresetList(std::int32_t kind, TPresetName* n) {
  return call(0, [&](Library& l) { return l.GetPresetList(kind, n); });
}
std::int32_t OCAPI_ApplyPresetCheck(std::int32_t kind, std::int32_t index) {
  return call(0, [&](Library& l) { return l.ApplyPresetCheck(kind, index); });
}
std::int32_t OCAPI_SaveCurrentOcParameters(std::int32_t kind, std::int32_t index) {
  return call(0, [&](Library& l) { return l.SaveCurrentOcParameters(kind, index); });
}
std::int32_t OCAPI_ApplyPreset(std::int32_t kind, std::int32_t index, std::uint8_t toBios) {
  return call(0, [&](Library& l) { return l.ApplyPreset(kind, index, toBios); });
}
std::uint8_t OCAPI_ApplyCheck(const TApplyParam* s) {
  return call<std::uint8_t>(0, [&](Library& l) { return l.ApplyCheck(s); });
}
std::int32_t OCAPI_Apply(const TApplyParam* s, std::uint8_t toBios) {
  return call(0, [&](Library& l) { return l.Apply(s, toBios); });
}
// `count` and `data` are handed on as they are; without a library they keep the caller's contents
// and the answer is 0.
std::int32_t OCAPI_SMBReadBlock(std::uint8_t slave, std::uint8_t* count, std::uint8_t* data, std::uint8_t command) {
  return call(0, [&](Library& l) { return l.SMBReadBlock(slave, count, data, command); });
}
std::int32_t OCAPI_SMBWriteBlock(std::uint8_t slave, std::uint8_t length, const std::uint8_t* data,
                                 std::uint8_t command) {
  return call(0, [&](Library& l) { return l.SMBWriteBlock(slave, length, data, command); });
}
std::uint8_t OCAPI_DMI_Initial(void) { return call<std::uint8_t>(0, [](Library& l) { return l.DMI_Initial(); }); }
void OCAPI_DMI_Close(void) {
  // `call` has to return a value, so the lambda gives a 0 that this void export drops.
  call(0, [](Library& l) {
    l.DMI_Close();
    return 0;
  });
}
// With no result, a failure cannot be seen by the caller: without a library `p` keeps what it
// held, so the host should put a NUL in it first.
void OCAPI_DMI_GetMBProduct(char* p) {
  call(0, [&](Library& l) {
    l.DMI_GetMBProduct(p);
    return 0;
  });
}
// As with the product, `v` is left as it was when there is no library.
void OCAPI_DMI_GetBiosVersion(char* v) {
  call(0, [&](Library& l) {
    l.DMI_GetBiosVersion(v);
    return 0;
  });
}

}  // extern "C"
