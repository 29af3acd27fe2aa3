// kalvhost: starts the RAID driver on a simulated machine and talks to its
// targets as the operating system would, one command or a session of them,
// or, with the driver stopped, defines arrays on the machine's disks and
// clears them again.
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/win/system.h"
#include "tools/kalvhost/commands.h"
#include "tools/kalvhost/host_session.h"
#include "tools/kalvhost/session.h"

namespace {

// A command line that cannot be run: what is wrong with it.
int refuse(const std::string& why) {
  std::cerr << "kalvhost: " << why << "\n(kalvhost --help shows the commands)\n";
  return 2;
}

int runSession(raidhost::Session& session, const std::vector<std::string>& command) {
  if (command.size() > 2) return refuse("session takes at most one argument (a script file), not " + std::to_string(command.size() - 1));
  if (command.size() == 1) {
    if (::isatty(STDIN_FILENO)) return raidhost::runPrompt(session, std::cin, std::cout, std::cerr);
    return raidhost::runScript(session, std::cin, "standard input", std::cerr);
  }
  const std::string& file = command[1];
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return refuse(file + ": no such script file");
  if (S_ISDIR(st.st_mode)) return refuse(file + " is a folder, not a script file");
  std::ifstream in(file);
  if (!in) return refuse(file + ": the script cannot be read");
  return raidhost::runScript(session, in, file, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path machine = platform::win::System::machineDirFromEnvironment();
  std::filesystem::path driver;
  platform::scsiport::PortOptions options;
  bool json = false;
  std::size_t i = 0;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    if (args[i] == "--help") {
      std::fputs(raidhost::kUsage, stdout);
      return 0;
    }
    if (args[i] == "--pnp") {
      options.discovery = platform::scsiport::PortOptions::Discovery::PlugAndPlay;
    } else if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--machine" || args[i] == "--driver") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return refuse(args[i] + " needs a value");
      (args[i] == "--machine" ? machine : driver) = args[i + 1];
      ++i;
    } else {
      return refuse("unknown option " + args[i]);
    }
  }
  std::vector<std::string> command(args.begin() + long(i), args.end());
  if (command.empty()) command = {"list"};

  try {
    raidhost::Session session(machine, driver, options, std::cout);
    session.setJson(json);
    if (command[0] == "session") return runSession(session, command);
    raidhost::Command c;
    try {
      c = raidhost::parseCommand(command);
    } catch (const raidhost::UsageError& e) {
      return refuse(e.what());
    }
    if (c.verb == raidhost::Verb::Quit) return refuse("quit ends a session; on its own it has nothing to end");
    session.run(c);
    return 0;
  } catch (const raidhost::UsageError& e) {
    return refuse(e.what());
  } catch (const raidhost::HostError& e) {
    std::cerr << "kalvhost: " << e.what() << "\n";
    return 2;
  } catch (const std::logic_error& e) {
    // The port driver or the hardware caught the driver doing what it must not.
    std::cerr << "kalvhost: the driver broke a rule: " << e.what() << "\n";
    return 3;
  }
}
