/*
 * Maps Windows module names to host files and wraps the loaded library in an object that owns its
 * dlopen handle. loadFrom turns a folder and a Windows name into an absolute path and hands it to
 * load, which checks the path before the loader sees it. A Module exists only after a successful
 * dlopen, and its destructor gives the handle back, so pointers got from symbol depend on the
 * object unless keepLoaded was set.
 */
#include "platform/win/modules.h"

#include <dlfcn.h>

#include <cstdio>
#include <system_error>

#include "platform/win/fs.h"
#include "platform/win/text.h"

namespace fs = std::filesystem;

namespace platform::win {

std::string hostFileName(std::string_view name) {
  auto endsWith = [&](std::string_view ext) {
    // The strict size test leaves a bare ".dll" or ".exe" as it stands instead of giving it an
    // empty stem.
    return name.size() > ext.size() && equalsNoCase(name.substr(name.size() - ext.size()), ext);
  };
  if (endsWith(".dll")) return "lib" + std::string(name.substr(0, name.size() - 4)) + ".so";
  if (endsWith(".exe")) return std::string(name.substr(0, name.size() - 4));
  return std::string(name);
}

fs::path resolveHostFile(const fs::path& folder, std::string_view windowsFileName) {
  return resolveNoCase(folder, hostFileName(windowsFileName));
}

Module::~Module() {
  if (handle_) ::dlclose(handle_);
}

std::unique_ptr<Module> Module::load(const fs::path& fullPath, DWORD* error, bool keepLoaded) {
  auto fail = [&](DWORD code) -> std::unique_ptr<Module> {
    if (error) *error = code;
    setLastError(code);
    return nullptr;
  };
  if (!fullPath.is_absolute()) return fail(ERROR_INVALID_PARAMETER);
  std::error_code ec;
  if (!fs::is_regular_file(fullPath, ec)) return fail(ERROR_MOD_NOT_FOUND);
  // RTLD_NOW makes an unresolved symbol fail here rather than at the first call into the library.
  void* h = ::dlopen(fullPath.c_str(), RTLD_NOW | RTLD_LOCAL | (keepLoaded ? RTLD_NODELETE : 0));
  if (!h) {
    const char* msg = ::dlerror();
    std::fprintf(stderr, "modules: %s\n", msg ? msg : fullPath.c_str());
    return fail(ERROR_BAD_EXE_FORMAT);
  }
  if (error) *error = ERROR_SUCCESS;
  return std::unique_ptr<Module>(new Module(h, fullPath));
}

std::unique_ptr<Module> Module::loadFrom(const fs::path& folder, std::string_view windowsName, DWORD* error) {
  // fs::absolute lets a relative folder pass load's check for an absolute path.
  return load(fs::absolute(resolveHostFile(folder, windowsName)), error);
}

void* Module::symbol(const char* name) const { return handle_ ? ::dlsym(handle_, name) : nullptr; }

}  // namespace platform::win
