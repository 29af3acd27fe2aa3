/*
 * Simulates kernel-driver services with data kept in three places: configuration in the registry,
 * run state in small text files, and open handles in a map of the manager object. A call on a
 * service turns its handle into a copied Handle, checks the right and that the registry key still
 * exists, and then works on the state file under StateLock. Pending states have no timer:
 * queryServiceStatus moves them on. Deleting a service that is not stopped only sets a flag, and
 * saveAndSettle finishes the removal once the state becomes stopped.
 */
#include "platform/win/services.h"

#include <charconv>
#include <cstdio>

#include "platform/win/fs.h"
#include "platform/win/system.h"
#include "platform/win/text.h"

namespace fs = std::filesystem;

namespace platform::win {

// The run state of one service, as its state file keeps it.
struct ServiceRunState {
  // A missing state file yields this default, so a service that was never started counts as
  // stopped.
  DWORD state = SERVICE_STOPPED;
  // Written by startService and kept after a stop; kernelDriverRunning therefore compares it only
  // when the state is running.
  std::string module;
  long polls = 0;  // queries left in a pending state; -1 for ever
};

namespace {

using RunState = ServiceRunState;

// Caps the reads of driver images and of state files alike.
constexpr std::size_t kMaxImageBytes = 4096;
constexpr std::size_t kMaxServiceName = 256;

// Accepts 1 to 256 bytes. Separators are refused because the name becomes one component of a
// registry key in keyOf; bytes from 0x80 up pass and are escaped by stateFile.
bool validServiceName(std::string_view name) {
  if (name.empty() || name.size() > kMaxServiceName) return false;
  for (char c : name) {
    if (c == '/' || c == '\\' || c == '\0' || static_cast<unsigned char>(c) < 0x20) return false;
  }
  return true;
}

std::string keyOf(std::string_view name) { return std::string(kServicesKey) + "\\" + std::string(name); }

fs::path stateFolder(const fs::path& machineDir) { return machineDir / kStateFolder / "services"; }

// Service names are case-blind; their state files use the folded name with
// anything but safe characters escaped.
fs::path stateFile(const fs::path& machineDir, std::string_view name) {
  // The percent sign is escaped too, so two different folded names cannot end up with the same
  // file. "my drv" becomes "my%20drv.status".
  std::string file;
  for (unsigned char c : foldCase(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') {
      file += static_cast<char>(c);
    } else {
      // Room for the percent sign, two hex digits and the terminating null; c is unsigned, so it
      // cannot need a third digit.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02x", c);
      file += buf;
    }
  }
  return stateFolder(machineDir) / (file + ".status");
}

// The whole text must be a decimal number: "12" gives 12, while "12x", " 12" and an empty text
// give nullopt.
std::optional<long> parseLong(std::string_view text) {
  long v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
  return v;
}

// Reads "key=value" lines in any order. Lines without "=", unknown keys and malformed numbers are
// skipped and leave the defaults, so a damaged file reads as stopped rather than as an error.
RunState parseRunState(std::string_view text) {
  RunState rs;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // Steps past the line break. For a last line without one, this lands beyond the end of the
    // text and ends the loop.
    start = end + 1;
    std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "state") {
      // Only 1 to 4, stopped to running, are taken; the range relies on the numeric order of the
      // SERVICE_ state constants.
      if (auto v = parseLong(value); v && *v >= SERVICE_STOPPED && *v <= SERVICE_RUNNING) rs.state = *v;
    } else if (key == "module") {
      rs.module = std::string(value);
    } else if (key == "polls") {
      if (auto v = parseLong(value)) rs.polls = *v;
    }
  }
  return rs;
}

RunState loadRunState(const fs::path& machineDir, std::string_view name) {
  auto text = readFileCapped(stateFile(machineDir, name), kMaxImageBytes);
  return text ? parseRunState(*text) : RunState{};
}

