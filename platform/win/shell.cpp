/*
 * Opens a web address or a file of the simulated machine the way a shell would. shellExecute
 * validates the target, maps a file to its host path, logs the request, and only then hands it to
 * the configured opener program, if there is one. Refusals of the target return an error code
 * without a log entry, while trouble with the opener adds a "failed" line after the "open" line.
 */
#include "platform/win/shell.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>

#include "platform/win/errors.h"
#include "platform/win/fs.h"
#include "platform/win/process.h"
#include "platform/win/system.h"
#include "platform/win/text.h"

namespace fs = std::filesystem;

namespace platform::win {

namespace {

bool isWebAddress(std::string_view t) {
  std::string_view rest;
  if (t.size() > 7 && equalsNoCase(t.substr(0, 7), "http://")) {
    rest = t.substr(7);
  } else if (t.size() > 8 && equalsNoCase(t.substr(0, 8), "https://")) {
    rest = t.substr(8);
  } else {
    return false;
  }
  if (rest.empty() || rest[0] == '/') return false;
  for (unsigned char c : t) {
    if (c <= 0x20 || c >= 0x7F) return false;
  }
  return true;
}

// A program named in the description: an absolute host path, or a bare name
// found in PATH.
std::optional<fs::path> findProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    fs::path p(name);
    // A relative path with a slash would depend on the current folder, so it is refused.
    if (!p.is_absolute()) return std::nullopt;
    return p;
  }
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string_view::npos) end = dirs.size();
    std::string_view dir = dirs.substr(start, end - start);
    // Empty and relative PATH entries are skipped, since they too refer to the current folder.
    if (!dir.empty() && dir[0] == '/') {
      fs::path candidate = fs::path(std::string(dir)) / name;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return std::nullopt;
}

// Best effort: a log that cannot be opened or written does not fail the caller. Line and line
// break go out in one write on an O_APPEND descriptor, which keeps entries of several processes
// apart.
void record(System& system, std::string_view line) {
  std::error_code ec;
  fs::create_directories(system.stateDir(), ec);
  fs::path log = system.stateDir() / kShellLogFile;
  int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string text(line);
  text += '\n';
  [[maybe_unused]] ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
}

}  // namespace

void recordShellFailure(System& system, std::string_view target, std::string_view why) {
  // One line each: a break in either text would make a line of its own.
  auto flat = [](std::string_view text) {
    // Tabs become spaces as well, so the line keeps its three tab-separated fields.
    std::string out(text);
    for (char& c : out)
      if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    return out;
  };
  record(system, "failed\t" + flat(target) + "\t" + flat(why));
}

int shellExecute(System& system, std::string_view verb, std::string_view target) {
  if (!verb.empty() && !equalsNoCase(verb, "open")) return SE_ERR_NOASSOC;
  if (target.empty() || target.find('\0') != std::string_view::npos) return SE_ERR_NOASSOC;
  // The target goes into the log unchanged, so a line break in it would forge a second entry.
  for (unsigned char c : target) {
    if (c < 0x20) return SE_ERR_NOASSOC;
  }

  std::string argument;
  if (isWebAddress(target)) {
    argument = std::string(target);
  } else if (target.find("://") != std::string_view::npos) {
    return SE_ERR_NOASSOC;
  } else {
    std::optional<fs::path> host;
    if (target[0] == '/') {
      fs::path p(std::string{target});
      // A host path is accepted only inside the machine's own folders; otherwise host stays empty
      // and the result is SE_ERR_PNF.
      if (system.paths().isInside(p)) host = p;
    } else {
      host = system.paths().toHost(target);
    }
    if (!host) return SE_ERR_PNF;
    std::error_code ec;
    if (!fs::exists(*host, ec)) return SE_ERR_FNF;
    argument = host->string();
  }

  // Logged before the opener is looked up, so the request is on record even when the opener is
  // "none".
  record(system, "open\t" + std::string(target));

  std::string opener = system.config().text("shell", "opener", "none");
  if (opener.empty() || equalsNoCase(opener, "none")) return kShellExecuteSuccess;
  auto program = findProgram(opener);
  if (!program) {
    recordShellFailure(system, target, opener + " was not found");
    return SE_ERR_ACCESSDENIED;
  }
  DWORD error = 0;
  auto process = startProcess(*program, {argument}, system.machineDir(), &error);
  if (!process) {
    recordShellFailure(system, target, opener + " could not be started: " + errorName(error));
    return SE_ERR_ACCESSDENIED;
  }
  // Waits a limited time for an early exit. An opener still running by then counts as success, as
  // does exit code 0; an exit code of 3 is logged as "ended with 3".
  const auto ended = process->wait(std::chrono::milliseconds(kOpenerVerdictMs));
  if (ended && *ended != 0) {
    recordShellFailure(system, target, opener + " ended with " + std::to_string(*ended));
    return SE_ERR_NOASSOC;
  }
  process->close();
  return kShellExecuteSuccess;
}

}  // namespace platform::win
