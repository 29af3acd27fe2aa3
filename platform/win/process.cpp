/*
 * Starts programs with posix_spawn and keeps each child's pid in a move-only Process. A positive
 * pid_ means this object still has to see the child reaped: wait() does it and clears pid_, while
 * close(), the destructor and move assignment pass it to a background thread. startProcess checks
 * the program and the folder first, then prepares arguments, redirections and signal state for the
 * child.
 */
#include "platform/win/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <thread>

extern char** environ;

namespace fs = std::filesystem;

namespace platform::win {

namespace {

DWORD errorFromErrno(int e) {
  switch (e) {
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOTDIR: return ERROR_DIRECTORY;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    default: return ERROR_GEN_FAILURE;
  }
}

std::optional<int> exitCodeOf(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A program killed by SIGKILL (9) reports 137, which looks the same as one that exits with 137
  // itself.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return std::nullopt;
}

// A program whose handle was closed is reaped in the background, so it never
// stays a zombie while its starter lives on.
void reapLater(pid_t pid) {
  // Each thread blocks until its child ends, and it is detached so that closing a handle never
  // waits.
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    // The child held so far must be let go before its pid is overwritten, or nobody would reap it.
    close();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

Process::~Process() { close(); }

void Process::close() {
  if (pid_ > 0) reapLater(pid_);
  // Once reaped, a pid may be reused by the system, so it is forgotten here and in wait() to keep
  // a second waitpid off it.
  pid_ = -1;
}

std::optional<int> Process::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  // The unlimited wait has its own branch because adding the largest duration to the current time
  // would overflow.
  if (timeout == std::chrono::milliseconds::max()) {
    pid_t r;
    while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    if (r != pid_) return std::nullopt;
    pid_ = -1;
    return exitCodeOf(status);
  }
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // WNOHANG returns 0 while the child runs. A zero timeout therefore checks once, and a time-out
    // leaves pid_ set so that wait() can be called again.
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      pid_ = -1;
      return exitCodeOf(status);
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::optional<Process> startProcess(const fs::path& program, const std::vector<std::string>& args,
                                    const fs::path& workingDir, DWORD* error, const fs::path& output,
                                    const fs::path& input) {
  auto fail = [&](DWORD code) -> std::optional<Process> {
    if (error) *error = code;
    setLastError(code);
    return std::nullopt;
  };
  struct stat st {};
  if (program.empty() || ::stat(program.c_str(), &st) != 0) return fail(ERROR_FILE_NOT_FOUND);
  if (!S_ISREG(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  if (::access(program.c_str(), X_OK) != 0) return fail(ERROR_ACCESS_DENIED);
  // Checked ahead of the spawn because a missing folder and a missing program would both come back
  // as ENOENT.
  struct stat dst {};
  if (workingDir.empty() || ::stat(workingDir.c_str(), &dst) != 0 || !S_ISDIR(dst.st_mode))
    return fail(ERROR_DIRECTORY);

  std::vector<std::string> argvStore;
  argvStore.push_back(program.string());
  argvStore.insert(argvStore.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // The pointers are taken only after argvStore is complete, since growing the vector could move
  // its strings and leave them dangling.
  for (std::string& a : argvStore) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
  if (!input.empty()) {
    // File actions run in the order added, after the change of directory. Made absolute here, a
    // relative path still refers to the caller's directory and not to workingDir.
    fs::path absInput = fs::absolute(input);
    posix_spawn_file_actions_addopen(&actions, 0, absInput.c_str(), O_RDONLY, 0);
  }
  if (!output.empty()) {
    fs::path absOutput = fs::absolute(output);
    posix_spawn_file_actions_addopen(&actions, 1, absOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Duplicating the descriptor gives both streams one file offset; opening the file twice would
    // let them overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The child starts with default signal handling, whatever its starter set.
  sigset_t all;
  sigfillset(&all);
  posix_spawnattr_setsigdefault(&attr, &all);
  // A signal mask survives exec, so signals blocked in the calling thread would stay blocked in
  // the program without this.
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  // Without these flags the two signal settings above would be ignored.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return fail(errorFromErrno(rc));
  if (error) *error = ERROR_SUCCESS;
  return Process(pid);
}

}  // namespace platform::win