// Callers hold an exclusive StateLock, so the load before and this write form one step. A failure
// to create the folder is not reported by itself; the result is that of the write.
bool saveRunState(const fs::path& machineDir, std::string_view name, const RunState& rs) {
  std::error_code ec;
  fs::create_directories(stateFolder(machineDir), ec);
  std::string text = "state=" + std::to_string(rs.state) + "\nmodule=" + rs.module +
                     "\npolls=" + std::to_string(rs.polls) + "\n";
  return writeFileAtomic(stateFile(machineDir, name), text, nullptr, FileSync::Deferred);
}

void removeRunState(const fs::path& machineDir, std::string_view name) {
  std::error_code ec;
  fs::remove(stateFile(machineDir, name), ec);
}

// Every change of a run state happens under this lock.
class StateLock {
 public:
  // The lock lasts as long as this object, so the scope it is declared in decides what is covered.
  explicit StateLock(const fs::path& machineDir, FileLock::Mode mode = FileLock::Mode::Exclusive)
      : lock_(prepare(machineDir), mode) {}

 private:
  // Runs in the initializer of lock_, so that the folder exists before the lock file in it is
  // opened. The name "services.lock" lacks the ".status" extension, which keeps it out of the scan
  // in kernelDriverRunning.
  static fs::path prepare(const fs::path& machineDir) {
    std::error_code ec;
    fs::create_directories(stateFolder(machineDir), ec);
    return stateFolder(machineDir) / "services.lock";
  }
  FileLock lock_;
};

// A knob of [service.<name>]: what start, stop or create does.
struct Knob {
  // A knob that is not configured stays Normal, and the call proceeds without interference.
  enum class Kind { Normal, Pending, Fail } kind = Kind::Normal;
  long count = -1;  // Pending: queries, -1 for ever; Fail: the error
};

// Splits the value at its first space: "pending 3" gives the word "pending" and the rest "3",
// hence Pending with count 3. A missing entry gives Normal. Anything unreadable is reported on
// stderr and gives nullopt, which callers turn into ERROR_INVALID_DATA instead of running with a
// mistyped knob.
std::optional<Knob> readKnob(const System& system, std::string_view name, std::string_view what,
                             std::string_view normalWord) {
  std::string section = "service." + std::string(name);
  auto value = system.config().value(section, what);
  if (!value) return Knob{};
  std::string_view v = trimBlanks(*value);
  std::string_view word = v.substr(0, v.find(' '));
  std::string_view rest = word.size() < v.size() ? trimBlanks(v.substr(word.size())) : std::string_view{};
  Knob k;
  if (equalsNoCase(word, normalWord) && rest.empty()) return k;
  if (equalsNoCase(word, "pending")) {
    k.kind = Knob::Kind::Pending;
    if (rest.empty()) return k;
    // Zero is allowed and means no pending phase at all; the callers test for count != 0.
    if (auto n = parseLong(rest); n && *n >= 0) {
      k.count = *n;
      return k;
    }
  } else if (equalsNoCase(word, "fail")) {
    k.kind = Knob::Kind::Fail;
    // The error number must be positive, so "fail" alone or "fail 0" falls through to the message
    // below.
    if (auto n = parseLong(rest); n && *n > 0) {
      k.count = *n;
      return k;
    }
  }
  std::fprintf(stderr, "services: %s: [%s] %.*s = '%s' is not a knob\n", system.config().where(section, what).c_str(),
               section.c_str(), static_cast<int>(what.size()), what.data(), value->c_str());
  return std::nullopt;
}

// Lets a failure be a single return statement; the second argument fixes the return type, as in
// SC_HANDLE{} for a null handle.
template <typename T>
T fail(DWORD error, T result) {
  setLastError(error);
  return result;
}

// The host file of a service's ImagePath: "C:\...", "\??\C:\...",
// "\SystemRoot\..." or a path relative to the Windows folder.
std::optional<fs::path> imageHostPath(const System& system, std::string image) {
  if (image.rfind("\\??\\", 0) == 0) image.erase(0, 4);
  std::string windows = system.environmentVariable("SystemRoot").value_or("C:\\Windows");
  // The prefix is 12 characters long and something must follow it. "\SystemRoot\system32\a.sys"
  // becomes "C:\Windows\system32\a.sys" when the variable SystemRoot is not set.
  if (image.size() > 12 && equalsNoCase(std::string_view(image).substr(0, 12), "\\SystemRoot\\")) {
    image = windows + "\\" + image.substr(12);
  } else if (!(image.size() > 2 && image[1] == ':')) {
    // No drive letter means relative to the Windows folder: "system32\a.sys" gives the same path
    // as the example above.
    image = windows + "\\" + image;
  }
  return system.paths().toHost(image);
}

}  // namespace

