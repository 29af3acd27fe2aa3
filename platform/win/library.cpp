/*
 * Gives each loaded module a made-up instance handle and keeps a process-wide table from handle to
 * the module's resource function. Library::load fills the table before it runs DllMain, and the
 * destructor empties the entry after the detach. resourcesOf and loadString work from the handle
 * alone, so they need no Library object. One mutex guards the table and is not held while module
 * code runs.
 */
#include "platform/win/library.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

namespace platform::win {

namespace {

struct Instances {
  std::mutex mutex;
  std::map<std::uintptr_t, ModuleResourcesFn> resources;
  std::uintptr_t next = 0x400000;
};

// Allocated once and never deleted, so a Library destroyed late in process exit still finds the
// table and its mutex.
Instances& instances() {
  static Instances* i = new Instances;
  return *i;
}

template <typename Resource>
const Resource* byId(const std::vector<Resource>& resources, ResourceId id) {
  for (const Resource& r : resources)
    if (r.id == id) return &r;
  return nullptr;
}

}  // namespace

const DialogTemplate* ResourceSet::dialog(ResourceId id) const { return byId(dialogs, id); }
const BitmapResource* ResourceSet::bitmap(ResourceId id) const { return byId(bitmaps, id); }
const IconResource* ResourceSet::icon(ResourceId id) const { return byId(icons, id); }
const StringResource* ResourceSet::string(ResourceId id) const { return byId(strings, id); }

std::unique_ptr<Library> Library::load(const std::filesystem::path& fullPath, DWORD* error) {
  auto module = Module::load(fullPath, error);
  if (!module) return nullptr;
  HINSTANCE instance;
  {
    Instances& all = instances();
    std::lock_guard lock(all.mutex);
    // Tokens only go up (0x400000, then 0x410000), so a stale handle finds nothing instead of a
    // later library's resources.
    std::uintptr_t token = all.next;
    all.next += 0x10000;
    // Registered before DllMain runs, so the attach code can already look up its own resources.
    all.resources[token] = module->function<ModuleResourcesFn>(kModuleResourcesName);
    instance = reinterpret_cast<HINSTANCE>(token);
  }
  std::unique_ptr<Library> library(new Library(std::move(module), instance));
  if (auto dllMain = library->function<DllMainFn>("DllMain")) {
    if (!dllMain(instance, DLL_PROCESS_ATTACH, nullptr)) {
      if (error) *error = ERROR_DLL_INIT_FAILED;
      setLastError(ERROR_DLL_INIT_FAILED);
      library->instance_ = nullptr;  // refused: no detach
      // With instance_ null the destructor returns early, so the entry must be erased here.
      Instances& all = instances();
      std::lock_guard lock(all.mutex);
      all.resources.erase(reinterpret_cast<std::uintptr_t>(instance));
      return nullptr;
    }
  }
  return library;
}

Library::~Library() {
  if (!instance_) return;
  // The detach comes while the handle is still registered, and module_ is released only after this
  // body.
  if (auto dllMain = function<DllMainFn>("DllMain")) dllMain(instance_, DLL_PROCESS_DETACH, nullptr);
  Instances& all = instances();
  std::lock_guard lock(all.mutex);
  all.resources.erase(reinterpret_cast<std::uintptr_t>(instance_));
}

const ResourceSet* resourcesOf(HINSTANCE instance) {
  ModuleResourcesFn fn = nullptr;
  {
    Instances& all = instances();
    std::lock_guard lock(all.mutex);
    auto it = all.resources.find(reinterpret_cast<std::uintptr_t>(instance));
    if (it == all.resources.end()) return nullptr;
    fn = it->second;
  }
  // Called after the lock is released, since the function may come back here and the mutex is not
  // recursive.
  return fn ? fn() : nullptr;
}

int loadString(HINSTANCE instance, ResourceId id, char* buffer, int capacity) {
  const ResourceSet* set = resourcesOf(instance);
  const StringResource* s = set ? set->string(id) : nullptr;
  if (!buffer || capacity <= 0) return 0;
  if (!s) {
    buffer[0] = 0;
    setLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  // One byte is kept for the terminator: capacity 4 and "Hello" copy "Hel" and return 3.
  std::size_t n = std::min<std::size_t>(s->text.size(), static_cast<std::size_t>(capacity - 1));
  std::memcpy(buffer, s->text.data(), n);
  buffer[n] = 0;
  return static_cast<int>(n);
}

}  // namespace platform::win
