// Loading the libraries the front end binds: by Windows file name from a
// folder (always a full path, never a search path), then each entry point
// by its exact name. Tests put a recording fake in its place.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string_view>

#include "platform/win/modules.h"

namespace ferrox {

class ModuleLoader {
 public:
  using Handle = const void*;
  virtual ~ModuleLoader() = default;
  // LoadLibrary(folder + name): null when it does not load.
  virtual Handle load(const std::filesystem::path& folder, std::string_view windowsName) = 0;
  // GetProcAddress: null when the module has no such export.
  virtual void* symbol(Handle module, const char* name) = 0;
  // FreeLibrary.
  virtual void release(Handle module) = 0;
};

// The real loader. It refuses code that any user may change: a module whose
// file or folder is writable by others does not load.
class PlatformModuleLoader : public ModuleLoader {
 public:
  Handle load(const std::filesystem::path& folder, std::string_view windowsName) override;
  void* symbol(Handle module, const char* name) override;
  void release(Handle module) override;

 private:
  std::map<Handle, std::unique_ptr<platform::win::Module>> modules_;
};

// Resolves `name` into a typed entry point (null when missing).
template <typename Fn>
void bindEntry(ModuleLoader& loader, ModuleLoader::Handle module, const char* name, Fn& entry) {
  entry = module ? reinterpret_cast<Fn>(loader.symbol(module, name)) : nullptr;
}

}  // namespace ferrox
