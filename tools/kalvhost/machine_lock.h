// The lock that keeps a machine's disks from being changed under a running
// driver: every kalvhost that runs the driver holds the machine's lock file
// (state/kalvhost.lock) shared, and `define` and `undefine`, which write the
// disks' configuration blocks directly, take it exclusive and give up at
// once when a driver holds it. The kernel frees a lock when its holder ends,
// however it ends, so a killed run leaves nothing taken.
#pragma once

#include <filesystem>

namespace raidhost {

class MachineLock {
 public:
  enum class Use {
    Driver,      // the driver runs on the machine's disks (shared)
    ArrayChange  // configuration blocks are written with the driver stopped (exclusive)
  };
  // Takes the lock without waiting. Throws HostError naming what holds it,
  // or why the lock file cannot be made.
  MachineLock(const std::filesystem::path& machineDir, Use use);
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

  static std::filesystem::path fileOf(const std::filesystem::path& machineDir);

 private:
  int fd_ = -1;
};

}  // namespace raidhost
