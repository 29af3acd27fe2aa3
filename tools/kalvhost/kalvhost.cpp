// kalvhost: starts the RAID driver on a simulated machine and talks to its
// targets as the operating system would, or, with the driver stopped,
// defines arrays on the machine's disks and clears them again.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/win/system.h"
#include "tools/kalvhost/array_access.h"
#include "tools/kalvhost/disk_arrays.h"
#include "tools/kalvhost/host_session.h"

namespace {

const char kUsage[] =
    "usage: kalvhost [--machine DIR] [--driver FILE] [--pnp] [COMMAND]\n"
    "Starts the RAID driver on the machine's controllers (the machine of SIM_MACHINE, else the default one).\n"
    "commands:\n"
    "  list                      the adapters, their disks and arrays (layout, capacity, state, members),\n"
    "                            and what each other target answers (the default)\n"
    "  read ADAPTER TARGET LBA COUNT FILE\n"
    "                            copy COUNT sectors of the array from LBA on into FILE\n"
    "  write ADAPTER TARGET LBA FILE\n"
    "                            copy FILE onto the array from LBA on (its last sector padded with zeros)\n"
    "  inquiry ADAPTER TARGET    send INQUIRY and print the reply\n"
    "  tur ADAPTER TARGET        send TEST UNIT READY and print the status\n"
    "  define LAYOUT DISKS [--controller N] [--block SECTORS] [--name TEXT] [--slot K]\n"
    "                            make an array (stripe, mirror or span) of the disks DISKS (the numbers M\n"
    "                            of their [raid.N.disk.M] sections, in member order: 0,1) by writing its\n"
    "                            configuration blocks onto their images; the driver is not started.\n"
    "                            Defaults: the first controller, blocks of 128, the layout's own name,\n"
    "                            the lowest free slot (the array's target). A disk already in an array\n"
    "                            is refused\n"
    "  undefine DISKS [--controller N]\n"
    "                            clear the configuration blocks of the disks of an array (all of them)\n"
    "Sectors are 512 bytes; ADAPTER.TARGET names an array as the listing shows it.\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

// A command line that cannot be run: what is wrong with it, then the usage.
int refuse(const std::string& why) {
  std::cerr << "kalvhost: " << why << "\n";
  return usage();
}

bool number(const std::string& text, std::uint64_t max, std::uint64_t* out) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(text);
  return *out <= max;
}

