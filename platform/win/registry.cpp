/*
 * Serves Windows-style registry calls from an in-memory tree that mirrors one text file shared
 * between processes. Reads first compare the file's stamp with the one last loaded and parse again
 * when it differs; changes re-read the file under an exclusive file lock, edit a copy of the tree
 * and replace the file. Open handles are tokens mapped to key paths, not to tree nodes, so they
 * outlive a reload of the tree. Methods ending in Locked expect the caller to hold mutex_, which
 * is not recursive, so a public method must not call another public one that locks while holding
 * it. Error knobs, keyed by case-folded path, can make chosen opens, value reads and info queries
 * fail.
 */
#include "platform/win/registry.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/win/fs.h"
#include "platform/win/machine_config.h"
#include "platform/win/text.h"

namespace fs = std::filesystem;

namespace platform::win {

namespace {

// Size cap handed to the file read, 67,108,864 bytes. When that read yields no text, refreshLocked
// records the reason as the registry's problem.
constexpr std::size_t kMaxRegistryBytes = 64 * 1024 * 1024;

// Predefined handles are fixed numbers that are never entered in open_, so closing one is a no-op
// and a missing key behind one is reported differently from a deleted key.
bool isPredefined(HKEY key) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  return v >= 0x80000000u && v <= 0x80000003u;
}

// Turns a predefined handle into the path it stands for; nullopt sends the caller to the table of
// opened handles. The classes root is not a root of its own but a view of SOFTWARE\Classes below
// the local machine, so both routes reach the same keys.
std::optional<RegPath> predefinedPath(HKEY key) {
  auto v = reinterpret_cast<std::uintptr_t>(key);
  switch (v) {
    case 0x80000000u: return RegPath{std::string(kLocalMachineName), {"SOFTWARE", "Classes"}};
    case 0x80000001u: return RegPath{std::string(kCurrentUserName), {}};
    case 0x80000002u: return RegPath{std::string(kLocalMachineName), {}};
    case 0x80000003u: return RegPath{std::string(kUsersName), {}};
    default: return std::nullopt;
  }
}

// Empty components are dropped, so leading, doubled and trailing backslashes do no harm: "A\\B\"
// gives "A" and "B". An empty text gives no parts, which makes resolveLocked return the handle's
// own key.
std::vector<std::string> splitKeyPath(std::string_view sub) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= sub.size()) {
    std::size_t bs = sub.find('\\', start);
    if (bs == std::string_view::npos) bs = sub.size();
    if (bs > start) parts.emplace_back(sub.substr(start, bs - start));
    start = bs + 1;
  }
  return parts;
}

// Counts UTF-16 units, so a character outside the basic plane counts as two, as the W calls need
// it.
std::size_t utf16Length(std::string_view utf8) { return utf8ToUtf16(utf8).size(); }

// The bytes a value has in the narrow flavour: string data becomes UTF-8.
std::vector<BYTE> narrowData(const RegValue& v) {
  // Non-string types are raw bytes in both flavours and pass through unchanged.
  if (v.type != REG_SZ && v.type != REG_EXPAND_SZ && v.type != REG_MULTI_SZ) return v.data;
  std::u16string units;
  // Pairs the bytes low first: 41 00 42 00 becomes the units 0x0041 0x0042 and then the two bytes
  // "AB". The bound i + 1 leaves out an odd last byte, which has no partner.
  for (std::size_t i = 0; i + 1 < v.data.size(); i += 2)
    units.push_back(static_cast<char16_t>(v.data[i] | (v.data[i + 1] << 8)));
  std::string text = utf16ToUtf8(units);
  return std::vector<BYTE>(text.begin(), text.end());
}

// Follows the Windows convention for the in-out size: capacity on entry, size of the data on
// return. With no buffer it is a pure size query. Ten bytes of data offered a capacity of 4 give
// ERROR_MORE_DATA and a size of 10, with the buffer untouched, so the caller can allocate and ask
// again.
LONG copyData(const std::vector<BYTE>& bytes, DWORD valueType, DWORD* type, BYTE* data, DWORD* dataBytes) {
  if (data && !dataBytes) return ERROR_INVALID_PARAMETER;
  // Set before the size checks, so the type is known even when the data does not fit.
  if (type) *type = valueType;
  if (!dataBytes) return ERROR_SUCCESS;
  DWORD need = static_cast<DWORD>(bytes.size());
  if (!data) {
    *dataBytes = need;
    return ERROR_SUCCESS;
  }
  if (need > *dataBytes) {
    *dataBytes = need;
    return ERROR_MORE_DATA;
  }
  // An empty vector may have a null data pointer, which memcpy must not be given.
  if (need) std::memcpy(data, bytes.data(), need);
  *dataBytes = need;
  return ERROR_SUCCESS;
}

