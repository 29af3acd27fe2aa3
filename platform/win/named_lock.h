// Named mutexes of the machine, as the tools use them for a single instance
// and to serialise SMBus transactions across processes. A named lock is an
// advisory lock (flock) on a file in the user's runtime directory, in a folder
// of its own for each machine, so two machines never share a name. The kernel
// frees it when its holder dies; only its holder can release it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform::win {

// $XDG_RUNTIME_DIR when it is a folder of this user's, else a private folder
// (mode 0700) of this user's under the temporary folder.
std::filesystem::path userRuntimeDir();

// The folder of one machine's named objects in the user's runtime directory
// (made on first use, mode 0700).
std::filesystem::path machineRuntimeDir(const std::filesystem::path& machineDir);

class NamedLock {
 public:
  NamedLock(std::string_view name, const std::filesystem::path& machineDir);
  ~NamedLock();
  NamedLock(const NamedLock&) = delete;
  NamedLock& operator=(const NamedLock&) = delete;

  bool tryAcquire();
  // Waits at most `timeout`; false when the lock stayed taken.
  bool acquire(std::chrono::milliseconds timeout);
  // Releases only a lock this object holds; false otherwise.
  bool release();
  bool held() const { return held_; }
  const std::filesystem::path& file() const { return file_; }

 private:
  bool openFile();
  std::filesystem::path file_;
  int fd_ = -1;
  bool held_ = false;
};

}  // namespace platform::win