int list(raidhost::HostSession& s) {
  auto& port = s.port();
  if (port.adapterCount() == 0) {
    std::cout << "no adapter found\n";
    return 0;
  }
  for (unsigned a = 0; a < port.adapterCount(); ++a) {
    std::cout << raidhost::describeAdapter(port, a) << "\n";
    std::vector<std::string> disks = raidhost::describeDisks(port, a);
    std::cout << "  disks: " << (disks.empty() ? "none found" : std::to_string(disks.size()) + " found") << "\n";
    for (const std::string& d : disks) std::cout << d << "\n";
    for (UCHAR t = 0; t < port.config(a).MaximumNumberOfTargets; ++t) {
      if (auto array = raidhost::findArray(s, a, t)) {
        for (const std::string& line : raidhost::describeArray(*array)) std::cout << line << "\n";
        continue;
      }
      raidhost::Reply inquiry = s.inquiry(a, t);
      std::cout << "  target " << a << "." << int(t) << ": INQUIRY " << raidhost::statusText(inquiry);
      if ((inquiry.srbStatus & 0x3F) == SRB_STATUS_SUCCESS) std::cout << ": " << raidhost::describeInquiry(inquiry);
      std::cout << "\n";
      if ((inquiry.srbStatus & 0x3F) != SRB_STATUS_SUCCESS) continue;
      std::cout << "    TEST UNIT READY: " << raidhost::statusText(s.testUnitReady(a, t)) << "\n";
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::filesystem::path machine = platform::win::System::machineDirFromEnvironment();
  std::filesystem::path driver;
  platform::scsiport::PortOptions options;
  std::size_t i = 0;
  for (; i < args.size() && args[i].rfind("--", 0) == 0; ++i) {
    if (args[i] == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (args[i] == "--pnp") {
      options.discovery = platform::scsiport::PortOptions::Discovery::PlugAndPlay;
    } else if ((args[i] == "--machine" || args[i] == "--driver") && i + 1 < args.size()) {
      (args[i] == "--machine" ? machine : driver) = args[i + 1];
      ++i;
    } else {
      return usage();
    }
  }
  std::vector<std::string> command(args.begin() + long(i), args.end());
  if (command.empty()) command = {"list"};
  std::uint64_t adapter = 0, target = 0, lba = 0, count = 0;
  const std::string& verb = command[0];
  if (verb == "define" || verb == "undefine") {
    try {
      for (const std::string& line : raidhost::changeArrays(machine, command)) std::cout << line << "\n";
      return 0;
    } catch (const raidhost::HostError& e) {
      std::cerr << "kalvhost: " << e.what() << "\n";
      return 2;
    }
  }
  bool addressed = verb == "inquiry" || verb == "tur" || verb == "read" || verb == "write";
  std::size_t arity = verb == "read" ? 6 : verb == "write" ? 5 : addressed ? 3 : 1;
  if (!addressed && verb != "list") return refuse("unknown command '" + verb + "'");
  if (command.size() != arity)
    return refuse(verb + " takes " + std::to_string(arity - 1) + " argument(s), not " +
                  std::to_string(command.size() - 1));
  if (addressed && !number(command[1], 7, &adapter))
    return refuse("'" + command[1] + "' is not an adapter number 0-7");
  if (addressed && !number(command[2], 255, &target))
    return refuse("'" + command[2] + "' is not a target number 0-255");
  if ((verb == "read" || verb == "write") && !number(command[3], 0xFFFFFFFFu, &lba))
    return refuse("'" + command[3] + "' is not a sector number 0-4294967295");
  if (verb == "read" && !number(command[4], 0xFFFFFFFFu, &count))
    return refuse("'" + command[4] + "' is not a sector count 0-4294967295");

  try {
    raidhost::HostSession session(machine, driver, options);
    NTSTATUS status = session.start();
    char line[96];
    std::snprintf(line, sizeof line, "driver %s: DriverEntry answered 0x%08X, %u adapter(s)\n",
                  session.driverPath().filename().c_str(), unsigned(status), session.port().adapterCount());
    std::cout << "machine " << machine.string() << "\n" << line;
    for (const std::string& unserved : session.unservedControllers()) std::cout << unserved << "\n";
    if (verb == "list") return list(session);
    if (verb == "read" || verb == "write") {
      auto array = raidhost::findArray(session, unsigned(adapter), UCHAR(target));
      if (!array) throw raidhost::HostError("there is no array at " + command[1] + "." + command[2]);
      std::filesystem::path file = command.back();
      std::uint64_t moved = verb == "read" ? raidhost::readSectors(session, *array, lba, count, file)
                                           : raidhost::writeSectors(session, *array, lba, file);
      std::cout << (verb == "read" ? "read " : "wrote ") << moved << " sectors " << (verb == "read" ? "from" : "to")
                << " array " << adapter << "." << target << " at sector " << lba << (verb == "read" ? " into " : " from ")
                << file.string() << "\n";
      return 0;
    }
    raidhost::Reply reply = command[0] == "inquiry" ? session.inquiry(unsigned(adapter), UCHAR(target))
                                                    : session.testUnitReady(unsigned(adapter), UCHAR(target));
    std::cout << command[0] << " " << adapter << "." << target << ": " << raidhost::statusText(reply) << "\n";
    if (!reply.data.empty() && (reply.srbStatus & 0x3F) == SRB_STATUS_SUCCESS) {
      std::cout << raidhost::describeInquiry(reply) << "\n" << raidhost::hexDump(reply.data);
    }
    return 0;
  } catch (const raidhost::HostError& e) {
    std::cerr << "kalvhost: " << e.what() << "\n";
    return 2;
  } catch (const std::logic_error& e) {
    // The port driver or the hardware caught the driver doing what it must not.
    std::cerr << "kalvhost: the driver broke a rule: " << e.what() << "\n";
    return 3;
  }
}
