/*
 * Gives tests a private machine folder, a way to run a program and catch its output, and a scoped
 * environment variable. The machine's folder is filled in the constructor, while the object that
 * reads it is made on first request, so files written before that are what it sees. Destructors
 * undo the effects: the folder is deleted and the variable put back.
 */
#include "sim/machine/temp_machine.h"

#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <system_error>

#include "platform/win/fs.h"
#include "sim/machine/machine_dir.h"

namespace fs = std::filesystem;

namespace sim::machine {

TempMachine::TempMachine(From from) {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / "sd-machine-XXXXXX").string();
  if (!::mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder");
  fs::path made = templ;
  if (from == From::Default) {
    // mkdtemp has created the folder, but copyMachine refuses a destination that exists.
    fs::remove(made);
    copyMachine(templateMachineDir(), made);
  } else {
    assembleMachine(made, {});
  }
  dir_ = made;
}

TempMachine::~TempMachine() {
  // The system works on files in the folder, so it goes first.
  system_.reset();
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

platform::win::System& TempMachine::system() {
  if (!system_) system_ = std::make_unique<platform::win::System>(dir_);
  return *system_;
}

void TempMachine::writeDescription(std::string_view ini) {
  if (!platform::win::writeFileAtomic(dir_ / platform::win::kMachineFile, ini))
    throw std::runtime_error("cannot write the machine description");
}

void TempMachine::writeRegistry(std::string_view reg) {
  if (!platform::win::writeFileAtomic(dir_ / platform::win::kRegistryFile, reg))
    throw std::runtime_error("cannot write the registry");
}

fs::path TempMachine::drivePath(std::string_view relative) const { return dir_ / "drive_c" / relative; }

ProgramRun runProgram(const fs::path& program, const std::vector<std::string>& args, const fs::path& workDir,
                      std::chrono::milliseconds timeout) {
  std::string templ = (fs::temp_directory_path() / "sd-run-XXXXXX").string();
  int fd = ::mkstemp(templ.data());
  if (fd < 0) return {};
  ::close(fd);
  fs::path out = templ;
  ProgramRun run;
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(program, args, workDir, &error, out);
  if (!p) {
    run.output = platform::win::errorName(error);
  } else {
    // A program still running at the timeout yields -1, with whatever it had printed by then.
    run.code = p->wait(timeout).value_or(-1);
    run.output = platform::win::readFileCapped(out, 64 * 1024 * 1024).value_or("");
  }
  std::error_code ec;
  fs::remove(out, ec);
  return run;
}

ScopedEnv::ScopedEnv(const char* name, const std::string& value) : name_(name) {
  // Copied before setenv, which may invalidate the pointer. An unset variable leaves old_ empty,
  // so the destructor removes it instead of setting it to an empty string.
  if (const char* old = std::getenv(name)) old_ = old;
  ::setenv(name, value.c_str(), 1);
}

ScopedEnv::~ScopedEnv() {
  if (old_) {
    ::setenv(name_.c_str(), old_->c_str(), 1);
  } else {
    ::unsetenv(name_.c_str());
  }
}

}  // namespace sim::machine
