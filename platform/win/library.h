// Loading a library as the Windows loader does: the module gets an instance
// handle, its DllMain (when it exports one) is told of the attach and the
// detach, and its resources are found through the handle.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "platform/win/errors.h"
#include "platform/win/modules.h"
#include "platform/win/resources.h"
#include "platform/win/window_types.h"

namespace platform::win {

inline constexpr DWORD DLL_PROCESS_DETACH = 0;
inline constexpr DWORD DLL_PROCESS_ATTACH = 1;
using DllMainFn = BOOL (*)(HINSTANCE, DWORD, void*);

class Library {
 public:
  // Loads the library at `fullPath`. Null with *error on failure, also when
  // its DllMain refuses the attach.
  static std::unique_ptr<Library> load(const std::filesystem::path& fullPath, DWORD* error = nullptr);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  HINSTANCE instance() const { return instance_; }
  const std::filesystem::path& path() const { return module_->path(); }
  void* symbol(const char* name) const { return module_->symbol(name); }
  template <typename Fn>
  Fn function(const char* name) const {
    return module_->function<Fn>(name);
  }

 private:
  Library(std::unique_ptr<Module> module, HINSTANCE instance) : module_(std::move(module)), instance_(instance) {}
  std::unique_ptr<Module> module_;
  HINSTANCE instance_;
};

// The resources of a loaded library; null for an unknown handle or a module
// without resources.
const ResourceSet* resourcesOf(HINSTANCE instance);

// LoadString: copies the string (UTF-8) into the buffer, cut to fit with its
// terminator; the length copied, 0 when there is no such string.
int loadString(HINSTANCE instance, ResourceId id, char* buffer, int capacity);

}  // namespace platform::win