// The capacity on entry includes the terminator, the length on return does not: "Run" needs a
// capacity of 4 and reports 3. On failure neither the buffer nor the count is changed, so the
// needed size has to come from queryInfoKey.
template <typename Char>
LONG copyName(const std::basic_string<Char>& name, Char* out, DWORD* chars) {
  if (!out || !chars) return ERROR_INVALID_PARAMETER;
  if (name.size() + 1 > *chars) return ERROR_INSUFFICIENT_BUFFER;
  std::copy(name.begin(), name.end(), out);
  out[name.size()] = 0;
  *chars = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

// Accepts plain decimal digits with blanks around them: " 5 " gives 5, while "0x5", "-5" and an
// empty text give nullopt.
std::optional<DWORD> parseError(std::string_view text) {
  text = trimBlanks(text);
  if (text.empty()) return std::nullopt;
  DWORD v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<DWORD>(c - '0');
  }
  return v;
}

// Unlike splitKeyPath this keeps empty fields, because loadFaults tells the forms apart by their
// count and an empty value name means the default value: "K | | 5" gives "K", "" and "5". The
// results are views into s, which must outlive them.
std::vector<std::string_view> splitBar(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  while (start <= s.size()) {
    std::size_t bar = s.find('|', start);
    if (bar == std::string_view::npos) bar = s.size();
    out.push_back(trimBlanks(s.substr(start, bar - start)));
    start = bar + 1;
  }
  return out;
}

}  // namespace

// The lock path is built from file_, since the parameter has already been moved from; this relies
// on file_ being declared before lockFile_. The lock is a separate file because the registry file
// itself is replaced on each write.
Registry::Registry(fs::path file) : file_(std::move(file)), lockFile_(file_.string() + ".lock") {}

// modifyLocked writes with a deferred flush, so the last changes are pushed to the disk here.
Registry::~Registry() { flushDeferredWrite(file_); }

// The stamp is how a change by another process is noticed without reading the content. A file that
// cannot be examined gives the default stamp, with exists false, and is treated as missing.
Registry::Stamp Registry::stampOf(const fs::path& file) {
  struct stat st {};
  Stamp s;
  if (::stat(file.c_str(), &st) != 0) return s;
  s.exists = true;
  s.ino = st.st_ino;
  s.size = static_cast<unsigned long long>(st.st_size);
  s.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  s.ctimeNs = static_cast<long long>(st.st_ctim.tv_sec) * 1000000000LL + st.st_ctim.tv_nsec;
  return s;
}

// Reports the outcome of the latest refresh and does not trigger one itself, so it is empty before
// the first call that loads the file.
std::string Registry::problem() const {
  std::lock_guard lock(mutex_);
  return problem_;
}

bool Registry::refreshLocked(bool fileLockHeld) {
  Stamp now = stampOf(file_);
  // An unchanged file keeps its earlier verdict, so a corrupt one is neither parsed nor reported
  // again until it changes.
  if (loaded_ && *loaded_ == now) return problem_.empty();
  if (!now.exists) {
    tree_ = RegTree();
    problem_.clear();
    loaded_ = now;
    return true;
  }
  // Taking a lock here while modifyLocked already holds the exclusive one would make the process
  // compete with itself, hence the flag.
  std::optional<FileLock> lock;
  if (!fileLockHeld) lock.emplace(lockFile_, FileLock::Mode::Shared);
  // Stamped again because the file may have been replaced while waiting for the lock. The stamp is
  // taken before the read: a change that slips in between leaves an older stamp behind, and the
  // next call reloads.
  now = stampOf(file_);
  std::string error;
  auto text = readFileCapped(file_, kMaxRegistryBytes, &error);
  std::string newProblem;
  if (!text) {
    newProblem = error;
  } else {
    try {
      // A parse that throws leaves tree_ with its previous content. Callers must therefore check
      // the result of the refresh before they use the tree.
      tree_ = RegTree::parse(*text, file_.string());
    } catch (const RegFormatError& e) {
      newProblem = e.what();
    }
  }
  if (!newProblem.empty() && newProblem != problem_)
    std::fprintf(stderr, "registry: %s\n", newProblem.c_str());
  problem_ = newProblem;
  loaded_ = now;
  return problem_.empty();
}

