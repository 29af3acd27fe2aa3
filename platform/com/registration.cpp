/*
 * Turns class and type library descriptions into registry keys and removes them again.
 * Registration runs through a Writer that remembers the first refused write, so a long chain of
 * values needs a single check at its end. Nothing is rolled back: values written before a refusal
 * stay. Two further functions find the Windows path of a loaded library from an address inside it,
 * in the form the registration calls take as server path.
 */
#include "platform/com/registration.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>

#include "platform/win/errors.h"

namespace platform::com {

using namespace platform::win;

namespace {

// Checked at the start of both registration and removal, before the registry is touched.
std::atomic<bool> failTypeLibs{false};
std::atomic<bool> failClasses{false};

std::string versionText(WORD major, WORD minor) { return std::to_string(major) + "." + std::to_string(minor); }

// Writes a run of string values; the first refusal stops it.
class Writer {
 public:
  // Holds a reference, so the registry must outlive the writer.
  explicit Writer(Registry& r) : r_(r) {}
  Writer& set(const std::string& key, std::string_view name, std::string_view value) {
    if (ok_ && r_.writeString(key, name, value) != ERROR_SUCCESS) ok_ = false;
    return *this;
  }
  // Creates a key that carries no value, where its mere presence is the mark. The first five
  // characters, "HKCR\", are cut because createKey takes the root separately: "HKCR\CLSID\x"
  // becomes "CLSID\x".
  Writer& key(const std::string& key) {
    HKEY h = nullptr;
    if (ok_ && r_.createKey(HKEY_CLASSES_ROOT, key.substr(5), &h) != ERROR_SUCCESS) ok_ = false;
    if (h) r_.closeKey(h);
    return *this;
  }
  HRESULT result() const { return ok_ ? S_OK : REGDB_E_WRITEREGDB; }

