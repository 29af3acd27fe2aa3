/*
 * Holds an exclusive flock on a file in the machine's directory, so that one run at a time works
 * there, and keeps the holder's process id and command in it. The constructor polls for the lock
 * up to a deadline, then writes that record; the destructor empties and closes the file. A run
 * that finds the lock taken reads the record to name the holder.
 */
#include "tools/kalvhost/machine_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "tools/kalvhost/errors.h"
#include "tools/kalvhost/interrupt.h"

namespace raidhost {

namespace {

constexpr auto kPoll = std::chrono::milliseconds(50);

std::string secondsText(std::chrono::milliseconds ms) {
  std::ostringstream s;
  s << double(ms.count()) / 1000 << " s";
  return s.str();
}

}  // namespace

std::string LockHolder::text() const {
  if (!pid) return "another kalvhost (it has not yet written which)";
  return "kalvhost process " + std::to_string(*pid) + " (" + command + ")";
}

std::filesystem::path MachineLock::fileOf(const std::filesystem::path& machineDir) {
  return machineDir / "state" / "kalvhost.lock";
}

LockHolder MachineLock::holderOf(const std::filesystem::path& machineDir) {
  // "pid N" and "command TEXT", as the holder wrote them; a process that is
  // gone left them behind before this one took its place.
  std::ifstream in(fileOf(machineDir));
  LockHolder h;
  std::string line;
  long pid = 0;
  while (std::getline(in, line)) {
    if (line.rfind("pid ", 0) == 0) pid = std::atol(line.c_str() + 4);
    if (line.rfind("command ", 0) == 0) h.command = line.substr(8);
  }
  // Signal 0 delivers nothing and only tests that the process exists; EPERM means it does, under
  // another user. Values of 0 and below are kept out because kill takes them for groups of
  // processes.
  if (pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM)) h.pid = pid;
  return h;
}

MachineLock::MachineLock(const std::filesystem::path& machineDir, const std::string& command,
                         std::chrono::milliseconds wait, const Waiting& waiting) {
  std::filesystem::path file = fileOf(machineDir);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  // O_CLOEXEC keeps the descriptor, and the lock with it, out of programs this run executes. A
  // failure to make the directory shows up here as a failed open.
  fd_ = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd_ < 0) throw HostError(file.string() + ": the machine's lock file cannot be opened: " + std::strerror(errno));
  const auto until = std::chrono::steady_clock::now() + wait;
  bool told = false;
  // A 120 ms wait tries at about 0, 50, 100 and 150 ms; with no wait the first refusal throws, and
  // waiting is not called.
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    int why = errno;
    if (why == EINTR) continue;
    // The destructor does not run when a constructor throws, so the descriptor is closed by hand
    // first.
    if (why != EWOULDBLOCK) {
      ::close(fd_);
      throw HostError(file.string() + ": the machine's lock file cannot be locked: " + std::strerror(why));
    }
    const LockHolder holder = holderOf(machineDir);
    if (std::chrono::steady_clock::now() >= until) {
      ::close(fd_);
      throw MachineBusy("the machine " + machineDir.string() + " is in use by " + holder.text() +
                        (wait.count() ? ", still after " + secondsText(wait) : "") +
                        ": one kalvhost drives a machine at a time (--wait-lock SECONDS waits for it)");
    }
    if (!told && waiting) waiting(holder, wait);
    told = true;
    try {
      checkStop();
    } catch (...) {
      ::close(fd_);
      throw;
    }
    std::this_thread::sleep_for(kPoll);
  }
  // Who holds it now, for the next run that finds it taken.
  std::string says = "pid " + std::to_string(::getpid()) + "\ncommand " + command + "\n";
  // Written only with the lock held. A reader that comes between the truncation and the write
  // finds no pid.
  if (::ftruncate(fd_, 0) == 0) {
    ssize_t n = ::pwrite(fd_, says.data(), says.size(), 0);
    (void)n;  // a holder that could not say who it is is named as such
  }
}

MachineLock::~MachineLock() {
  if (fd_ < 0) return;
  // Emptied before the close, while the lock is still held; afterwards this could erase the next
  // holder's record.
  if (::ftruncate(fd_, 0) != 0) {
    // The next holder writes itself over it.
  }
  ::close(fd_);
}

}  // namespace raidhost
