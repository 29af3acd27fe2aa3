/*
 * Turns an object name and a machine directory into a lock file path, then takes and drops an
 * exclusive flock on that file. The constructor makes the folders and settles the path, but the
 * file is opened only at the first attempt to lock. release() keeps both the descriptor and the
 * file, so later attempts use the same file as other processes do.
 */
#include "platform/win/named_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <thread>

namespace fs = std::filesystem;

namespace platform::win {

namespace {

// lstat refuses a symbolic link even when its target would pass. Any group or other permission bit
// also fails: 0700 passes, 0750 does not.
bool privateFolder(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
         (st.st_mode & 0077) == 0;
}

std::string fnv1a(std::string_view s) {
  unsigned long long h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  // Sixteen hex digits and the terminator. The digits become part of a folder name, so changing
  // the hash would part new processes from those already running.
  char buf[17];
  std::snprintf(buf, sizeof buf, "%016llx", h);
  return buf;
}

// Object names may hold any character; file names get the safe ones and a
// hex escape for the rest.
std::string safeFileName(std::string_view name) {
  std::string out;
  for (unsigned char c : name) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
        c == '.') {
      out += static_cast<char>(c);
    } else {
      // "%" is escaped too, which keeps names distinct: "a/b" becomes "a%2fb", while "a%2fb"
      // becomes "a%252fb".
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02x", c);
      out += buf;
    }
  }
  if (out.empty() || out[0] == '.') out = "%" + out;
  return out;
}

}  // namespace

fs::path userRuntimeDir() {
  if (const char* xdg = std::getenv("XDG_RUNTIME_DIR"); xdg && *xdg && privateFolder(xdg)) return xdg;
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  fs::path dir = base / ("sd-runtime-" + std::to_string(::getuid()));
  ::mkdir(dir.c_str(), 0700);
  if (!privateFolder(dir)) {
    std::fprintf(stderr, "named_lock: %s is not a private folder of this user\n", dir.c_str());
  }
  return dir;
}

fs::path machineRuntimeDir(const fs::path& machineDir) {
  std::error_code ec;
  // Resolving links and relative parts first gives different spellings of one directory the same
  // hash, and so the same locks.
  fs::path canonical = fs::weakly_canonical(machineDir, ec);
  fs::path folder = userRuntimeDir() / ("machine-" + fnv1a((ec ? machineDir : canonical).string()));
  ::mkdir(folder.c_str(), 0700);
  return folder;
}

NamedLock::NamedLock(std::string_view name, const fs::path& machineDir) {
  file_ = machineRuntimeDir(machineDir) / (safeFileName(name) + ".lock");
}

NamedLock::~NamedLock() {
  release();
  if (fd_ >= 0) ::close(fd_);
}

bool NamedLock::openFile() {
  if (fd_ >= 0) return true;
  // O_CLOEXEC matters for the lock itself: a started program that inherited the descriptor would
  // share the flock and could keep it after this process ends.
  fd_ = ::open(file_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  return fd_ >= 0;
}

bool NamedLock::tryAcquire() {
  // Acquisitions are not counted: after two successful calls, one release() frees the lock.
  if (held_) return true;
  if (!openFile()) return false;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return false;
  }
  held_ = true;
  return true;
}

bool NamedLock::acquire(std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (tryAcquire()) return true;
    // The test follows the attempt, so a zero timeout still tries once. A file that cannot be
    // opened ends the wait at once.
    if (fd_ < 0 || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

bool NamedLock::release() {
  if (!held_) return false;
  ::flock(fd_, LOCK_UN);
  held_ = false;
  return true;
}

}  // namespace platform::win