// Looks at the first line only, with or without a carriage return. The module name must have 1 to
// 64 characters from a-z, 0-9 and underscore, so "sim-driver: Board" is refused for its capital
// letter.
std::optional<std::string> driverModuleOfImage(std::string_view text) {
  std::string_view line = text.substr(0, text.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view tag = kDriverImageTag;
  if (line.size() <= tag.size() || line.substr(0, tag.size()) != tag) return std::nullopt;
  std::string_view module = trimBlanks(line.substr(tag.size()));
  if (module.empty() || module.size() > 64) return std::nullopt;
  for (char c : module) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
  }
  return std::string(module);
}

// Searches by module and not by service name, because a device knows only its module. Pending
// states do not count as running.
bool kernelDriverRunning(const fs::path& machineDir, std::string_view module) {
  std::error_code ec;
  fs::path folder = stateFolder(machineDir);
  // Tested before the lock is taken, since constructing StateLock would create the folder on a
  // machine that has no services yet.
  if (!fs::is_directory(folder, ec)) return false;
  StateLock lock(machineDir, FileLock::Mode::Shared);
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    if (entry.path().extension() != ".status") continue;
    auto text = readFileCapped(entry.path(), kMaxImageBytes);
    if (!text) continue;
    RunState rs = parseRunState(*text);
    if (rs.state == SERVICE_RUNNING && rs.module == module) return true;
  }
  return false;
}

ServiceManager::ServiceManager(System& system) : system_(system) {}
ServiceManager::~ServiceManager() = default;

// Stores the handle and clears the last error, so callers that end with it need not do so. Tokens
// are plain numbers and not pointers; they rise by 4 and are not reused, so a closed handle does
// not come to mean another service.
SC_HANDLE ServiceManager::newHandle(Handle handle) {
  std::lock_guard lock(mutex_);
  std::uintptr_t token = nextToken_;
  nextToken_ += 4;
  handles_.emplace(token, std::move(handle));
  setLastError(ERROR_SUCCESS);
  return reinterpret_cast<SC_HANDLE>(token);
}

// Returns a copy, so the caller can go on without mutex_ even if another thread closes the handle
// meanwhile. A service handle given where a manager is wanted counts as invalid, and the reverse
// too.
std::optional<ServiceManager::Handle> ServiceManager::lookup(SC_HANDLE handle, bool wantManager) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(reinterpret_cast<std::uintptr_t>(handle));
  if (it == handles_.end() || it->second.manager != wantManager) {
    setLastError(ERROR_INVALID_HANDLE);
    return std::nullopt;
  }
  return it->second;
}

std::size_t ServiceManager::openHandleCount() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

SC_HANDLE ServiceManager::openManager(DWORD access) {
  // Generic rights are translated here because later checks test specific bits: a manager opened
  // with GENERIC_READ alone is denied in createService, one opened with GENERIC_WRITE is not.
  if (access & GENERIC_READ) access |= SC_MANAGER_CONNECT | SC_MANAGER_ENUMERATE_SERVICE;
  if (access & GENERIC_WRITE) access |= SC_MANAGER_CREATE_SERVICE;
  if (!system_.registry().problem().empty()) return fail(ERROR_REGISTRY_CORRUPT, SC_HANDLE{});
  return newHandle({true, {}, access});
}

