// Loading libraries. A Windows module name ("AFerrox.dll") maps to the shared
// library beside it ("libAFerrox.so"), and a program name ("LPXWin.exe") to
// the program file ("LPXWin"); both are found case-blind. Libraries load by
// full path only, never through a search path.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "platform/win/errors.h"

namespace platform::win {

// "X.dll" -> "libX.so"; "X.exe" -> "X"; anything else as it stands.
std::string hostFileName(std::string_view windowsFileName);

// The host file that a Windows file name in `folder` stands for, case-blind.
std::filesystem::path resolveHostFile(const std::filesystem::path& folder, std::string_view windowsFileName);

class Module {
 public:
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Loads the library at `fullPath` (which must be absolute). On failure
  // returns null and sets *error (ERROR_MOD_NOT_FOUND, ERROR_BAD_EXE_FORMAT,
  // ERROR_INVALID_PARAMETER for a relative path).
  // With `keepLoaded`, the code stays mapped until the process ends even
  // after the object is gone: driver modules hand out objects (devices and
  // what tests keep of them) that may outlive the machine that loaded them.
  static std::unique_ptr<Module> load(const std::filesystem::path& fullPath, DWORD* error = nullptr,
                                      bool keepLoaded = false);
  // Loads the module named `windowsName` from `folder`.
  static std::unique_ptr<Module> loadFrom(const std::filesystem::path& folder, std::string_view windowsName,
                                          DWORD* error = nullptr);

  // GetProcAddress: null when the export is missing.
  void* symbol(const char* name) const;
  template <typename Fn>
  Fn function(const char* name) const {
    return reinterpret_cast<Fn>(symbol(name));
  }
  const std::filesystem::path& path() const { return path_; }
  std::string lastLoaderMessage() const { return message_; }

 private:
  Module(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}
  void* handle_;
  std::filesystem::path path_;
  std::string message_;
};

}  // namespace platform::win
