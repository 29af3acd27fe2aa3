// comreg: registers or unregisters an in-process server library in a
// machine's registry, by running its DllRegisterServer or
// DllUnregisterServer, as an installer does.
//
//   comreg [--unregister] <machine folder> <Windows path of the library>
//   comreg build/default/machine 'C:\Windows\System32\Dialix.dll'
//
// Exits 0 when the library answers S_OK, 1 with its result code otherwise.
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/com/com_types.h"
#include "platform/com/creation.h"
#include "platform/win/modules.h"
#include "platform/win/system.h"

using namespace platform::com;
using namespace platform::win;

int main(int argc, char** argv) {
  bool unregister = argc > 1 && std::strcmp(argv[1], "--unregister") == 0;
  int first = unregister ? 2 : 1;
  if (argc - first != 2) {
    std::fprintf(stderr, "usage: comreg [--unregister] <machine folder> <Windows path of the library>\n");
    return 2;
  }
  System system(argv[first]);
  System::ScopedCurrent current(system);
  if (!system.problem().empty()) {
    std::fprintf(stderr, "comreg: %s\n", system.problem().c_str());
    return 1;
  }
  const std::string library = argv[first + 1];
  auto host = system.paths().toHost(library);
  if (!host) {
    std::fprintf(stderr, "comreg: %s is not a path of the machine\n", library.c_str());
    return 1;
  }
  DWORD error = 0;
  auto module = Module::loadFrom(host->parent_path(), host->filename().string(), &error);
  if (!module) {
    std::fprintf(stderr, "comreg: cannot load %s: %s\n", library.c_str(), errorName(error).c_str());
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  auto fn = module->function<DllRegisterServerFn>(entry);
  if (!fn) {
    std::fprintf(stderr, "comreg: %s has no %s\n", library.c_str(), entry);
    return 1;
  }
  HRESULT h = fn();
  if (FAILED(h)) {
    std::fprintf(stderr, "comreg: %s of %s failed: %s\n", entry, library.c_str(), hresultName(h).c_str());
    return 1;
  }
  std::printf("comreg: %s %s\n", library.c_str(), unregister ? "unregistered" : "registered");
  return 0;
}
