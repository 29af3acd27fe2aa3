// kalvhost's exit statuses and the errors that end a command with them.
#pragma once

#include <stdexcept>
#include <string>

namespace raidhost {

inline constexpr int kExitDone = 0;
// The driver or an array refused or failed the command (an array not made,
// a chore not started, a read that failed, a state not reached), or its
// output could not be written.
inline constexpr int kExitFailed = 1;
// The command cannot run as given: bad words, a machine, file or array that
// is not there, a value out of range.
inline constexpr int kExitUsage = 2;
// The driver stopped before the command ended: it broke a rule of the port
// driver or the hardware, or a signal (SIGINT, SIGTERM) stopped it in order.
inline constexpr int kExitDriverStopped = 3;
// Another kalvhost holds the machine (and --wait-lock did not outlast it).
inline constexpr int kExitMachineBusy = 4;

// A clear error for the person running the tool (a bad description, a
// missing driver, a target that does not exist): exit status 2.
class HostError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
  virtual int status() const { return kExitUsage; }
};

// What the driver or an array refused or failed: exit status 1.
class CommandFailed : public HostError {
 public:
  using HostError::HostError;
  int status() const override { return kExitFailed; }
};

// A stop signal came: the command ends where it is, in order.
class Interrupted : public std::runtime_error {
 public:
  explicit Interrupted(int signal);
  int signal() const { return signal_; }

 private:
  int signal_;
};

// The machine's lock is held by another run.
class MachineBusy : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace raidhost
