// Self-registration into the machine's registry: the records that make a
// class creatable by its class id and a type library known, and their removal.
//
//   HKCR\CLSID\{clsid}                      @ = user type name
//     InprocServer32                        @ = the library's Windows path, ThreadingModel
//     ProgID                                @ = the ProgID
//     ToolboxBitmap32                       @ = "<library path>, <bitmap id>"
//     MiscStatus                            @ = "0";  MiscStatus\1 @ = misc status, decimal
//     TypeLib, Version                      @ = type library id, "major.minor"
//     Control                               (present for a control)
//     Insertable                            (present only for an insertable class)
//   HKCR\<ProgID>                           @ = user type name;  CLSID @ = {clsid}
//   HKCR\TypeLib\{libid}\<major.minor>      @ = help string;  HelpFile = help file name
//     0\win32                               @ = the library's Windows path
//     FLAGS                                 @ = library flags, decimal
//     HELPDIR                               @ = the library's folder
//   HKCR\Interface\{iid}                    @ = interface name;  TypeLib @ = {libid}, Version
//
// HKCR is HKLM\Software\Classes of the machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/com/type_description.h"
#include "platform/win/registry.h"
#include "platform/win/system.h"

namespace platform::com {

struct ClassRegistration {
  CLSID clsid;
  std::string userTypeName;
  std::string progId;
  std::string serverPath;  // Windows path of the library
  std::string threadingModel = "Apartment";
  std::optional<DWORD> miscStatus;
  std::optional<int> toolboxBitmap;
  std::optional<GUID> typeLib;
  std::string typeLibVersion;
  bool control = false;
  bool insertable = false;
};

// Each gives S_OK, or REGDB_E_WRITEREGDB when the registry refuses a write.
HRESULT registerClass(platform::win::Registry& registry, const ClassRegistration& reg);
HRESULT unregisterClass(platform::win::Registry& registry, const CLSID& clsid, std::string_view progId);
HRESULT registerTypeLib(platform::win::Registry& registry, const TypeLibDescription& lib, std::string_view serverPath);
HRESULT unregisterTypeLib(platform::win::Registry& registry, const TypeLibDescription& lib);

// The Windows path ("C:\Windows\System32\Dialix.dll") of the loaded library
// that holds `address`, or nullopt when it lies outside the machine.
std::optional<std::string> windowsPathOfModule(platform::win::System& system, const void* address);
// "libDialix.so" -> "Dialix.dll"; other names stay.
std::string windowsLibraryName(std::string_view hostName);

// Fault knobs for tests: the next registrations of type libraries or classes
// fail as a refused registry write would, until cleared.
void setRegistrationFaults(bool typeLibs, bool classes);

}  // namespace platform::com
