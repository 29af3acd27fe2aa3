// kalvhost: starts the RAID driver on a simulated machine and talks to its
// targets as the operating system would, one command or a session of them,
// or, with the driver stopped, defines arrays on the machine's disks and
// clears them again. One kalvhost drives a machine at a time.
#include <unistd.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "platform/win/system.h"
#include "tools/kalvhost/commands.h"
#include "tools/kalvhost/host_session.h"
#include "tools/kalvhost/interrupt.h"
#include "tools/kalvhost/json.h"
#include "tools/kalvhost/session.h"

namespace {

using raidhost::kExitUsage;

// A command line that cannot be run: what is wrong with it.
int refuse(bool json, const std::string& why) {
  raidhost::printError(std::cerr, json, kExitUsage, json ? why : why + "\n(kalvhost --help shows the commands)");
  return kExitUsage;
}

int runSession(raidhost::Session& session, const std::vector<std::string>& command) {
  const bool json = session.json();
  if (command.size() > 2) return refuse(json, "session takes at most one argument (a script file), not " + std::to_string(command.size() - 1));
  if (command.size() == 1) {
    if (::isatty(STDIN_FILENO)) return raidhost::runPrompt(session, std::cin, std::cout, std::cerr);
    return raidhost::runScript(session, std::cin, "standard input", std::cerr);
  }
  const std::string& file = command[1];
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return refuse(json, file + ": no such script file");
  if (S_ISDIR(st.st_mode)) return refuse(json, file + " is a folder, not a script file");
  std::ifstream in(file);
  if (!in) return refuse(json, file + ": the script cannot be read");
  return raidhost::runScript(session, in, file, std::cerr);
}

// The run's command line as the next run that finds the machine taken
// names it: its words, one line.
std::string commandLine(int argc, char** argv) {
  std::string s = "kalvhost";
  for (int i = 1; i < argc; ++i) {
    std::string w = argv[i];
    for (char& ch : w) {
      if (ch == '\n' || ch == '\r') ch = ' ';
    }
    bool plain = !w.empty() && w.find_first_of(" \t\"'") == std::string::npos;
    s += " " + (plain ? w : "\"" + w + "\"");
  }
  return s;
}

bool waitSeconds(const std::string& text, std::chrono::milliseconds* out) {
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  bool plain = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
  if (!plain || ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v) || v > 86400) return false;
  *out = std::chrono::milliseconds(std::llround(v * 1000));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace raidhost;
  installStopSignals();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path machine = platform::win::System::machineDirFromEnvironment();
  std::filesystem::path driver;
  platform::scsiport::PortOptions options;
  bool json = false;
  std::chrono::milliseconds wait{0};
  std::size_t i = 0;
  // --json first, so that even a refused option is said in JSON.
  for (const std::string& a : args) json = json || a == "--json";
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return std::fflush(stdout) == 0 && !std::ferror(stdout) ? kExitDone : kExitFailed;
    }
    if (args[i] == "--pnp") {
      options.discovery = platform::scsiport::PortOptions::Discovery::PlugAndPlay;
    } else if (args[i] == "--json") {
      json = true;
    } else if (args[i] == "--machine" || args[i] == "--driver" || args[i] == "--wait-lock") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return refuse(json, args[i] + " needs a value");
      if (args[i] == "--wait-lock" && !waitSeconds(args[i + 1], &wait))
        return refuse(json, "--wait-lock: '" + args[i + 1] + "' is not a number of seconds 0-86400");
      if (args[i] == "--machine") machine = args[i + 1];
      if (args[i] == "--driver") driver = args[i + 1];
      ++i;
    } else {
      return refuse(json, "unknown option " + args[i]);
    }
  }
  std::vector<std::string> command(args.begin() + long(i), args.end());
  if (command.empty()) command = {"list"};

  Session session(machine, driver, options, std::cout, std::cerr);
  session.setJson(json);
  session.setLock(commandLine(argc, argv), wait);
  int status = kExitDone;
  try {
    if (command[0] == "session") {
      status = runSession(session, command);
    } else {
      Command c;
      try {
        c = parseCommand(command);
      } catch (const UsageError& e) {
        return refuse(json, e.what());
      }
      if (c.verb == Verb::Quit) return refuse(json, "quit ends a session; on its own it has nothing to end");
      if (std::optional<std::string> why = sessionOnly(c)) return refuse(json, *why);
      session.setSingle(true);
      session.run(c);
    }
    std::cout.flush();
    if (!std::cout) throw CommandFailed("the output cannot be written");
    return status;
  } catch (const UsageError& e) {
    return refuse(json, e.what());
  } catch (const HostError& e) {
    printError(std::cerr, json, e.status(), e.what());
    return e.status();
  } catch (const MachineBusy& e) {
    printError(std::cerr, json, kExitMachineBusy, e.what());
    return kExitMachineBusy;
  } catch (const Interrupted& e) {
    // Ended in order: the temporary files are gone with the unwinding; the
    // driver is shut down as the system shuts it down.
    const bool driver = session.driverStarted();
    std::vector<std::string> chores;
    try {
      chores = session.stopInOrder();
    } catch (const std::exception& failed) {
      chores.push_back("(the driver's shutdown failed: " + std::string(failed.what()) + ")");
    }
    const std::string text = std::string(e.what()) + (driver ? ": the driver was stopped in order" : "");
    if (json) {
      std::cerr << JsonObject()
                       .text("object", "error")
                       .text("error", text)
                       .number("status", kExitDriverStopped)
                       .raw("chores", jsonArray(chores))
                       .str()
                << std::endl;
    } else {
      std::cerr << "kalvhost: " << text << "\n";
      for (const std::string& line : chores) std::cerr << "kalvhost: " << line << "\n";
    }
    return kExitDriverStopped;
  } catch (const std::logic_error& e) {
    // The port driver or the hardware caught the driver doing what it must not.
    session.abandon();
    printError(std::cerr, json, kExitDriverStopped, std::string("the driver broke a rule: ") + e.what());
    return kExitDriverStopped;
  }
}
