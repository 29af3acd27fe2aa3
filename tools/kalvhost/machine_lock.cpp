#include "tools/kalvhost/machine_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/kalvhost/host_session.h"

namespace raidhost {

std::filesystem::path MachineLock::fileOf(const std::filesystem::path& machineDir) {
  return machineDir / "state" / "kalvhost.lock";
}

MachineLock::MachineLock(const std::filesystem::path& machineDir, Use use) {
  std::filesystem::path file = fileOf(machineDir);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) throw HostError(file.string() + ": the machine's lock file cannot be opened: " + std::strerror(errno));
  int op = (use == Use::Driver ? LOCK_SH : LOCK_EX) | LOCK_NB;
  while (::flock(fd_, op) != 0) {
    if (errno == EINTR) continue;
    int why = errno;
    ::close(fd_);
    fd_ = -1;
    if (why != EWOULDBLOCK) throw HostError(file.string() + ": the machine's lock file cannot be locked: " + std::strerror(why));
    throw HostError(use == Use::Driver
                        ? "the machine's disks are being changed by another kalvhost (define or undefine): try again "
                          "when it has ended"
                        : "the RAID driver runs on this machine (another kalvhost holds " + file.string() +
                              "): arrays are defined and cleared with the driver stopped, so end that run first");
  }
}

MachineLock::~MachineLock() {
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace raidhost
