// GetModuleFileName(NULL): the Windows path of the process's executable in
// the machine ("C:\Program Files\...\Ferrox"), or its host path when it lies
// outside the machine (which names no file of the machine).
#pragma once

#include <string>

#include "platform/win/system.h"

namespace platform::com {

std::string hostModuleFileName(platform::win::System& system);

// Makes hostModuleFileName() give `windowsPath` for a scope (tests, whose
// executables lie outside any machine).
class ScopedHostModuleFileName {
 public:
  explicit ScopedHostModuleFileName(std::string windowsPath);
  ~ScopedHostModuleFileName();
  ScopedHostModuleFileName(const ScopedHostModuleFileName&) = delete;
  ScopedHostModuleFileName& operator=(const ScopedHostModuleFileName&) = delete;

 private:
  std::string previous_;
  bool hadPrevious_;
};

}  // namespace platform::com
