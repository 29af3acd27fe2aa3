// kalvhost's sessions: commands run one after another against one start of
// the driver, from the command line (one command), a script (a file or
// standard input, checked whole before its first line runs) or a person at
// a terminal (a prompt; a line that cannot run is named and the session goes
// on). The run holds the machine's lock from its first command that needs
// the machine to its end; the driver starts with the first command that
// needs it, and define and undefine run only before that, with it stopped.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/scsiport/port_driver.h"
#include "tools/kalvhost/commands.h"
#include "tools/kalvhost/host_session.h"
#include "tools/kalvhost/machine_lock.h"
#include "tools/kalvhost/management.h"

namespace raidhost {

class Session {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  // `out` takes the commands' output, `err` what the run says beside it
  // (the wait for the lock, leftovers removed).
  Session(std::filesystem::path machineDir, std::filesystem::path driver, platform::scsiport::PortOptions options,
          std::ostream& out, std::ostream& err);
  ~Session();

  // Runs one command; false once it was `quit`. Throws UsageError and
  // HostError for a command that cannot run or fails, MachineBusy,
  // Interrupted, std::logic_error when the driver broke a rule; and
  // CommandFailed when standard output cannot be written.
  bool run(const Command& command);
  bool driverStarted() const { return host_ != nullptr; }
  // Every command prints one JSON object a line instead of lines of text.
  void setJson(bool json) { json_ = json; }
  bool json() const { return json_; }
  // A command run on its own: a chore it starts is followed to its end.
  void setSingle(bool single) { single_ = single; }
  // This run's command line (written into the lock for the next run to
  // name) and how long to wait for another holder.
  void setLock(std::string command, std::chrono::milliseconds wait) {
    lockCommand_ = std::move(command);
    lockWait_ = wait;
  }
  // The real clock the progress of a chore is paced by (tests set theirs).
  void setClock(Clock clock) { clock_ = std::move(clock); }
  // Whether a progress bar is drawn on standard error (else lines go to
  // the output); by default when standard error is a terminal.
  void setTerminal(bool terminal) { terminal_ = terminal; }

  // After a stop signal: the driver stopped in order (shutdown requests),
  // and what is to be said of the chores that ran: their lines, or (json)
  // their objects.
  std::vector<std::string> stopInOrder();
  // The driver broke a rule: the run's end sends it nothing more.
  void abandon() { abandoned_ = true; }

 private:
  void hold();
  HostSession& host();
  void list();
  void plug(const Command& c, bool in);
  void waitFor(const Command& c);
  void sleep(const Command& c);
  void arrayChange(const Command& c);
  void access(const Command& c);
  void inquiry(const Command& c);
  // The array's address checked against the machine's driver.
  void checkArray(const Command& c);
  // The management commands (management_commands.cpp).
  ManagementClient& client();
  void manage(const Command& c);
  void chore(const Command& c);
  void progress(const Command& c);
  // Follows the array's chore until it ends or is paused, at most `limitUs`
  // of machine time (0: no limit), with a bar or progress lines.
  void follow(unsigned index, std::uint64_t limitUs);
  void events(const Command& c);
  void enclosures();
  void print(const std::vector<std::string>& lines);
  void checkOutput();

  std::filesystem::path machineDir_, driver_;
  platform::scsiport::PortOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  std::unique_ptr<MachineLock> lock_;
  std::string lockCommand_ = "kalvhost";
  std::chrono::milliseconds lockWait_{0};
  std::unique_ptr<HostSession> host_;
  std::unique_ptr<ManagementClient> client_;  // ends (unregistering) before the driver does
  std::set<std::pair<std::string, unsigned>> pulled_;  // (controller section, disk M)
  bool json_ = false, single_ = false;
  bool abandoned_ = false;
  bool terminal_;
  Clock clock_ = std::chrono::steady_clock::now;
};

// What kalvhost says of an error: "kalvhost: WHERE: TEXT" on the stream, or
// (json) one object with "error", "status" and, in a script, "script",
// "line" and "command".
void printError(std::ostream& err, bool json, int status, const std::string& text, const std::string& script = {},
                unsigned line = 0, const std::string& command = {});

// Runs a script: every line is checked first (a bad one is named with its
// line number and nothing runs), then the lines run in order until the end,
// `quit` or a command that fails. Returns the exit status; a stop signal,
// a busy machine or a driver that broke a rule leave it as their exceptions.
int runScript(Session& session, std::istream& in, const std::string& name, std::ostream& err);
// Runs commands a person types at a prompt until `quit` or the end of the
// input; a line that cannot run is named and the session goes on.
int runPrompt(Session& session, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace raidhost