SC_HANDLE ServiceManager::createService(SC_HANDLE manager, std::string_view name, std::string_view displayName,
                                        DWORD access, DWORD serviceType, DWORD startType, DWORD errorControl,
                                        std::string_view binaryPath) {
  auto m = lookup(manager, true);
  if (!m) return nullptr;
  if (!(m->access & SC_MANAGER_CREATE_SERVICE)) return fail(ERROR_ACCESS_DENIED, SC_HANDLE{});
  if (!validServiceName(name)) return fail(ERROR_INVALID_NAME, SC_HANDLE{});
  // Start types run from 0 to 4 and error controls from 0 to 3.
  if (serviceType != SERVICE_KERNEL_DRIVER || startType > 4 || errorControl > 3 || binaryPath.empty())
    return fail(ERROR_INVALID_PARAMETER, SC_HANDLE{});
  auto knob = readKnob(system_, name, "create", "succeed");
  if (!knob) return fail(ERROR_INVALID_DATA, SC_HANDLE{});
  if (knob->kind == Knob::Kind::Fail) return fail(static_cast<DWORD>(knob->count), SC_HANDLE{});
  Registry& reg = system_.registry();
  std::string key = keyOf(name);
  if (reg.keyExists(key)) {
    // The key stays while a deleted service has not yet stopped, so an existing key has two
    // possible meanings, told apart by the error.
    bool marked = reg.readDword(key, "DeleteFlag").value_or(0) != 0;
    return fail(marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS, SC_HANDLE{});
  }
  // The first failing write skips the rest, and the key is then removed, so that a half-written
  // service does not block the next attempt with ERROR_SERVICE_EXISTS.
  LONG rc = reg.writeDword(key, "Type", serviceType);
  if (rc == ERROR_SUCCESS) rc = reg.writeDword(key, "Start", startType);
  if (rc == ERROR_SUCCESS) rc = reg.writeDword(key, "ErrorControl", errorControl);
  if (rc == ERROR_SUCCESS) rc = reg.writeString(key, "ImagePath", binaryPath, REG_EXPAND_SZ);
  if (rc == ERROR_SUCCESS) rc = reg.writeString(key, "DisplayName", displayName.empty() ? name : displayName);
  if (rc != ERROR_SUCCESS) {
    reg.removeKey(key);
    return fail(static_cast<DWORD>(rc), SC_HANDLE{});
  }
  StateLock lock(system_.machineDir());
  // A state file left under this name would make the new service appear to be running already.
  removeRunState(system_.machineDir(), name);
  return newHandle({false, std::string(name), access});
}

SC_HANDLE ServiceManager::openService(SC_HANDLE manager, std::string_view name, DWORD access) {
  if (!lookup(manager, true)) return nullptr;
  if (!validServiceName(name)) return fail(ERROR_INVALID_NAME, SC_HANDLE{});
  if (!system_.registry().problem().empty()) return fail(ERROR_REGISTRY_CORRUPT, SC_HANDLE{});
  if (!system_.registry().keyExists(keyOf(name))) return fail(ERROR_SERVICE_DOES_NOT_EXIST, SC_HANDLE{});
  return newHandle({false, std::string(name), access});
}

// Takes manager and service handles alike. Closing touches only the map; the service keeps its run
// state.
BOOL ServiceManager::closeServiceHandle(SC_HANDLE handle) {
  std::lock_guard lock(mutex_);
  if (handles_.erase(reinterpret_cast<std::uintptr_t>(handle)) == 0) return fail(ERROR_INVALID_HANDLE, FALSE);
  setLastError(ERROR_SUCCESS);
  return TRUE;
}

// Checks the handle, then the right, then the registry key. The key is looked up anew each time
// because the service may have been deleted through another handle or by another process.
std::optional<ServiceManager::Handle> ServiceManager::serviceWith(SC_HANDLE service, DWORD right) {
  auto s = lookup(service, false);
  if (!s) return std::nullopt;
  // All requested bits must be present, not just one of them.
  if ((s->access & right) != right) return fail(ERROR_ACCESS_DENIED, std::optional<Handle>{});
  if (!system_.registry().keyExists(keyOf(s->name))) return fail(ERROR_SERVICE_DOES_NOT_EXIST, std::optional<Handle>{});
  return s;
}

