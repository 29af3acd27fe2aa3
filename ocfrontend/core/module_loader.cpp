/*
 * Loads libraries by absolute path and keeps each one alive in a map whose key, the module's own
 * address, is the handle callers hold. An unknown or released handle finds no entry there, so
 * symbol gives null and release does nothing.
 */
#include "ocfrontend/core/module_loader.h"

#include <sys/stat.h>

#include <cstdio>

namespace ferrox {

namespace {

bool othersMayWrite(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IWOTH) != 0;
}

}  // namespace

ModuleLoader::Handle PlatformModuleLoader::load(const std::filesystem::path& folder, std::string_view windowsName) {
  std::filesystem::path file = std::filesystem::absolute(platform::win::resolveHostFile(folder, windowsName));
  // The folder counts too, since whoever can write to it can replace the file.
  if (othersMayWrite(file.parent_path()) || othersMayWrite(file)) {
    std::fprintf(stderr, "Ferrox: %s is writable by other users and is not loaded\n", file.c_str());
    return nullptr;
  }
  auto module = platform::win::Module::load(file);
  if (!module) return nullptr;
  // Taken before the move, which leaves module null.
  Handle h = module.get();
  modules_.emplace(h, std::move(module));
  return h;
}

void* PlatformModuleLoader::symbol(Handle module, const char* name) {
  auto it = modules_.find(module);
  return it == modules_.end() ? nullptr : it->second->symbol(name);
}

void PlatformModuleLoader::release(Handle module) { modules_.erase(module); }

}  // namespace ferrox
