// One kalvhost at a time on a machine: every run that starts the driver, or
// writes the disks' configuration blocks with it stopped (define,
// undefine), holds the machine's lock file (state/kalvhost.lock, flock)
// exclusively for as long as it runs, so that no two drivers ever work on
// the same disks. The holder writes its process id and command line into
// the file, and a second run names them. The kernel frees the lock when its
// holder ends, however it ends, so a killed run leaves nothing taken.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace raidhost {

// Who holds a machine: what its lock file says, when that process is alive.
struct LockHolder {
  std::optional<long> pid;  // none: the holder has not written itself yet
  std::string command;
  std::string text() const;  // "kalvhost (process 1234: kalvhost session s.txt)"
};

class MachineLock {
 public:
  // Told once, when the lock is held by another run and the wait begins.
  using Waiting = std::function<void(const LockHolder& holder, std::chrono::milliseconds wait)>;
  // Takes the lock, waiting at most `wait` for another holder to end; then
  // writes `command` (this run's command line) into the file. Throws
  // MachineBusy when the lock is still held after the wait, HostError when
  // the lock file cannot be made, and Interrupted when a stop signal comes
  // while it waits.
  MachineLock(const std::filesystem::path& machineDir, const std::string& command,
              std::chrono::milliseconds wait = {}, const Waiting& waiting = {});
  ~MachineLock();
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;

  static std::filesystem::path fileOf(const std::filesystem::path& machineDir);
  // What the lock file of the machine says of its holder.
  static LockHolder holderOf(const std::filesystem::path& machineDir);

 private:
  int fd_ = -1;
};

}  // namespace raidhost
