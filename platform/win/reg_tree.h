// The registry's content as a tree, and its text form: the file the machine
// keeps its registry in. The text form is the familiar .reg layout:
//
//   [HKEY_LOCAL_MACHINE\Software\Norbeck\LPXWin]
//   "Directory"="C:\\Program Files\\Norbeck\\LPXWin\\"
//   "Count"=dword:0000000a
//   "Blob"=hex:01,02,ff
//   "Path"=expand:"%SystemRoot%\\system32"
//   "List"=multi:"one","two"
//   "Odd"=hex(1):41,00,42,00        (any type, raw bytes)
//   @="the key's default value"
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/text.h"
#include "platform/win/types.h"

namespace platform::win {

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;

// The names of the root keys, as the file and key paths spell them.
inline constexpr std::string_view kLocalMachineName = "HKEY_LOCAL_MACHINE";
inline constexpr std::string_view kCurrentUserName = "HKEY_CURRENT_USER";
inline constexpr std::string_view kUsersName = "HKEY_USERS";

struct RegValue {
  std::string name;  // "" is the key's default value
  DWORD type = REG_NONE;
  std::vector<BYTE> data;  // as the wide API stores it: strings are UTF-16LE
};

struct RegKey {
  std::string name;
  std::map<std::string, std::unique_ptr<RegKey>, NoCaseLess> subkeys;
  std::vector<RegValue> values;

  RegKey* child(std::string_view name);
  const RegKey* child(std::string_view name) const;
  RegKey& ensureChild(std::string_view name);
  RegValue* value(std::string_view name);
  const RegValue* value(std::string_view name) const;
  void setValue(RegValue v);
  bool removeValue(std::string_view name);
  std::unique_ptr<RegKey> clone() const;
};

class RegFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A key path split into its root and components. "HKLM", "HKCU" and
// "HKEY_CLASSES_ROOT"/"HKCR" (which lies under HKLM\Software\Classes) are
// accepted; empty components (a trailing backslash) are dropped.
struct RegPath {
  std::string root;  // one of the k...Name texts
  std::vector<std::string> parts;
  std::string text() const;
};
std::optional<RegPath> parseRegPath(std::string_view path);

class RegTree {
 public:
  RegTree();
  RegKey& root(std::string_view rootName);  // rootName must be a known root
  const RegKey* find(const RegPath& path) const;
  RegKey* find(const RegPath& path);
  RegKey& ensure(const RegPath& path);
  bool remove(const RegPath& path);  // the key and all below it
  void merge(const RegTree& other);  // other's keys and values win

  std::string render() const;
  std::string render(const RegPath& below) const;
  // Throws RegFormatError ("registry.reg:12: ...").
  static RegTree parse(std::string_view text, const std::string& fileName);

  RegTree(const RegTree& other);
  RegTree& operator=(const RegTree& other);
  RegTree(RegTree&&) = default;
  RegTree& operator=(RegTree&&) = default;

 private:
  std::map<std::string, std::unique_ptr<RegKey>, NoCaseLess> roots_;
};

// Helpers for building values.
RegValue makeStringValue(std::string name, std::string_view utf8, DWORD type = REG_SZ);
RegValue makeDwordValue(std::string name, DWORD v);
std::optional<std::string> valueAsUtf8(const RegValue& v);  // string types only, terminator dropped

}  // namespace platform::win
