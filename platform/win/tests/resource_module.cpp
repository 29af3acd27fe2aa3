// A library with resources and a DllMain, for the loader's tests. Its
// DllMain writes each call to the file named by SD_RESOURCE_MODULE_LOG.
#include <cstdio>
#include <cstdlib>

#include "platform/win/library.h"
#include "platform/win/resources.h"

using namespace platform::win;

namespace {
const BYTE kPicture[] = {'B', 'M', 0, 0};
}

// Appends the instance as a decimal number and the reason, one line per call. The file is opened
// and closed each time, so a line is complete as soon as the call returns.
extern "C" __attribute__((visibility("default"))) BOOL DllMain(HINSTANCE instance, DWORD reason, void*) {
  if (const char* log = std::getenv("SD_RESOURCE_MODULE_LOG")) {
    if (FILE* f = std::fopen(log, "a")) {
      std::fprintf(f, "%lu %lu\n", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(instance)),
                   static_cast<unsigned long>(reason));
      std::fclose(f);
    }
  }
  // The variable's presence decides, whatever its value. FALSE on process attach tells a loader
  // that the library refuses to load.
  return std::getenv("SD_RESOURCE_MODULE_REFUSE") ? FALSE : TRUE;
}

// The set is static because the caller receives a pointer to it, which must outlive this call.
SD_MODULE_RESOURCES {
  static const ResourceSet set{
      0x0407,
      {DialogTemplate{7, "Probe", 100, 50, "MS Shell Dlg", 8,
                      {DialogControl{1, ControlKind::PushButton, "Press", 10, 10, 40, 14},
                       DialogControl{2, ControlKind::Text, "hidden text", 10, 30, 40, 8, true}}}},
      {BitmapResource{5, kPicture}},
      {},
      {StringResource{1, "Name \xC2\xAE"}, StringResource{2, "a longer text"}},
  };
  return &set;
}
