/*
 * Reads, replaces and locks files, and finds names regardless of case. writeFileAtomic() writes a
 * temporary file and renames it over the target, so a reader sees the old content or the new, not
 * a mix. With FileSync::Now it flushes the content before the rename and the folder after it;
 * otherwise the path waits in gDeferred until a flush call or the exit handler takes it. The test
 * hooks and the deferred set have a mutex each, released before a hook or a deferred flush runs.
 */
#include "platform/win/fs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <system_error>

#include "platform/win/text.h"

namespace fs = std::filesystem;

namespace platform::win {

namespace {

std::mutex gHookMutex;
std::function<void()> gInterruptHook;
std::function<void(const fs::path&)> gSyncObserver;

// The files replaced without a flush, waiting for flushDeferredWrites().
std::mutex gDeferredMutex;
// A set, so a file replaced several times before a flush is flushed once.
std::set<fs::path> gDeferred;
bool gExitHandlerArmed = false;
std::atomic<bool> gExiting{false};

void observeSync(const fs::path& what) {
  std::function<void(const fs::path&)> observer;
  {
    std::lock_guard lock(gHookMutex);
    observer = gSyncObserver;
  }
  if (observer) observer(what);
}

// A rename is sure to last through a power loss only once its folder is flushed as well. Failures
// are not reported.
void syncFolder(const fs::path& folder) {
  int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);
  ::close(dfd);
  observeSync(folder);
}

// A bare name such as a.txt has an empty parent, which open() would refuse; it becomes the current
// folder.
fs::path folderOf(const fs::path& file) { return file.parent_path().empty() ? fs::path(".") : file.parent_path(); }

// A file replaced earlier: its content and its name in its folder.
void syncReplaced(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
    observeSync(file);
  }
  syncFolder(folderOf(file));
}

void flushAtExit() {
  // Set before the flush, so a write by a later exit handler flushes itself instead of joining a
  // set nobody empties.
  gExiting = true;
  flushDeferredWrites();
}

void setError(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

bool writeAll(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> readFileCapped(const fs::path& file, std::size_t cap, std::string* error) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    setError(error, file.string() + ": " + std::strerror(errno));
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      setError(error, file.string() + ": " + std::strerror(errno));
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    // Tested before appending, so the text does not grow past cap. With a cap of 10, a file of 10
    // bytes is read and one of 11 refused.
    if (out.size() + static_cast<std::size_t>(n) > cap) {
      setError(error, file.string() + ": larger than " + std::to_string(cap) + " bytes");
      ::close(fd);
      return std::nullopt;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

void setAtomicWriteInterruptForTest(std::function<void()> hook) {
  std::lock_guard lock(gHookMutex);
  gInterruptHook = std::move(hook);
}

bool writeFileAtomic(const fs::path& file, std::string_view content, std::string* error, FileSync sync) {
  static std::atomic<unsigned> counter{0};
  // Once the process is exiting nothing flushes later: flush now.
  if (gExiting) sync = FileSync::Now;
  fs::path folder = folderOf(file);
  // In the target's folder, because rename() does not cross file systems. Pid and counter keep
  // writers apart: the first write in process 41, to settings.ini, uses .settings.ini.tmp.41.0.
  fs::path temp = folder / ("." + file.filename().string() + ".tmp." + std::to_string(::getpid()) + "." +
                            std::to_string(counter++));
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    setError(error, temp.string() + ": " + std::strerror(errno));
    return false;
  }
  bool ok = writeAll(fd, content);
  if (ok && sync == FileSync::Now) {
    ok = ::fsync(fd) == 0;
    if (ok) observeSync(temp);
  }
  // close() and unlink() may change errno before the message is made.
  int savedErrno = errno;
  ::close(fd);
  if (!ok) {
    ::unlink(temp.c_str());
    setError(error, temp.string() + ": " + std::strerror(savedErrno));
    return false;
  }
  {
    std::function<void()> hook;
    {
      std::lock_guard lock(gHookMutex);
      hook = gInterruptHook;
    }
    // Here the new content is complete in the temporary file while the target is still the old
    // one.
    if (hook) hook();
  }
  if (::rename(temp.c_str(), file.c_str()) != 0) {
    savedErrno = errno;
    ::unlink(temp.c_str());
    setError(error, file.string() + ": " + std::strerror(savedErrno));
    return false;
  }
  if (sync == FileSync::Now) {
    syncFolder(folder);
    return true;
  }
  std::lock_guard lock(gDeferredMutex);
  gDeferred.insert(file);
  if (!gExitHandlerArmed) {
    gExitHandlerArmed = true;
    std::atexit(flushAtExit);
  }
  return true;
}

void flushDeferredWrites() {
  std::set<fs::path> files;
  {
    std::lock_guard lock(gDeferredMutex);
    // Taken out under the lock and flushed without it, so writers do not wait for the disk.
    files.swap(gDeferred);
  }
  for (const fs::path& f : files) syncReplaced(f);
}

void flushDeferredWrite(const fs::path& file) {
  {
    std::lock_guard lock(gDeferredMutex);
    // A file that is not waiting is left alone. The path must compare equal to the one written:
    // ./a does not match a.
    if (gDeferred.erase(file) == 0) return;
  }
  syncReplaced(file);
}

void setFileSyncObserverForTest(std::function<void(const fs::path&)> observer) {
  std::lock_guard lock(gHookMutex);
  gSyncObserver = std::move(observer);
}

FileLock::FileLock(const fs::path& lockFile, Mode mode) {
  fd_ = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) return;
  int op = mode == Mode::Shared ? LOCK_SH : LOCK_EX;
  // Blocks until the lock is granted. The lock belongs to this open of the file, so two FileLocks
  // in one process exclude each other too, unless both are shared.
  while (::flock(fd_, op) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) {
    ::flock(fd_, LOCK_UN);
    ::close(fd_);
  }
}

fs::path resolveNoCase(const fs::path& folder, std::string_view name) {
  fs::path exact = folder / fs::path(std::string(name));
  std::error_code ec;
  // An exact match wins over one that differs in case, and symlink_status() counts a dangling link
  // as present.
  if (fs::symlink_status(exact, ec).type() != fs::file_type::not_found && !ec) return exact;
  fs::directory_iterator it(folder.empty() ? fs::path(".") : folder, ec);
  if (ec) return exact;
  for (const auto& entry : it) {
    std::string entryName = entry.path().filename().string();
    if (equalsNoCase(entryName, name)) return folder / entryName;
  }
  return exact;
}

fs::path resolvePathNoCase(const fs::path& base, std::string_view relative) {
  fs::path current = base;
  std::size_t start = 0;
  // Each part is resolved in the folder found so far: Sys\./Data.ini looks up Sys, then Data.ini.
  // Empty parts are skipped, so a leading slash changes nothing and an empty text returns base.
  while (start <= relative.size()) {
    std::size_t end = relative.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = relative.size();
    std::string_view part = relative.substr(start, end - start);
    if (!part.empty() && part != ".") current = resolveNoCase(current, part);
    start = end + 1;
  }
  return current;
}

}  // namespace platform::win
