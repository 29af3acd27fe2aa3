/*
 * Runs the kalvhost program as a child process on a temporary machine folder and checks its exit
 * code and the text it prints. A test makes a TempMachine, passes its folder and the command's
 * arguments to the kalvhost helper, and searches the captured output for exact phrases, so changed
 * wording in a message fails here. Failed expectations print the output, which is the first place
 * to look for the cause.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "platform/win/process.h"
#include "sim/machine/temp_machine.h"

namespace fs = std::filesystem;
using sim::machine::TempMachine;

namespace {

// A code of -1 stands for a program that did not start or gave no exit code within the wait; no
// test expects it.
struct HostRun {
  int code;
  std::string out;
};

// The output is read back only after the wait, so it holds what the program wrote up to its end.
// The folder option goes before the caller's arguments.
HostRun kalvhost(const fs::path& machine, std::vector<std::string> args) {
  std::vector<std::string> all = {"--machine", machine.string()};
  all.insert(all.end(), args.begin(), args.end());
  fs::path out = machine / "kalvhost-output.txt";
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(SD_KALVHOST, all, machine, &error, out);
  if (!p) return {-1, "cannot start kalvhost"};
  auto code = p->wait(std::chrono::seconds(120));
  std::ifstream in(out);
  return {code.value_or(-1), std::string((std::istreambuf_iterator<char>(in)), {})};
}

TEST(Kalvhost, TheDefaultMachineShowsItsControllerAndThePseudoDevice) {
  TempMachine m(TempMachine::From::Default);
  HostRun r = kalvhost(m.dir(), {});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("DriverEntry answered 0x00000000, 1 adapter(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("adapter 0: PCI bus 0 slot 9, interrupt 11, registers at 0xFEBFF000, 4 targets"),
            std::string::npos)
      << r.out;
  // The driver probed the four disks; their IDENTIFY strings as it keeps them.
  EXPECT_NE(r.out.find("disks: 4 found"), std::string::npos) << r.out;
  // Ports count from 0 and serial numbers from 1: port 0 has SIMDISK0001, port 3 has SIMDISK0004.
  for (int port = 0; port < 4; ++port) {
    std::string line = "channel " + std::to_string(port) + " device 0: \"Simulated ATA Disk\" serial \"SIMDISK000" +
                       std::to_string(port + 1) + "\" firmware \"1.00\", 16777216 sectors, CHS 16383/16/63, PIO 4, UDMA 5";
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // Their images are sparse files in the machine's state folder.
  EXPECT_EQ(fs::file_size(m.dir() / "state/raid0-port3-dev0.img"), 16777216ull * 512);
  // INQUIRY text has fixed widths, so the blanks count: 8 characters of vendor, 16 of product, 4
  // of revision.
  EXPECT_NE(r.out.find("target 0.0: INQUIRY good: \"Tessari \" \"0+0 Pseudo      \" \"1.10\" (direct access)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("TEST UNIT READY: selection time-out"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("target 0.3: INQUIRY selection time-out"), std::string::npos) << r.out;

  // The second run works on the same folder, with the state the first one left in it.
  HostRun pnp = kalvhost(m.dir(), {"--pnp"});
  ASSERT_EQ(pnp.code, 0) << pnp.out;
  EXPECT_NE(pnp.out.find("0+0 Pseudo"), std::string::npos) << pnp.out;
}

TEST(Kalvhost, AnInquiryPrintsTheReply) {
  TempMachine m(TempMachine::From::Default);
  HostRun r = kalvhost(m.dir(), {"inquiry", "0", "0"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("inquiry 0.0: good"), std::string::npos) << r.out;
  // Byte 0 is 00, a direct-access device; bytes 8 to 15 are the vendor text, 54 65 73 73 61 72 69
  // 20 for "Tessari " with its blank.
  EXPECT_NE(r.out.find("0000: 00 00 02 02 20 00 00 13 54 65 73 73 61 72 69 20"), std::string::npos) << r.out;
  // A SCSI failure is a result to report, not a failure of the program: the exit code stays 0.
  HostRun tur = kalvhost(m.dir(), {"tur", "0", "1"});
  ASSERT_EQ(tur.code, 0) << tur.out;
  EXPECT_NE(tur.out.find("tur 0.1: selection time-out"), std::string::npos) << tur.out;
}

TEST(Kalvhost, BadInputIsAClearError) {
  struct Case {
    const char* name;
    std::string ini;  // empty: the default machine's
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  // Code 2 goes with input that is rejected, code 0 with a run that merely finds nothing. Target
  // 300 fails as a bad argument, while 7 is accepted and then found missing on the adapter.
  const Case cases[] = {
      {"a bad description", "[raid.0]\nslot = 99\n", {}, 2, "machine.ini:2: [raid.0] slot: 99 is outside 0..31"},
      {"a disk without its controller", "[raid.0.disk.0]\nsize = 1\n", {}, 2, "names a controller that has no [raid.0] section"},
      {"no such adapter", "", {"inquiry", "1", "0"}, 2, "there is no adapter 1 (1 found)"},
      {"no such driver", "", {"--driver", "/nonexistent/libKalvport.so"}, 2, "cannot be loaded"},
      {"a bad command", "", {"format", "0"}, 2, "usage: kalvhost"},
      {"a target out of range", "", {"tur", "0", "300"}, 2, "usage: kalvhost"},
      {"a target the adapter does not have", "", {"tur", "0", "7"}, 0, "no such target on the adapter"},
      {"no controller", "[machine]\nname = bare\n", {}, 0, "no adapter found"},
      {"a controller without disks", "[raid.0]\n", {}, 0, "disks: none found"},
      {"a disk image of another size", "[raid.0]\n[raid.0.disk.0]\nsectors = 100\nimage = odd.img\n", {}, 2,
       "holds 1 sectors, but the disk is described with 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m(TempMachine::From::Default);
    if (!c.ini.empty()) m.writeDescription(c.ini);
    // The folder must exist before the stream can create the file. The 512 bytes make one sector,
    // against the 100 that the last case describes.
    fs::create_directories(m.dir() / "state");
    std::ofstream(m.dir() / "state/odd.img") << std::string(512, 'x');
    HostRun r = kalvhost(m.dir(), c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
  }
}

TEST(Kalvhost, TheStagedDriverIsTheBuiltOne) {
  TempMachine m(TempMachine::From::Default);
  HostRun r = kalvhost(m.dir(), {"--driver", SD_KALVPORT, "tur", "0", "0"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("driver libKalvport.so"), std::string::npos) << r.out;
}

}  // namespace
