// The machine's registry, with the calls of the Windows registry API that the
// tools use. The content lives in one text file of the machine directory
// ("registry.reg", see reg_tree.h). Every change is written to the file at
// once, atomically and under a lock, so several processes of one machine see
// one registry; a change made by another process is picked up at the next call.
// The file is not flushed to the disk on every change: RegFlushKey
// (flushKey), the registry's destruction and the process's normal exit
// flush it (fs.h, FileSync::Deferred).
//
// Names of keys and values are case-blind and keep their spelling. Subkeys
// enumerate in alphabetical order, values in the order they were created.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/errors.h"
#include "platform/win/reg_tree.h"
#include "platform/win/types.h"

namespace platform::win {

class MachineConfig;

inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002});
inline const HKEY HKEY_USERS = reinterpret_cast<HKEY>(std::uintptr_t{0x80000003});

inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD kMaxKeyNameChars = 255;
inline constexpr DWORD kMaxValueNameChars = 16383;

// What RegQueryInfoKey reports. Lengths of names count characters without the
// terminator; the longest data counts bytes as the wide API returns them.
struct RegKeyInfo {
  DWORD subKeys = 0;
  DWORD maxSubKeyLen = 0;
  DWORD values = 0;
  DWORD maxValueNameLen = 0;
  DWORD maxValueLen = 0;
};

class Registry {
 public:
  // The registry kept in `file`. A missing file is an empty registry; a file
  // that cannot be read makes every call fail with ERROR_REGISTRY_CORRUPT and
  // leaves the file as it is (problem() says why, naming the file and line).
  explicit Registry(std::filesystem::path file);
  ~Registry();
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  const std::filesystem::path& file() const { return file_; }
  std::string problem() const;

  // --- The registry API -------------------------------------------------
  // Names are UTF-8. Capacities and lengths count characters of the flavour
  // the call names: the plain calls count bytes of UTF-8 and return string
  // data as UTF-8, the W calls count UTF-16 units and return the stored bytes
  // as they are. A name that does not fit the caller's capacity (terminator
  // included) fails with ERROR_INSUFFICIENT_BUFFER; data that does not fit
  // fails with ERROR_MORE_DATA and reports the size it needs.
  LONG openKey(HKEY parent, std::string_view subKey, REGSAM sam, HKEY* result);
  LONG createKey(HKEY parent, std::string_view subKey, HKEY* result, bool* created = nullptr);
  LONG closeKey(HKEY key);
  LONG queryInfoKey(HKEY key, RegKeyInfo* info);
  LONG enumKey(HKEY key, DWORD index, char* name, DWORD* nameChars);
  LONG enumKeyW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars);
  LONG enumValue(HKEY key, DWORD index, char* name, DWORD* nameChars, DWORD* type, BYTE* data, DWORD* dataBytes);
  LONG enumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars, DWORD* type, BYTE* data,
                  DWORD* dataBytes);
  LONG queryValue(HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* dataBytes);
  LONG queryValueW(HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* dataBytes);
  // setValueW stores the bytes as they are; setValue takes string data as
  // UTF-8 (with or without its terminator) and stores it as UTF-16.
  LONG setValue(HKEY key, std::string_view name, DWORD type, const BYTE* data, DWORD dataBytes);
  LONG setValueW(HKEY key, std::string_view name, DWORD type, const BYTE* data, DWORD dataBytes);
  LONG deleteValue(HKEY key, std::string_view name);
  // Deletes a key without subkeys (ERROR_KEY_HAS_CHILDREN otherwise).
  LONG deleteKey(HKEY parent, std::string_view subKey);
  // Deletes a key and everything below it.
  LONG deleteTree(HKEY parent, std::string_view subKey);
  // RegFlushKey: the changes made so far are on the disk when it returns.
  LONG flushKey(HKEY key);

  // --- Conveniences for the machine's own code and tests --------------------
  // Paths are full key paths ("HKLM\Software\Norbeck\LPXWin").
  std::optional<std::string> readString(std::string_view keyPath, std::string_view name);
  std::optional<DWORD> readDword(std::string_view keyPath, std::string_view name);
  LONG writeValue(std::string_view keyPath, const RegValue& value);
  LONG writeString(std::string_view keyPath, std::string_view name, std::string_view utf8, DWORD type = REG_SZ);
  LONG writeDword(std::string_view keyPath, std::string_view name, DWORD value);
  LONG removeKey(std::string_view keyPath);  // and everything below it
  LONG removeValue(std::string_view keyPath, std::string_view name);
  bool keyExists(std::string_view keyPath);
  // The whole registry, or one key and what lies below it, in the file's text form.
  std::string exportText(std::string_view keyPath = {});
  // Merges a tree into the registry and writes it (the machine tool's import).
  LONG import(const RegTree& tree);

  // --- Fault knobs -------------------------------------------------------
  void failOpen(std::string_view keyPath, DWORD error);
  void failValueRead(std::string_view keyPath, std::string_view valueName, DWORD error);
  // RegQueryInfoKey on a handle to that key fails with that error.
  void failQueryInfo(std::string_view keyPath, DWORD error);
  void clearFaults();
  // Reads the knobs of section [registry.faults]:
  //   open.<n> = <key path> | <error>
  //   read.<n> = <key path> | <value name> | <error>
  void loadFaults(const MachineConfig& config);

  std::size_t openKeyCount() const;

 private:
  struct OpenKey {
    RegPath path;
  };
  struct ValueFault {
    std::string keyPath;  // folded
    std::string value;    // folded
    DWORD error;
  };

  // Brings the in-memory tree up to date with the file; false if corrupt.
  // The file lock is taken for the read unless the caller holds it.
  bool refreshLocked(bool fileLockHeld = false);
  // Runs `change` on a fresh copy of the file's content under the file lock
  // and writes the result; the tree is left as the file is.
  LONG modifyLocked(const std::function<LONG(RegTree&)>& change);
  std::optional<RegPath> resolveLocked(HKEY key, std::string_view subKey, LONG* error) const;
  const RegKey* keyLocked(HKEY key, LONG* error);
  HKEY newHandleLocked(RegPath path);
  std::optional<DWORD> valueFaultLocked(const RegPath& path, std::string_view value) const;
  // The paired calls share one body each: the name goes out through `copy`
  // (as UTF-8 or UTF-16), the data as stored (wide) or in its narrow form.
  using NameCopy = std::function<LONG(const std::string& name)>;
  LONG enumKeyAs(HKEY key, DWORD index, const NameCopy& copy);
  LONG enumValueAs(bool wide, HKEY key, DWORD index, const NameCopy& copy, DWORD* type, BYTE* data,
                   DWORD* dataBytes);
  // queryValue and queryValueW: the stored (wide) data, or its narrow form.
  LONG queryValueAs(bool wide, HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* dataBytes);

  std::filesystem::path file_;
  std::filesystem::path lockFile_;
  mutable std::mutex mutex_;
  RegTree tree_;
  std::string problem_;
  struct Stamp {
    unsigned long long ino = 0, size = 0;
    long long mtimeNs = -1, ctimeNs = -1;
    bool exists = false;
    bool operator==(const Stamp&) const = default;
  };
  std::optional<Stamp> loaded_;
  std::map<std::uintptr_t, OpenKey> open_;
  std::uintptr_t nextToken_ = 0x100;
  std::map<std::string, DWORD> openFaults_;  // folded key path -> error
  std::map<std::string, DWORD> infoFaults_;  // folded key path -> error
  std::vector<ValueFault> valueFaults_;

  static Stamp stampOf(const std::filesystem::path& file);
};

}  // namespace platform::win