// The one route by which changes reach the file. Callers hold mutex_, and the file lock is taken
// after it and kept until return, so the read, the change and the write form one step for other
// processes. A result other than ERROR_SUCCESS from `change` abandons the edit and nothing is
// written.
LONG Registry::modifyLocked(const std::function<LONG(RegTree&)>& change) {
  FileLock lock(lockFile_, FileLock::Mode::Exclusive);
  if (!lock.held()) return ERROR_CANTWRITE;
  // Forces a real read even if the stamp looks unchanged, since two quick writes could leave equal
  // stamps and an edit based on old content would undo another process's change.
  loaded_.reset();
  if (!refreshLocked(true)) return ERROR_REGISTRY_CORRUPT;
  // Working on a copy keeps tree_ equal to the file when the change or the write fails.
  RegTree copy = tree_;
  LONG rc = change(copy);
  if (rc != ERROR_SUCCESS) return rc;
  std::string error;
  if (!writeFileAtomic(file_, copy.render(), &error, FileSync::Deferred)) {
    std::fprintf(stderr, "registry: %s\n", error.c_str());
    return ERROR_CANTWRITE;
  }
  tree_ = std::move(copy);
  // Still under the file lock, so this is the stamp of our own write and the next call need not
  // read it back.
  loaded_ = stampOf(file_);
  return ERROR_SUCCESS;
}

// Joins a handle's path and a subkey text into a full path. It looks at the handle table and not
// at the tree, so it needs no refresh, and success does not mean that the key exists.
std::optional<RegPath> Registry::resolveLocked(HKEY key, std::string_view subKey, LONG* error) const {
  std::optional<RegPath> base = predefinedPath(key);
  if (!base) {
    auto it = open_.find(reinterpret_cast<std::uintptr_t>(key));
    if (it == open_.end()) {
      *error = ERROR_INVALID_HANDLE;
      return std::nullopt;
    }
    base = it->second.path;
  }
  // The length limit applies to each component, not to the whole path.
  for (std::string& part : splitKeyPath(subKey)) {
    if (part.size() > kMaxKeyNameChars) {
      *error = ERROR_INVALID_PARAMETER;
      return std::nullopt;
    }
    base->parts.push_back(std::move(part));
  }
  *error = ERROR_SUCCESS;
  return base;
}

// The returned pointer leads into tree_ and is good only while the caller holds mutex_ and does
// not refresh or modify the tree.
const RegKey* Registry::keyLocked(HKEY key, LONG* error) {
  if (!refreshLocked()) {
    *error = ERROR_REGISTRY_CORRUPT;
    return nullptr;
  }
  auto path = resolveLocked(key, {}, error);
  if (!path) return nullptr;
  const RegKey* k = tree_.find(*path);
  // An opened handle existed once, so its key must have been removed since. If the key is created
  // again under the same path, the handle works again.
  if (!k) *error = isPredefined(key) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  return k;
}

// Tokens run 0x100, 0x104, 0x108 and are not handed out again after a close, so a stale handle
// does not come to name another key.
HKEY Registry::newHandleLocked(RegPath path) {
  std::uintptr_t token = nextToken_;
  nextToken_ += 4;
  open_.emplace(token, OpenKey{std::move(path)});
  return reinterpret_cast<HKEY>(token);
}

// Both sides are case-folded, as the knobs were stored that way. With several entries for one
// value the first one added wins.
std::optional<DWORD> Registry::valueFaultLocked(const RegPath& path, std::string_view value) const {
  std::string k = foldCase(path.text());
  std::string v = foldCase(value);
  for (const ValueFault& f : valueFaults_) {
    if (f.keyPath == k && f.value == v) return f.error;
  }
  return std::nullopt;
}