bool ServiceManager::markedForDelete(const Handle& s) {
  return system_.registry().readDword(keyOf(s.name), "DeleteFlag").value_or(0) != 0;
}

// The caller must hold the exclusive StateLock, as queryServiceStatus and controlService do.
// startService does not need this, since it never stores a stopped state.
void ServiceManager::saveAndSettle(const Handle& s, const ServiceRunState& rs) {
  saveRunState(system_.machineDir(), s.name, rs);
  // A service marked for deletion goes once it has stopped.
  if (rs.state == SERVICE_STOPPED && markedForDelete(s)) {
    system_.registry().removeKey(keyOf(s.name));
    removeRunState(system_.machineDir(), s.name);
  }
}

// Checks in a fixed order: deletion mark, run state, knob, image, driver module. A "fail" knob
// therefore takes effect even when the image file is missing.
BOOL ServiceManager::startService(SC_HANDLE service) {
  auto s = serviceWith(service, SERVICE_START);
  if (!s) return FALSE;
  Registry& reg = system_.registry();
  std::string key = keyOf(s->name);
  if (markedForDelete(*s)) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  {
    // An early test in its own scope, so that the lock is released again before the driver is
    // loaded.
    StateLock lock(system_.machineDir());
    if (loadRunState(system_.machineDir(), s->name).state != SERVICE_STOPPED)
      return fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  }
  auto knob = readKnob(system_, s->name, "start", "running");
  if (!knob) return fail(ERROR_INVALID_DATA, FALSE);
  if (knob->kind == Knob::Kind::Fail) return fail(static_cast<DWORD>(knob->count), FALSE);

  auto image = reg.readString(key, "ImagePath");
  if (!image) return fail(ERROR_PATH_NOT_FOUND, FALSE);
  auto host = imageHostPath(system_, *image);
  if (!host) return fail(ERROR_PATH_NOT_FOUND, FALSE);
  std::error_code ec;
  if (!fs::is_regular_file(*host, ec)) return fail(ERROR_FILE_NOT_FOUND, FALSE);
  auto text = readFileCapped(*host, kMaxImageBytes);
  auto module = text ? driverModuleOfImage(*text) : std::nullopt;
  if (!module) return fail(ERROR_BAD_EXE_FORMAT, FALSE);
  // The driver's entry may use the state folder: no lock is held while it runs.
  std::string error;
  if (!system_.loadDriver(*module, &error)) {
    std::fprintf(stderr, "services: %s: %s\n", s->name.c_str(), error.c_str());
    return fail(ERROR_GEN_FAILURE, FALSE);
  }
  // The state is read again because another thread or process may have started the service while
  // no lock was held.
  StateLock lock(system_.machineDir());
  RunState rs = loadRunState(system_.machineDir(), s->name);
  if (rs.state != SERVICE_STOPPED) return fail(ERROR_SERVICE_ALREADY_RUNNING, FALSE);
  rs.module = *module;
  // A count of -1 also passes this test and stays pending for ever; "pending 0" goes straight to
  // running.
  if (knob->kind == Knob::Kind::Pending && knob->count != 0) {
    rs.state = SERVICE_START_PENDING;
    rs.polls = knob->count;
  } else {
    rs.state = SERVICE_RUNNING;
    rs.polls = 0;
  }
  if (!saveRunState(system_.machineDir(), s->name, rs)) return fail(ERROR_CANTWRITE, FALSE);
  setLastError(ERROR_SUCCESS);
  return TRUE;
}

