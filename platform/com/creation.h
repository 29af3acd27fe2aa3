// Creating objects by class id, as CoCreateInstance does for an in-process
// server: the class is looked up in the machine's registry (InprocServer32),
// its library loaded by full path and kept loaded, and its DllGetClassObject
// asked for the class factory.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/interfaces.h"
#include "platform/win/system.h"

namespace platform::com {

// The exports of an in-process server library.
using DllGetClassObjectFn = HRESULT (*)(const CLSID* clsid, const IID* iid, void** out);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

// The Windows path of the class's library, from InprocServer32.
std::optional<std::string> inprocServerOf(platform::win::System& system, const CLSID& clsid);

// CoGetClassObject. Errors: REGDB_E_CLASSNOTREG (no such class, or no
// library named), CO_E_DLLNOTFOUND (the library is missing or cannot be
// loaded), CO_E_ERRORINDLL (it has no DllGetClassObject), or what the
// library answers.
HRESULT getClassObject(platform::win::System& system, const CLSID& clsid, const IID& iid, void** out);
// CoCreateInstance: the factory's CreateInstance.
HRESULT createInstance(platform::win::System& system, const CLSID& clsid, IUnknown* outer, const IID& iid,
                       void** out);
// CLSIDFromProgID: CO_E_CLASSSTRING when the ProgID is unknown.
HRESULT clsidFromProgId(platform::win::System& system, std::string_view progId, CLSID* out);

// CoFreeUnusedLibraries: unloads each loaded server whose DllCanUnloadNow says S_OK.
void freeUnusedLibraries();
std::size_t loadedServerCount();

}  // namespace platform::com
