// kalvhost's sessions: commands run one after another against one start of
// the driver, from the command line (one command), a script (a file or
// standard input, checked whole before its first line runs) or a person at
// a terminal (a prompt; a line that cannot run is named and the session goes
// on). The driver starts with the first command that needs it; define and
// undefine run only before that, with the driver stopped.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "platform/scsiport/port_driver.h"
#include "tools/kalvhost/commands.h"
#include "tools/kalvhost/host_session.h"
#include "tools/kalvhost/management.h"

namespace raidhost {

class Session {
 public:
  Session(std::filesystem::path machineDir, std::filesystem::path driver, platform::scsiport::PortOptions options,
          std::ostream& out);
  ~Session();

  // Runs one command; false once it was `quit`. Throws HostError for a
  // command that fails, std::logic_error when the driver broke a rule.
  bool run(const Command& command);
  bool driverStarted() const { return host_ != nullptr; }
  // The management commands print one JSON object each instead of lines.
  void setJson(bool json) { json_ = json; }

 private:
  HostSession& host();
  void list();
  void plug(const Command& c, bool in);
  void waitFor(const Command& c);
  // ", its initial clear at N %" while the array's initial clear runs, as
  // the management interface says; else empty.
  std::string initialClear(unsigned index);
  void sleep(const Command& c);
  // The management commands (management_commands.cpp).
  ManagementClient& client();
  void manage(const Command& c);
  void chore(const Command& c);
  void progress(const Command& c);
  void events(const Command& c);
  void enclosures();
  void print(const std::vector<std::string>& lines);

  std::filesystem::path machineDir_, driver_;
  platform::scsiport::PortOptions options_;
  std::ostream& out_;
  std::unique_ptr<HostSession> host_;
  std::unique_ptr<ManagementClient> client_;  // ends (unregistering) before the driver does
  std::set<std::pair<std::string, unsigned>> pulled_;  // (controller section, disk M)
  bool json_ = false;
};

// Runs a script: every line is checked first (a bad one is named with its
// line number and nothing runs), then the lines run in order until the end,
// `quit` or a command that fails. Returns the exit code.
int runScript(Session& session, std::istream& in, const std::string& name, std::ostream& err);
// Runs commands a person types at a prompt until `quit` or the end of the
// input; a line that cannot run is named and the session goes on.
int runPrompt(Session& session, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace raidhost
