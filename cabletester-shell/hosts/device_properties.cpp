/*
 * Finds a network adapter's property-page provider through the registry and has it add its pages
 * to a sheet. load splits the adapter's value into library and export, loads the library from the
 * System32 folder and keeps the function; requestPages then calls it. firstAdapterWithPages
 * supplies the subkey for load when the caller has none.
 */
#include "cabletester-shell/hosts/device_properties.h"

#include "cabletester/registry_keys.h"
#include "platform/win/modules.h"

namespace lpx::shell {

using namespace platform::win;

namespace {
// readString takes the root as part of the path, while openKey takes it as a separate argument, so
// both forms of the key are in use.
const std::string kClassPath = std::string("HKLM\\") + lpx::kNetClassKey;
constexpr const char* kProviderValue = "EnumPropPages32";
}  // namespace

bool DeviceProperties::load(System& system, const std::string& subkey, std::string* why) {
  auto fail = [&](std::string text) {
    if (why) *why = std::move(text);
    return false;
  };
  std::string key = kClassPath + "\\" + subkey;
  auto value = system.registry().readString(key, kProviderValue);
  if (!value) return fail(key + " names no property-page provider");
  // Split at the first comma: "a.dll,Pages" gives the library "a.dll" and the export "Pages". The
  // export is used exactly as it stands, with no blanks trimmed.
  auto comma = value->find(',');
  if (comma == std::string::npos) return fail(key + ": '" + *value + "' is not <library>,<export>");
  std::string file = value->substr(0, comma);
  std::string entry = value->substr(comma + 1);
  // An adapter without a description is shown under its subkey, such as "0000".
  description_ = system.registry().readString(key, "DriverDesc").value_or(subkey);
  auto folder = system.paths().toHost("C:\\Windows\\System32");
  // Only a bare file name is accepted, so the library is looked for directly in System32.
  if (!folder || file.find_first_of("\\/") != std::string::npos) return fail("'" + file + "' is no library name");
  DWORD error = 0;
  library_ = Library::load(resolveHostFile(*folder, file), &error);
  if (!library_) return fail(file + ": " + errorName(error));
  provider_ = library_->function<LPFNPROPPAGEPROVIDER>(entry.c_str());
  if (!provider_) return fail(file + " has no export " + entry);
  return true;
}

BOOL DeviceProperties::requestPages(PropertySheet& sheet, DWORD kind) {
  if (!provider_) return FALSE;
  SP_PROPSHEETPAGE_REQUEST request;
  request.PageRequested = kind;
  request.DeviceInfoSet = reinterpret_cast<HDEVINFO>(&deviceInfoSet_);
  request.DeviceInfoData = &deviceInfo_;
  // The provider passes each page to the routine, and the routine data tells it which sheet the
  // page belongs to.
  return provider_(&request, &PropertySheet::addPageRoutine, sheet.routineData());
}

std::optional<std::string> firstAdapterWithPages(System& system) {
  Registry& registry = system.registry();
  HKEY key = nullptr;
  if (registry.openKey(HKEY_LOCAL_MACHINE, lpx::kNetClassKey, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  std::optional<std::string> found;
  for (DWORD i = 0; !found; ++i) {
    char name[256];
    // Set anew each round, since enumKey takes the buffer size in it and may change it. The loop
    // ends at the first match or when the subkeys run out.
    DWORD chars = sizeof name;
    if (registry.enumKey(key, i, name, &chars) != ERROR_SUCCESS) break;
    if (registry.readString(kClassPath + "\\" + name, kProviderValue)) found = name;
  }
  registry.closeKey(key);
  return found;
}

}  // namespace lpx::shell
