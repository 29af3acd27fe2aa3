/*
 * Finds a class's library in the registry, loads it once and asks it for class objects. servers()
 * maps each resolved file path to its module and exports, so classes in the same library share an
 * entry, and serversMutex guards that map. createInstance builds on getClassObject, which builds
 * on inprocServerOf; freeUnusedLibraries takes entries out again.
 */
#include "platform/com/creation.h"

#include <map>
#include <memory>
#include <mutex>

#include "platform/win/modules.h"

namespace platform::com {

using namespace platform::win;

namespace {

// The function pointers lead into the module's code and are valid only while it stays loaded.
struct LoadedServer {
  std::unique_ptr<Module> module;
  DllGetClassObjectFn getClassObject = nullptr;
  DllCanUnloadNowFn canUnloadNow = nullptr;
};

std::mutex serversMutex;
std::map<std::string, LoadedServer>& servers() {
  static std::map<std::string, LoadedServer> map;
  return map;
}

}  // namespace

std::optional<std::string> inprocServerOf(System& system, const CLSID& clsid) {
  auto path = system.registry().readString("HKCR\\CLSID\\" + guidToString(clsid) + "\\InprocServer32", "");
  if (!path || path->empty()) return std::nullopt;
  return path;
}

HRESULT getClassObject(System& system, const CLSID& clsid, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  auto server = inprocServerOf(system, clsid);
  if (!server) return REGDB_E_CLASSNOTREG;
  auto host = system.paths().toHost(*server);
  if (!host) return CO_E_DLLNOTFOUND;
  std::filesystem::path file = resolveHostFile(host->parent_path(), host->filename().string());

  DllGetClassObjectFn entry = nullptr;
  {
    std::lock_guard lock(serversMutex);
    auto& map = servers();
    auto it = map.find(file.string());
    if (it == map.end()) {
      auto module = Module::load(file);
      if (!module) return CO_E_DLLNOTFOUND;
      LoadedServer loaded;
      loaded.getClassObject = module->function<DllGetClassObjectFn>("DllGetClassObject");
      loaded.canUnloadNow = module->function<DllCanUnloadNowFn>("DllCanUnloadNow");
      // A library without this export is dropped unstored, so a later request tries to load it
      // again.
      if (!loaded.getClassObject) return CO_E_ERRORINDLL;
      loaded.module = std::move(module);
      it = map.emplace(file.string(), std::move(loaded)).first;
    }
    entry = it->second.getClassObject;
  }
  // Called after the lock is released: the server may itself create objects through here, and
  // serversMutex is not recursive.
  return entry(&clsid, &iid, out);
}

HRESULT createInstance(System& system, const CLSID& clsid, IUnknown* outer, const IID& iid, void** out) {
  if (!out) return E_POINTER;
  *out = nullptr;
  ComPtr<IClassFactory> factory;
  HRESULT h = getClassObject(system, clsid, IID_IClassFactory, factory.putVoid());
  if (FAILED(h)) return h;
  return factory->CreateInstance(outer, iid, out);
}

HRESULT clsidFromProgId(System& system, std::string_view progId, CLSID* out) {
  if (!out) return E_POINTER;
  auto text = system.registry().readString("HKCR\\" + std::string(progId) + "\\CLSID", "");
  auto guid = text ? guidFromString(*text) : std::nullopt;
  // A missing key and malformed text give the same error, and out is left untouched.
  if (!guid) return CO_E_CLASSSTRING;
  *out = *guid;
  return S_OK;
}

void freeUnusedLibraries() {
  std::lock_guard lock(serversMutex);
  auto& map = servers();
  for (auto it = map.begin(); it != map.end();) {
    // A server lacking DllCanUnloadNow stays loaded. The call runs with the lock held, so it must
    // not come back into these functions.
    if (!it->second.canUnloadNow || it->second.canUnloadNow() != S_OK) {
      ++it;
      continue;
    }
    it = map.erase(it);
  }
}

std::size_t loadedServerCount() {
  std::lock_guard lock(serversMutex);
  return servers().size();
}

}  // namespace platform::com