// The access mask plays no part in the result. A knob is checked before the lookup, so it also
// applies to a key that does not exist.
LONG Registry::openKey(HKEY parent, std::string_view subKey, REGSAM, HKEY* result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  if (!refreshLocked()) return ERROR_REGISTRY_CORRUPT;
  LONG rc;
  auto path = resolveLocked(parent, subKey, &rc);
  if (!path) return rc;
  auto fault = openFaults_.find(foldCase(path->text()));
  if (fault != openFaults_.end()) return static_cast<LONG>(fault->second);
  if (!tree_.find(*path)) return ERROR_FILE_NOT_FOUND;
  *result = newHandleLocked(std::move(*path));
  return ERROR_SUCCESS;
}

LONG Registry::createKey(HKEY parent, std::string_view subKey, HKEY* result, bool* created) {
  if (!result) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  LONG rc;
  auto path = resolveLocked(parent, subKey, &rc);
  if (!path) return rc;
  auto fault = openFaults_.find(foldCase(path->text()));
  if (fault != openFaults_.end()) return static_cast<LONG>(fault->second);
  bool made = false;
  rc = modifyLocked([&](RegTree& t) {
    // Looked up in the fresh copy under the file lock, so `created` is right even when another
    // process makes the same key at that moment; ensure alone would not tell whether it added
    // anything.
    made = t.find(*path) == nullptr;
    if (made) t.ensure(*path);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
  if (rc != ERROR_SUCCESS) return rc;
  if (created) *created = made;
  *result = newHandleLocked(std::move(*path));
  return ERROR_SUCCESS;
}

// Closing a handle twice gives ERROR_INVALID_HANDLE the second time, because its token has left
// the table.
LONG Registry::closeKey(HKEY key) {
  if (isPredefined(key)) return ERROR_SUCCESS;
  std::lock_guard lock(mutex_);
  return open_.erase(reinterpret_cast<std::uintptr_t>(key)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG Registry::queryInfoKey(HKEY key, RegKeyInfo* info) {
  if (!info) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  LONG rc;
  const RegKey* k = keyLocked(key, &rc);
  if (!k) return rc;
  if (!infoFaults_.empty()) {
    // The result can be dereferenced because keyLocked has just resolved the same handle under the
    // same mutex.
    auto fault = infoFaults_.find(foldCase(resolveLocked(key, {}, &rc)->text()));
    if (fault != infoFaults_.end()) return static_cast<LONG>(fault->second);
  }
  RegKeyInfo out;
  out.subKeys = static_cast<DWORD>(k->subkeys.size());
  for (const auto& [n, c] : k->subkeys)
    out.maxSubKeyLen = std::max<DWORD>(out.maxSubKeyLen, static_cast<DWORD>(utf16Length(c->name)));
  out.values = static_cast<DWORD>(k->values.size());
  for (const RegValue& v : k->values) {
    out.maxValueNameLen = std::max<DWORD>(out.maxValueNameLen, static_cast<DWORD>(utf16Length(v.name)));
    out.maxValueLen = std::max<DWORD>(out.maxValueLen, static_cast<DWORD>(v.data.size()));
  }
  *info = out;
  return ERROR_SUCCESS;
}

LONG Registry::enumKey(HKEY key, DWORD index, char* name, DWORD* nameChars) {
  return enumKeyAs(key, index, [&](const std::string& n) { return copyName(n, name, nameChars); });
}

LONG Registry::enumKeyW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars) {
  return enumKeyAs(key, index, [&](const std::string& n) { return copyName(utf8ToUtf16(n), name, nameChars); });
}

// The index is a position in the current sorted order, so adding or deleting subkeys between calls
// shifts what it names. Callers count up from 0 until ERROR_NO_MORE_ITEMS.
LONG Registry::enumKeyAs(HKEY key, DWORD index, const NameCopy& copy) {
  std::lock_guard lock(mutex_);
  LONG rc;
  const RegKey* k = keyLocked(key, &rc);
  if (!k) return rc;
  if (index >= k->subkeys.size()) return ERROR_NO_MORE_ITEMS;
  auto it = std::next(k->subkeys.begin(), index);
  return copy(it->second->name);
}

LONG Registry::enumValue(HKEY key, DWORD index, char* name, DWORD* nameChars, DWORD* type, BYTE* data,
                         DWORD* dataBytes) {
  return enumValueAs(
      false, key, index, [&](const std::string& n) { return copyName(n, name, nameChars); }, type, data, dataBytes);
}

LONG Registry::enumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars, DWORD* type, BYTE* data,
                          DWORD* dataBytes) {
  return enumValueAs(
      true, key, index, [&](const std::string& n) { return copyName(utf8ToUtf16(n), name, nameChars); }, type, data,
      dataBytes);
}

LONG Registry::enumValueAs(bool wide, HKEY key, DWORD index, const NameCopy& copy, DWORD* type, BYTE* data,
                           DWORD* dataBytes) {
  std::lock_guard lock(mutex_);
  LONG rc;
  const RegKey* k = keyLocked(key, &rc);
  if (!k) return rc;
  if (index >= k->values.size()) return ERROR_NO_MORE_ITEMS;
  const RegValue& v = k->values[index];
  // The name goes out before the data is looked at. When the data then does not fit, the name
  // count already holds the length, and the caller must set it back to the capacity before a
  // retry.
  rc = copy(v.name);
  if (rc != ERROR_SUCCESS) return rc;
  LONG pathRc;
  if (auto fault = valueFaultLocked(*resolveLocked(key, {}, &pathRc), v.name)) return static_cast<LONG>(*fault);
  if (wide) return copyData(v.data, v.type, type, data, dataBytes);
  return copyData(narrowData(v), v.type, type, data, dataBytes);
}

LONG Registry::queryValue(HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* dataBytes) {
  return queryValueAs(false, key, name, type, data, dataBytes);
}

LONG Registry::queryValueW(HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* dataBytes) {
  return queryValueAs(true, key, name, type, data, dataBytes);
}

// The knob is checked before the value is looked up, so a missing value can be made to fail with a
// chosen error instead of ERROR_FILE_NOT_FOUND.
LONG Registry::queryValueAs(bool wide, HKEY key, std::string_view name, DWORD* type, BYTE* data, DWORD* dataBytes) {
  std::lock_guard lock(mutex_);
  LONG rc;
  const RegKey* k = keyLocked(key, &rc);
  if (!k) return rc;
  LONG pathRc;
  if (auto fault = valueFaultLocked(*resolveLocked(key, {}, &pathRc), name)) return static_cast<LONG>(*fault);
  const RegValue* v = k->value(name);
  if (!v) return ERROR_FILE_NOT_FOUND;
  if (wide) return copyData(v->data, v->type, type, data, dataBytes);
  return copyData(narrowData(*v), v->type, type, data, dataBytes);
}

LONG Registry::setValueW(HKEY key, std::string_view name, DWORD type, const BYTE* data, DWORD dataBytes) {
  if (!data && dataBytes) return ERROR_INVALID_PARAMETER;
  if (name.size() > kMaxValueNameChars) return ERROR_INVALID_PARAMETER;
  std::lock_guard lock(mutex_);
  LONG rc;
  auto path = resolveLocked(key, {}, &rc);
  if (!path) return rc;
  RegValue v;
  v.name = std::string(name);
  v.type = type;
  if (dataBytes) v.data.assign(data, data + dataBytes);
  return modifyLocked([&](RegTree& t) {
    // Looked up again in the copy, because the key may have gone since the handle was opened.
    // Setting a value does not bring a deleted key back.
    RegKey* k = t.find(*path);
    if (!k) return static_cast<LONG>(isPredefined(key) ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED);
    k->setValue(v);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

// Takes no lock itself, as setValueW does so and a second lock on mutex_ would hang.
LONG Registry::setValue(HKEY key, std::string_view name, DWORD type, const BYTE* data, DWORD dataBytes) {
  if (!data && dataBytes) return ERROR_INVALID_PARAMETER;
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    std::string_view text(reinterpret_cast<const char*>(data), dataBytes);
    std::u16string units = utf8ToUtf16(text);
    std::vector<BYTE> wide;
    for (char16_t c : units) {
      // Low byte first, the order narrowData reads back: the unit 0x20AC is stored as AC 20.
      wide.push_back(static_cast<BYTE>(c & 0xFF));
      wide.push_back(static_cast<BYTE>(c >> 8));
    }
    return setValueW(key, name, type, wide.data(), static_cast<DWORD>(wide.size()));
  }
  return setValueW(key, name, type, data, dataBytes);
}

LONG Registry::deleteValue(HKEY key, std::string_view name) {
  std::lock_guard lock(mutex_);
  LONG rc;
  auto path = resolveLocked(key, {}, &rc);
  if (!path) return rc;
  return modifyLocked([&](RegTree& t) {
    RegKey* k = t.find(*path);
    if (!k) return static_cast<LONG>(ERROR_KEY_DELETED);
    // A missing value returns an error, so the file is not rewritten for it.
    return static_cast<LONG>(k->removeValue(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  });
}

LONG Registry::deleteKey(HKEY parent, std::string_view subKey) {
  std::lock_guard lock(mutex_);
  LONG rc;
  auto path = resolveLocked(parent, subKey, &rc);
  if (!path) return rc;
  // No parts means a root key, which cannot be deleted. An empty subKey names the handle's own
  // key.
  if (path->parts.empty()) return ERROR_ACCESS_DENIED;
  return modifyLocked([&](RegTree& t) {
    RegKey* k = t.find(*path);
    if (!k) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    // Checked inside the change, where the file lock keeps another process from adding a subkey
    // between the test and the removal.
    if (!k->subkeys.empty()) return static_cast<LONG>(ERROR_ACCESS_DENIED);
    t.remove(*path);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LONG Registry::deleteTree(HKEY parent, std::string_view subKey) {
  std::lock_guard lock(mutex_);
  LONG rc;
  auto path = resolveLocked(parent, subKey, &rc);
  if (!path) return rc;
  if (path->parts.empty()) return ERROR_ACCESS_DENIED;
  return modifyLocked([&](RegTree& t) {
    return static_cast<LONG>(t.remove(*path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  });
}

// The handle is merely validated; the flush covers the whole file. The inner scope releases mutex_
// first, so other threads are not held up by the disk.
LONG Registry::flushKey(HKEY key) {
  {
    std::lock_guard lock(mutex_);
    LONG rc;
    if (!resolveLocked(key, {}, &rc)) return rc;
  }
  flushDeferredWrite(file_);
  return ERROR_SUCCESS;
}

// A malformed path, an unreadable registry, a missing key or value and a value that is not a
// string all give nullopt. The knobs are not consulted here.
std::optional<std::string> Registry::readString(std::string_view keyPath, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto path = parseRegPath(keyPath);
  if (!path || !refreshLocked()) return std::nullopt;
  const RegKey* k = tree_.find(*path);
  if (!k) return std::nullopt;
  const RegValue* v = k->value(name);
  if (!v) return std::nullopt;
  return valueAsUtf8(*v);
}

std::optional<DWORD> Registry::readDword(std::string_view keyPath, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto path = parseRegPath(keyPath);
  if (!path || !refreshLocked()) return std::nullopt;
  const RegKey* k = tree_.find(*path);
  if (!k) return std::nullopt;
  const RegValue* v = k->value(name);
  if (!v || v->type != REG_DWORD || v->data.size() != 4) return std::nullopt;
  // Stored low byte first: 0a 00 00 00 reads as 10. The top byte is cast before the shift because
  // its high bit would otherwise land in the sign bit of an int.
  return v->data[0] | (v->data[1] << 8) | (v->data[2] << 16) | (static_cast<DWORD>(v->data[3]) << 24);
}

// Creates the key if it is missing, unlike setValueW. A bare root is refused, so values can be
// placed only below one.
LONG Registry::writeValue(std::string_view keyPath, const RegValue& value) {
  std::lock_guard lock(mutex_);
  auto path = parseRegPath(keyPath);
  if (!path || path->parts.empty()) return ERROR_BADKEY;
  return modifyLocked([&](RegTree& t) {
    t.ensure(*path).setValue(value);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

LONG Registry::writeString(std::string_view keyPath, std::string_view name, std::string_view utf8, DWORD type) {
  return writeValue(keyPath, makeStringValue(std::string(name), utf8, type));
}

LONG Registry::writeDword(std::string_view keyPath, std::string_view name, DWORD value) {
  return writeValue(keyPath, makeDwordValue(std::string(name), value));
}

LONG Registry::removeKey(std::string_view keyPath) {
  std::lock_guard lock(mutex_);
  auto path = parseRegPath(keyPath);
  if (!path || path->parts.empty()) return ERROR_BADKEY;
  return modifyLocked([&](RegTree& t) {
    return static_cast<LONG>(t.remove(*path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  });
}

// Unlike removeKey this accepts a bare root, since the root itself stays. A missing key and a
// missing value give the same error.
LONG Registry::removeValue(std::string_view keyPath, std::string_view name) {
  std::lock_guard lock(mutex_);
  auto path = parseRegPath(keyPath);
  if (!path) return ERROR_BADKEY;
  return modifyLocked([&](RegTree& t) {
    RegKey* k = t.find(*path);
    if (!k || !k->removeValue(name)) return static_cast<LONG>(ERROR_FILE_NOT_FOUND);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

// False can also mean that the path is malformed or the registry cannot be read.
bool Registry::keyExists(std::string_view keyPath) {
  std::lock_guard lock(mutex_);
  auto path = parseRegPath(keyPath);
  return path && refreshLocked() && tree_.find(*path) != nullptr;
}

std::string Registry::exportText(std::string_view keyPath) {
  std::lock_guard lock(mutex_);
  if (!refreshLocked()) return {};
  if (keyPath.empty()) return tree_.render();
  auto path = parseRegPath(keyPath);
  return path ? tree_.render(*path) : std::string();
}

// The merge is one change and one write, so other processes see either none of the import or the
// whole of it.
LONG Registry::import(const RegTree& tree) {
  std::lock_guard lock(mutex_);
  return modifyLocked([&](RegTree& t) {
    t.merge(tree);
    return static_cast<LONG>(ERROR_SUCCESS);
  });
}

// Affects openKey and createKey. A path that does not parse is ignored, and a second call for the
// same key replaces the error.
void Registry::failOpen(std::string_view keyPath, DWORD error) {
  std::lock_guard lock(mutex_);
  auto path = parseRegPath(keyPath);
  if (path) openFaults_[foldCase(path->text())] = error;
}

void Registry::failValueRead(std::string_view keyPath, std::string_view valueName, DWORD error) {
  std::lock_guard lock(mutex_);
  auto path = parseRegPath(keyPath);
  if (path) valueFaults_.push_back({foldCase(path->text()), foldCase(valueName), error});
}

void Registry::failQueryInfo(std::string_view keyPath, DWORD error) {
  std::lock_guard lock(mutex_);
  auto path = parseRegPath(keyPath);
  if (path) infoFaults_[foldCase(path->text())] = error;
}

void Registry::clearFaults() {
  std::lock_guard lock(mutex_);
  openFaults_.clear();
  infoFaults_.clear();
  valueFaults_.clear();
}

void Registry::loadFaults(const MachineConfig& config) {
  constexpr std::string_view kSection = "registry.faults";
  for (const std::string& key : config.keys(kSection)) {
    std::string value = config.text(kSection, key);
    auto fields = splitBar(value);
    // The length test demands at least one character after the dot; what follows merely keeps the
    // entries distinct and is not interpreted.
    bool isOpen = key.size() > 5 && equalsNoCase(std::string_view(key).substr(0, 5), "open.");
    bool isRead = key.size() > 5 && equalsNoCase(std::string_view(key).substr(0, 5), "read.");
    if (isOpen && fields.size() == 2) {
      auto path = parseRegPath(fields[0]);
      auto err = parseError(fields[1]);
      if (!path) config.fail(kSection, key, "'" + std::string(fields[0]) + "' is not a key path");
      if (!err) config.fail(kSection, key, "'" + std::string(fields[1]) + "' is not an error number");
      // Dereferencing err relies on config.fail not returning for a bad entry.
      failOpen(fields[0], *err);
    } else if (isRead && fields.size() == 3) {
      auto path = parseRegPath(fields[0]);
      auto err = parseError(fields[2]);
      if (!path) config.fail(kSection, key, "'" + std::string(fields[0]) + "' is not a key path");
      if (!err) config.fail(kSection, key, "'" + std::string(fields[2]) + "' is not an error number");
      failValueRead(fields[0], fields[1], *err);
    } else {
      config.fail(kSection, key,
                  "expected open.<n> = <key> | <error> or read.<n> = <key> | <value> | <error>");
    }
  }
}

// Counts handles opened and not yet closed, including those whose key has been deleted; predefined
// handles do not count.
std::size_t Registry::openKeyCount() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

}  // namespace platform::win
