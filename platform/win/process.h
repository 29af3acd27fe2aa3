// Starting programs: an argument list and a working directory, never a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/errors.h"

namespace platform::win {

class Process {
 public:
  Process() = default;
  explicit Process(pid_t pid) : pid_(pid) {}
  Process(Process&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Process& operator=(Process&& other) noexcept;
  // Closing the handle does not end the program; it is reaped when it ends.
  ~Process();

  pid_t pid() const { return pid_; }
  bool valid() const { return pid_ > 0; }
  // Waits for the program to end; the exit code, or nullopt on a time-out.
  // A program ended by a signal reports 128 + the signal number.
  std::optional<int> wait(std::chrono::milliseconds timeout = std::chrono::milliseconds::max());
  // Lets go of the program without waiting (CloseHandle on its handles).
  void close();

 private:
  pid_t pid_ = -1;
};

// Starts `program` (a host path) with `args` as its arguments after the
// program name, each passed as it stands, in `workingDir`. On failure returns
// nullopt and sets *error: ERROR_FILE_NOT_FOUND (no such program),
// ERROR_ACCESS_DENIED (not executable), ERROR_DIRECTORY (bad working
// directory), ERROR_BAD_EXE_FORMAT (cannot be run).
// With `output` set, the program's standard output and error go to that file
// (as a start-up record's standard handles would), else they are inherited.
// With `input` set, the program reads its standard input from that file.
std::optional<Process> startProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                                    const std::filesystem::path& workingDir, DWORD* error = nullptr,
                                    const std::filesystem::path& output = {}, const std::filesystem::path& input = {});

}  // namespace platform::win