 private:
  Registry& r_;
  bool ok_ = true;
};

// A key that is already gone counts as removed, so unregistering twice succeeds.
LONG removeIfPresent(Registry& r, const std::string& key) {
  LONG e = r.removeKey(key);
  return e == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : e;
}

}  // namespace

void setRegistrationFaults(bool typeLibs, bool classes) {
  failTypeLibs = typeLibs;
  failClasses = classes;
}

HRESULT registerClass(Registry& registry, const ClassRegistration& reg) {
  if (failClasses) return REGDB_E_WRITEREGDB;
  const std::string id = guidToString(reg.clsid);
  const std::string base = "HKCR\\CLSID\\" + id;
  Writer w(registry);
  w.set(base, "", reg.userTypeName)
      .set(base + "\\InprocServer32", "", reg.serverPath)
      .set(base + "\\InprocServer32", "ThreadingModel", reg.threadingModel);
  // The two names point at each other: the class key gives the ProgID, and the ProgID's key gives
  // the class id. unregisterClass relies on the second link to tell whose ProgID it is.
  if (!reg.progId.empty()) {
    w.set(base + "\\ProgID", "", reg.progId)
        .set("HKCR\\" + reg.progId, "", reg.userTypeName)
        .set("HKCR\\" + reg.progId + "\\CLSID", "", id);
  }
  // Path and id share one string: bitmap 5 of C:\A\B.dll is written as "C:\A\B.dll, 5".
  if (reg.toolboxBitmap) w.set(base + "\\ToolboxBitmap32", "", reg.serverPath + ", " + std::to_string(*reg.toolboxBitmap));
  // The optional's presence decides, not its value, so a status of 0 is still written.
  if (reg.miscStatus) w.set(base + "\\MiscStatus", "", "0").set(base + "\\MiscStatus\\1", "", std::to_string(*reg.miscStatus));
  if (reg.typeLib) w.set(base + "\\TypeLib", "", guidToString(*reg.typeLib)).set(base + "\\Version", "", reg.typeLibVersion);
  if (reg.control) w.key(base + "\\Control");
  if (reg.insertable) w.key(base + "\\Insertable");
  return w.result();
}

HRESULT unregisterClass(Registry& registry, const CLSID& clsid, std::string_view progId) {
  if (failClasses) return REGDB_E_WRITEREGDB;
  const std::string id = guidToString(clsid);
  if (removeIfPresent(registry, "HKCR\\CLSID\\" + id) != ERROR_SUCCESS) return REGDB_E_WRITEREGDB;
  if (!progId.empty()) {
    std::string key = "HKCR\\" + std::string(progId);
    // The ProgID's key is removed only while it still names this class. If another class has since
    // registered the same ProgID, its key stays and the call still succeeds.
    auto owner = registry.readString(key + "\\CLSID", "");
    if (owner && equalsNoCase(*owner, id) && removeIfPresent(registry, key) != ERROR_SUCCESS)
      return REGDB_E_WRITEREGDB;
  }
  return S_OK;
}

HRESULT registerTypeLib(Registry& registry, const TypeLibDescription& lib, std::string_view serverPath) {
  if (failTypeLibs) return REGDB_E_WRITEREGDB;
  const std::string libid = guidToString(lib.libid);
  const std::string version = versionText(lib.major, lib.minor);
  const std::string base = "HKCR\\TypeLib\\" + libid + "\\" + version;
  std::string folder(serverPath);
  // C:\A\B.dll gives the folder C:\A; a path without a backslash is kept whole.
  if (auto cut = folder.rfind('\\'); cut != std::string::npos) folder.resize(cut);
  Writer w(registry);
  w.set(base, "", lib.helpString)
      .set(base + "\\0\\win32", "", serverPath)
      .set(base + "\\FLAGS", "", std::to_string(lib.flags))
      .set(base + "\\HELPDIR", "", folder);
  if (!lib.helpFile.empty()) w.set(base, "HelpFile", lib.helpFile);
  for (const auto& itf : lib.interfaces) {
    // Interface keys lie outside the library's own key, so each one records the library id and
    // version that describe it.
    const std::string key = "HKCR\\Interface\\" + guidToString(itf.iid);
    w.set(key, "", itf.name).set(key + "\\TypeLib", "", libid).set(key + "\\TypeLib", "Version", version);
  }
  return w.result();
}

HRESULT unregisterTypeLib(Registry& registry, const TypeLibDescription& lib) {
  if (failTypeLibs) return REGDB_E_WRITEREGDB;
  const std::string libKey = "HKCR\\TypeLib\\" + guidToString(lib.libid);
  // The version must go first, or the check below would still count it among the library's
  // subkeys.
  if (removeIfPresent(registry, libKey + "\\" + versionText(lib.major, lib.minor)) != ERROR_SUCCESS)
    return REGDB_E_WRITEREGDB;
  // The library's key goes when no other version is left in it.
  HKEY h = nullptr;
  if (registry.openKey(HKEY_CLASSES_ROOT, libKey.substr(5), KEY_READ, &h) == ERROR_SUCCESS) {
    RegKeyInfo info;
    // If the query fails, the key is treated as not empty and kept, so other versions are not lost
    // with it.
    bool empty = registry.queryInfoKey(h, &info) == ERROR_SUCCESS && info.subKeys == 0;
    registry.closeKey(h);
    if (empty && removeIfPresent(registry, libKey) != ERROR_SUCCESS) return REGDB_E_WRITEREGDB;
  }
  for (const auto& itf : lib.interfaces)
    if (removeIfPresent(registry, "HKCR\\Interface\\" + guidToString(itf.iid)) != ERROR_SUCCESS)
      return REGDB_E_WRITEREGDB;
  return S_OK;
}

std::string windowsLibraryName(std::string_view name) {
  // The length test leaves a bare "lib.so" alone, since nothing would remain for the name.
  // "libDialix.so" has 12 characters, so the 6 from index 3 are kept.
  if (name.size() > 6 && name.substr(0, 3) == "lib" && name.substr(name.size() - 3) == ".so")
    return std::string(name.substr(3, name.size() - 6)) + ".dll";
  return std::string(name);
}

std::optional<std::string> windowsPathOfModule(System& system, const void* address) {
  Dl_info info{};
  // dladdr gives zero when no loaded library holds the address.
  if (!::dladdr(address, &info) || !info.dli_fname) return std::nullopt;
  std::error_code ec;
  // The loader may report a relative path, so it is made absolute and then freed of "." and ".."
  // before it is mapped.
  std::filesystem::path host = std::filesystem::absolute(info.dli_fname, ec);
  if (ec) return std::nullopt;
  auto windows = system.paths().toWindows(host.lexically_normal());
  if (!windows) return std::nullopt;
  auto cut = windows->rfind('\\');
  if (cut == std::string::npos) return std::nullopt;
  // Only the last component is renamed; the backslash stays with the folder.
  return windows->substr(0, cut + 1) + windowsLibraryName(windows->substr(cut + 1));
}

}  // namespace platform::com