// Querying is what drives a pending service. With "pending 2" the first two queries report pending
// while polls goes 2, 1, 0, and the third reports the final state.
BOOL ServiceManager::queryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status) {
  if (!status) return fail(ERROR_INVALID_PARAMETER, FALSE);
  auto s = serviceWith(service, SERVICE_QUERY_STATUS);
  if (!s) return FALSE;
  // Read before the state settles, because saveAndSettle may remove the key. The query that
  // completes the stop of a marked service still succeeds and reports stopped; the next one finds
  // no service.
  DWORD type = system_.registry().readDword(keyOf(s->name), "Type").value_or(SERVICE_KERNEL_DRIVER);
  StateLock lock(system_.machineDir());
  RunState rs = loadRunState(system_.machineDir(), s->name);
  if (rs.state == SERVICE_START_PENDING || rs.state == SERVICE_STOP_PENDING) {
    // A negative count matches neither branch, which is how a service stays pending for ever.
    if (rs.polls > 0) {
      --rs.polls;
    } else if (rs.polls == 0) {
      rs.state = rs.state == SERVICE_START_PENDING ? SERVICE_RUNNING : SERVICE_STOPPED;
    }
    saveAndSettle(*s, rs);
  }
  *status = SERVICE_STATUS{};
  status->dwServiceType = type;
  status->dwCurrentState = rs.state;
  // Matches controlService, which refuses a stop in the pending states.
  status->dwControlsAccepted = rs.state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
  setLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ServiceManager::controlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status) {
  if (!status) return fail(ERROR_INVALID_PARAMETER, FALSE);
  // Interrogation is an ordinary query: it needs SERVICE_QUERY_STATUS rather than SERVICE_STOP,
  // and it uses up a pending poll as well.
  if (control == SERVICE_CONTROL_INTERROGATE) return queryServiceStatus(service, status);
  if (control != SERVICE_CONTROL_STOP) return fail(ERROR_INVALID_SERVICE_CONTROL, FALSE);
  auto s = serviceWith(service, SERVICE_STOP);
  if (!s) return FALSE;
  DWORD type = system_.registry().readDword(keyOf(s->name), "Type").value_or(SERVICE_KERNEL_DRIVER);
  auto knob = readKnob(system_, s->name, "stop", "stopped");
  if (!knob) return fail(ERROR_INVALID_DATA, FALSE);
  StateLock lock(system_.machineDir());
  RunState rs = loadRunState(system_.machineDir(), s->name);
  // The state is checked before the "fail" knob is applied, so stopping a stopped service reports
  // ERROR_SERVICE_NOT_ACTIVE whatever number the knob holds.
  if (rs.state == SERVICE_STOPPED) return fail(ERROR_SERVICE_NOT_ACTIVE, FALSE);
  if (rs.state != SERVICE_RUNNING) return fail(ERROR_SERVICE_CANNOT_ACCEPT_CTRL, FALSE);
  if (knob->kind == Knob::Kind::Fail) return fail(static_cast<DWORD>(knob->count), FALSE);
  if (knob->kind == Knob::Kind::Pending && knob->count != 0) {
    rs.state = SERVICE_STOP_PENDING;
    rs.polls = knob->count;
  } else {
    rs.state = SERVICE_STOPPED;
    rs.polls = 0;
  }
  // For an immediate stop of a service marked for deletion, this also removes its key and state
  // file.
  saveAndSettle(*s, rs);
  *status = SERVICE_STATUS{};
  status->dwServiceType = type;
  status->dwCurrentState = rs.state;
  setLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL ServiceManager::deleteService(SC_HANDLE service) {
  auto s = serviceWith(service, DELETE);
  if (!s) return FALSE;
  Registry& reg = system_.registry();
  std::string key = keyOf(s->name);
  if (markedForDelete(*s)) return fail(ERROR_SERVICE_MARKED_FOR_DELETE, FALSE);
  // Held from reading the state to acting on it, so the service cannot change state between the
  // test and the removal.
  StateLock lock(system_.machineDir());
  RunState rs = loadRunState(system_.machineDir(), s->name);
  if (rs.state == SERVICE_STOPPED) {
    LONG rc = reg.removeKey(key);
    if (rc != ERROR_SUCCESS) return fail(static_cast<DWORD>(rc), FALSE);
    removeRunState(system_.machineDir(), s->name);
  } else {
    // The key must outlive the call, because serviceWith requires it for the stop and the queries
    // that follow. The removal happens in saveAndSettle once the service has stopped.
    LONG rc = reg.writeDword(key, "DeleteFlag", 1);
    if (rc != ERROR_SUCCESS) return fail(static_cast<DWORD>(rc), FALSE);
  }
  setLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // namespace platform::win
