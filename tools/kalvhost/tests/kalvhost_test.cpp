#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "platform/win/process.h"
#include "sim/machine/temp_machine.h"
#include "tools/kalvhost/tests/host_run.h"

namespace fs = std::filesystem;
using sim::machine::TempMachine;

namespace {

using namespace raidhost::testing;

// The default machine's controller and disks without its arrays.
const char kBlankDisks[] =
    "[raid.0]\nchip = 0x14\n"
    "[raid.0.disk.0]\nport = 0\nmodel = Simulated ATA Disk\nserial = SIMDISK0001\n"
    "[raid.0.disk.1]\nport = 1\nmodel = Simulated ATA Disk\nserial = SIMDISK0002\n";

TEST(Kalvhost, TheDefaultMachineShowsItsControllerDisksAndArrays) {
  TempMachine m(TempMachine::From::Default);
  HostRun r = kalvhost(m.dir(), {});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("DriverEntry answered 0x00000000, 1 adapter(s)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("adapter 0: PCI bus 0 slot 9, interrupt 11, registers at 0xFEBFF000, 4 targets"),
            std::string::npos)
      << r.out;
  // The driver probed the four disks; their IDENTIFY strings as it keeps them.
  EXPECT_NE(r.out.find("disks: 4 found"), std::string::npos) << r.out;
  for (int port = 0; port < 4; ++port) {
    std::string line = "channel " + std::to_string(port) + " device 0: \"Simulated ATA Disk\" serial \"SIMDISK000" +
                       std::to_string(port + 1) + "\" firmware \"1.00\", 16777216 sectors, CHS 16383/16/63, PIO 4, UDMA 5";
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
  // Their images are sparse files in the machine's state folder.
  EXPECT_EQ(fs::file_size(m.dir() / "state/raid0-port3-dev0.img"), 16777216ull * 512);
  // The arrays the machine's disks were made with, as the driver read them
  // back from the disks: a mirror of 16,777,089 usable sectors (the block
  // sits on the last track) and a stripe of two such disks in blocks of 64.
  const char* arrays[] = {
      "  array 0.0: mirror of 2 disks, 16777089 sectors (8.0 GiB), ready\n"
      "    member 0: channel 0 device 0, 16777089 usable sectors, good\n"
      "    member 1: channel 1 device 0, 16777089 usable sectors, good\n",
      "  array 0.1: stripe of 2 disks, 33554176 sectors (16.0 GiB), ready\n"
      "    member 0: channel 2 device 0, 16777089 usable sectors, good\n"
      "    member 1: channel 3 device 0, 16777089 usable sectors, good\n",
      "  target 0.2: INQUIRY selection time-out",
  };
  for (const char* a : arrays) EXPECT_NE(r.out.find(a), std::string::npos) << a << "\n" << r.out;

  HostRun pnp = kalvhost(m.dir(), {"--pnp"});
  ASSERT_EQ(pnp.code, 0) << pnp.out;
  EXPECT_NE(pnp.out.find("array 0.1: stripe of 2 disks"), std::string::npos) << pnp.out;
}

TEST(Kalvhost, TheDefaultMachinesEnclosureShowsItsReadingsAndLeds) {
  TempMachine m(TempMachine::From::Default);
  HostRun r = kalvhost(m.dir(), {});
  ASSERT_EQ(r.code, 0) << r.out;
  for (int ch = 0; ch < 4; ++ch) {
    // The driver's readings, as its enclosure record carries them (no 3.3 V
    // rail there): the monitor chip's counts with fan divisor 4, the rails
    // in the chip's steps; the bay's LEDs as the disk's found commands left
    // them (status colour 3, activity mode 1, global colour 3 with pattern
    // 2) and the channel idle (activity pattern 2).
    std::string bay = "    channel " + std::to_string(ch) + ": bay " + std::to_string(ch) +
                      " of a four-bay enclosure with a monitor chip\n"
                      "      temperatures 35.0, 37.5, 33.0 degrees C; fans 4821, 4687, 4623 rpm; "
                      "5 V 5026 mV, 12 V 12038 mV\n"
                      "      LEDs: status good (colour 3), pattern none set; activity on (mode 1), idle (pattern 2); "
                      "global good (colour 3), idle (pattern 2): 0x40\n";
    EXPECT_NE(r.out.find(bay), std::string::npos) << bay << "\n" << r.out;
  }
}

TEST(Kalvhost, AnEnclosureFaultSetThroughAKnobShowsInTheReadings) {
  struct Case {
    const char* knobs;
    const char* shows;
  };
  const Case cases[] = {
      {"fan_stops = 2\n", "fans 4821, 1323, 4623 rpm"},  // a stopped fan counts 255
      {"temperature3 = 71.5\n", "temperatures 35.0, 37.5, 71.5 degrees C"},
      {"voltage_12v = 11000\n", "12 V 11004 mV"},  // register 181 in steps of 60.8 mV
      {"answers = nonsense\nkind_byte = 0x1F\n", "no readings (no usable monitor chip)"},
      {"stops_answering_after = 0\n", nullptr},  // no enclosure at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.knobs);
    TempMachine m(TempMachine::From::Default);
    std::string ini = "[raid.0]\nchip = 0x14\n";
    for (int p = 0; p < 4; ++p) ini += "[raid.0.disk." + std::to_string(p) + "]\nport = " + std::to_string(p) + "\n";
    ini += "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n";
    ini += std::string("[raid.0.enclosure.0]\n") + c.knobs;
    m.writeDescription(ini);
    HostRun r = kalvhost(m.dir(), {});
    ASSERT_EQ(r.code, 0) << r.out;
    const std::string& out = r.out;
    if (!c.shows) {
      EXPECT_EQ(out.find("enclosures:"), std::string::npos) << out;
      continue;
    }
    EXPECT_NE(out.find(c.shows), std::string::npos) << c.shows << "\n" << out;
  }
}

TEST(Kalvhost, DisksWithoutArraysShowThePseudoDevice) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(kBlankDisks);
  HostRun r = kalvhost(m.dir(), {});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("disks: 2 found"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("target 0.0: INQUIRY good: \"Tessari \" \"0+0 Pseudo      \" \"1.10\" (direct access)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("TEST UNIT READY: selection time-out"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("target 0.3: INQUIRY selection time-out"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("array 0."), std::string::npos) << r.out;
}

TEST(Kalvhost, AnInquiryPrintsTheReply) {
  TempMachine m(TempMachine::From::Default);
  HostRun r = kalvhost(m.dir(), {"inquiry", "0", "0"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("inquiry 0.0: good"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("0000: 00 00 02 02 20 00 00 13 54 65 73 73 61 72 69 20"), std::string::npos) << r.out;
  HostRun tur = kalvhost(m.dir(), {"tur", "0", "2"});
  ASSERT_EQ(tur.code, 0) << tur.out;
  EXPECT_NE(tur.out.find("tur 0.2: selection time-out"), std::string::npos) << tur.out;
}

TEST(Kalvhost, BadInputIsAClearError) {
  struct Case {
    const char* name;
    std::string ini;  // empty: the default machine's
    std::vector<std::string> args;
    int code;
    std::string says;
  };
  const Case cases[] = {
      {"a bad description", "[raid.0]\nslot = 99\n", {}, 2, "machine.ini:2: [raid.0] slot: 99 is outside 0..31"},
      {"a disk without its controller", "[raid.0.disk.0]\nsize = 1\n", {}, 2, "names a controller that has no [raid.0] section"},
      {"no such adapter", "", {"inquiry", "1", "0"}, 2, "there is no adapter 1 (1 found)"},
      {"no such driver", "", {"--driver", "/nonexistent/libKalvport.so"}, 2, "cannot be loaded"},
      {"a bad command", "", {"format", "0"}, 2, "unknown command 'format'"},
      {"a target out of range", "", {"tur", "0", "300"}, 2, "'300' is not a target number 0-255"},
      {"a target the adapter does not have", "", {"tur", "0", "7"}, 0, "no such target on the adapter"},
      {"no controller", "[machine]\nname = bare\n", {}, 0, "no adapter found"},
      {"a controller without disks", "[raid.0]\n", {}, 0, "disks: none found"},
      {"a read past the array's end", "", {"read", "0", "1", "33554170", "7", "out.bin"}, 2,
       "sectors 33554170 to 33554176 lie past the end of array 0.1 (33554176 sectors, the last is 33554175)"},
      {"a read that starts past the end", "", {"read", "0", "0", "4294967295", "1", "out.bin"}, 2,
       "lie past the end of array 0.0"},
      {"a read of no sectors", "", {"read", "0", "0", "0", "0", "out.bin"}, 2, "no sectors to move"},
      {"a read of a target that is no array", "", {"read", "0", "2", "0", "1", "out.bin"}, 2, "there is no array at 0.2"},
      {"a read into a folder that does not exist", "", {"read", "0", "0", "0", "1", "/nonexistent/out.bin"}, 2,
       "/nonexistent/out.bin: cannot be written"},
      {"a write of a missing file", "", {"write", "0", "0", "0", "missing.bin"}, 2, "missing.bin: no such file"},
      {"a write of an empty file", "", {"write", "0", "0", "0", "empty.bin"}, 2, "is empty: no sectors to write"},
      {"a write past the end", "", {"write", "0", "0", "16777088", "two-sectors.bin"}, 2,
       "sectors 16777088 to 16777089 lie past the end of array 0.0"},
      {"a sector number that is no number", "", {"read", "0", "0", "12x", "1", "out.bin"}, 2, "'12x' is not a sector number"},
      {"a sector number beyond 32 bits", "", {"read", "0", "0", "4294967296", "1", "out.bin"}, 2,
       "'4294967296' is not a sector number 0-4294967295"},
      {"a read without its file", "", {"read", "0", "0", "0", "1"}, 2, "read takes 5 argument(s), not 4"},
      {"a write to the pseudo device", kBlankDisks, {"write", "0", "0", "0", "two-sectors.bin"}, 2,
       "there is no array at 0.0"},
      {"a disk image of another size", "[raid.0]\n[raid.0.disk.0]\nsectors = 100\nimage = odd.img\n", {}, 2,
       "holds 1 sectors, but the disk is described with 100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m(TempMachine::From::Default);
    if (!c.ini.empty()) m.writeDescription(c.ini);
    fs::create_directories(m.dir() / "state");
    std::ofstream(m.dir() / "state/odd.img") << std::string(512, 'x');
    std::ofstream(m.dir() / "empty.bin").flush();
    std::ofstream(m.dir() / "two-sectors.bin") << std::string(1000, 'y');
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

namespace {

// An outside program, run to its end; its exit code.
int runTool(const fs::path& dir, const std::string& program, const std::vector<std::string>& args) {
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(program, args, dir, &error, dir / "tool-output.txt");
  if (!p) return -1;
  return p->wait(std::chrono::seconds(60)).value_or(-1);
}

fs::path sbinTool(const char* name) {
  for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/"}) {
    if (fs::exists(std::string(dir) + name)) return std::string(dir) + name;
  }
  return {};
}

}  // namespace

TEST(Kalvhost, AFileSystemImageGoesOntoTheMirrorAndComesBack) {
  fs::path mke2fs = sbinTool("mke2fs"), e2fsck = sbinTool("e2fsck");
  ASSERT_FALSE(mke2fs.empty() || e2fsck.empty()) << "e2fsprogs is missing (scripts/install-deps installs it)";
  TempMachine m(TempMachine::From::Default);
  // A 4 MiB ext2 file system in a file, as a person would make one.
  ASSERT_EQ(runTool(m.dir(), mke2fs, {"-q", "-F", "-t", "ext2", "-L", "onmirror", (m.dir() / "fs.img").string(), "4096"}), 0);
  HostRun w = kalvhost(m.dir(), {"write", "0", "0", "0", "fs.img"});
  ASSERT_EQ(w.code, 0) << w.out;
  EXPECT_NE(w.out.find("wrote 8192 sectors to array 0.0 at sector 0 from fs.img"), std::string::npos) << w.out;
  // Another run of the machine: the driver finds the array on the disks again.
  HostRun r = kalvhost(m.dir(), {"read", "0", "0", "0", "8192", "back.img"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fileBytes(m.dir() / "back.img"), fileBytes(m.dir() / "fs.img"));
  EXPECT_EQ(runTool(m.dir(), e2fsck, {"-f", "-n", (m.dir() / "back.img").string()}), 0)
      << fileBytes(m.dir() / "tool-output.txt");
  // Both halves of the mirror hold it, at the same sectors.
  std::string half0 = fileBytes(m.dir() / "state/raid0-port0-dev0.img", 0, 4 << 20);
  EXPECT_EQ(half0, fileBytes(m.dir() / "fs.img"));
  EXPECT_EQ(half0, fileBytes(m.dir() / "state/raid0-port1-dev0.img", 0, 4 << 20));
}

TEST(Kalvhost, AFileOfOddSizeRoundTripsThroughTheStripe) {
  TempMachine m(TempMachine::From::Default);
  std::string bytes = noiseFile(m.dir() / "odd.bin", 300 * 512 + 100, 12345);
  // From a sector inside a block of the second member, across several blocks.
  HostRun w = kalvhost(m.dir(), {"write", "0", "1", "100", "odd.bin"});
  ASSERT_EQ(w.code, 0) << w.out;
  EXPECT_NE(w.out.find("wrote 301 sectors"), std::string::npos) << w.out;
  HostRun r = kalvhost(m.dir(), {"read", "0", "1", "100", "301", "back.bin"});
  ASSERT_EQ(r.code, 0) << r.out;
  std::string back = fileBytes(m.dir() / "back.bin");
  ASSERT_EQ(back.size(), 301u * 512);
  EXPECT_EQ(back.substr(0, bytes.size()), bytes);
  EXPECT_EQ(back.substr(bytes.size()), std::string(512 - 100, '\0')) << "the last sector is padded with zeros";
  // Array sector 100 lies in the second member's first block of 64 (row 0
  // holds sectors 0-63 on member 0 and 64-127 on member 1).
  EXPECT_EQ(fileBytes(m.dir() / "state/raid0-port3-dev0.img", 36 * 512, 512), bytes.substr(0, 512));
  EXPECT_EQ(fileBytes(m.dir() / "state/raid0-port2-dev0.img", 64 * 512, 512), bytes.substr(28 * 512, 512));
}

// A disk image that refuses a write (here: it lies past the file size limit
// kalvhost runs under) is a disk whose write fails: the driver hears of it as
// a failed command and the host as a failed WRITE, named with its sector;
// nothing of the simulator gives way. Without the limit the same write then
// goes through.
TEST(Kalvhost, AWriteTheImagesRefuseFailsAsAWriteOfTheArray) {
  TempMachine m(TempMachine::From::Default);
  std::string bytes = noiseFile(m.dir() / "file.bin", 64 * 1024, 99);
  HostRun made = kalvhost(m.dir(), {"list"});  // the images made at their size, without the limit
  ASSERT_EQ(made.code, 0) << made.out;
  // Array 0.1 is a stripe of two disks in blocks of 64 sectors: its sector
  // 16384 is sector 8192 (4 MiB) of the first member, past the limit
  // whether the shell counts it in blocks of 512 or 1024 bytes.
  std::vector<std::string> args = {"-c", "trap '' XFSZ; ulimit -f 2048; exec \"$0\" \"$@\"", SD_KALVHOST, "--machine",
                                   m.dir().string(), "write", "0", "1", "16384", "file.bin"};
  fs::path out = m.dir() / "limited-output.txt";
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess("/bin/sh", args, m.dir(), &error, out);
  ASSERT_TRUE(p) << error;
  EXPECT_EQ(p->wait(std::chrono::seconds(120)).value_or(-1), 1);  // the array failed the write
  std::string said = fileBytes(out);
  EXPECT_NE(said.find("WRITE of array 0.1 at sector 16384 failed"), std::string::npos) << said;
  EXPECT_EQ(fileBytes(m.dir() / "state/raid0-port2-dev0.img", 8192 * 512, 512), std::string(512, '\0'));

  HostRun w = kalvhost(m.dir(), {"write", "0", "1", "16384", "file.bin"});
  ASSERT_EQ(w.code, 0) << w.out;
  EXPECT_EQ(fileBytes(m.dir() / "state/raid0-port2-dev0.img", 8192 * 512, 512), bytes.substr(0, 512));
}

namespace {

// The default machine's four disks, and the mirror of its first two only.
const char kFourBlankDisks[] =
    "[raid.0]\nchip = 0x14\n"
    "[raid.0.disk.0]\nport = 0\n[raid.0.disk.1]\nport = 1\n[raid.0.disk.2]\nport = 2\n[raid.0.disk.3]\nport = 3\n";
const std::string kMirrorOnly =
    std::string(kFourBlankDisks) + "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n";
// Where the block of an 8 GiB disk lies (the first sector of its last track).
constexpr std::size_t kBlockAt = 16777089ull * 512;

// Every image of the machine's state folder: its size and the bytes of its
// block sectors.
std::map<std::string, std::string> images(const fs::path& machine) { return raidhost::testing::images(machine, kBlockAt); }

std::string imageOf(int port) { return "state/raid0-port" + std::to_string(port) + "-dev0.img"; }

// A file written to array 0.TARGET from LBA on and read back whole (its
// last sector padded).
void roundTrip(const fs::path& machine, const std::string& target, unsigned lba, const std::string& bytes) {
  std::string sectors = std::to_string((bytes.size() + 511) / 512);
  HostRun w = kalvhost(machine, {"write", "0", target, std::to_string(lba), "file.bin"});
  ASSERT_EQ(w.code, 0) << w.out;
  HostRun r = kalvhost(machine, {"read", "0", target, std::to_string(lba), sectors, "back.bin"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fileBytes(machine / "back.bin").substr(0, bytes.size()), bytes) << "array 0." << target;
}

}  // namespace

// Arrays made on a machine's disks by writing their blocks, with the driver
// stopped: the driver then finds and serves them; cleared, they are gone.
TEST(Kalvhost, DefinedArraysAreServedByTheDriver) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(kFourBlankDisks);
  HostRun mirror = kalvhost(m.dir(), {"define", "mirror", "0,1", "--name", "Pair"});
  ASSERT_EQ(mirror.code, 0) << mirror.out;
  EXPECT_NE(mirror.out.find("defined array 0.0 on [raid.0]'s disks 0, 1: mirror of 2 disks, blocks of 128, 16777089 "
                            "sectors, \"Pair\""),
            std::string::npos)
      << mirror.out;
  // Only the members' images were made.
  EXPECT_TRUE(fs::exists(m.dir() / imageOf(0)) && fs::exists(m.dir() / imageOf(1)));
  EXPECT_FALSE(fs::exists(m.dir() / imageOf(2)) || fs::exists(m.dir() / imageOf(3)));
  HostRun stripe = kalvhost(m.dir(), {"define", "stripe", "3,2", "--block", "16"});
  ASSERT_EQ(stripe.code, 0) << stripe.out;
  EXPECT_NE(stripe.out.find("defined array 0.1 on [raid.0]'s disks 3, 2: stripe of 2 disks, blocks of 16"),
            std::string::npos)
      << stripe.out << "\nthe lowest free slot";

  HostRun list = kalvhost(m.dir(), {"list"});
  ASSERT_EQ(list.code, 0) << list.out;
  const char* arrays[] = {
      "  array 0.0: mirror of 2 disks, 16777089 sectors (8.0 GiB), ready\n"
      "    member 0: channel 0 device 0, 16777089 usable sectors, good\n"
      "    member 1: channel 1 device 0, 16777089 usable sectors, good\n",
      "  array 0.1: stripe of 2 disks, 33554176 sectors (16.0 GiB), ready\n"
      "    member 0: channel 3 device 0, 16777089 usable sectors, good\n"
      "    member 1: channel 2 device 0, 16777089 usable sectors, good\n",
  };
  for (const char* a : arrays) EXPECT_NE(list.out.find(a), std::string::npos) << a << "\n" << list.out;

  // A file goes through the stripe and comes back; its second block of 16
  // lies on the second member (disk 2).
  std::string bytes = noiseFile(m.dir() / "file.bin", 40 * 512 + 3, 777);
  roundTrip(m.dir(), "1", 0, bytes);
  EXPECT_EQ(fileBytes(m.dir() / imageOf(2), 0, 16 * 512), bytes.substr(16 * 512, 16 * 512));

  // Cleared, the stripe is gone; its disks take a span in its place.
  HostRun clear = kalvhost(m.dir(), {"undefine", "2,3"});
  ASSERT_EQ(clear.code, 0) << clear.out;
  EXPECT_NE(clear.out.find("cleared the configuration blocks of [raid.0]'s disks 2, 3"), std::string::npos) << clear.out;
  EXPECT_EQ(fileBytes(m.dir() / imageOf(3), kBlockAt, 2048), std::string(2048, '\0'));
  HostRun after = kalvhost(m.dir(), {"list"});
  EXPECT_NE(after.out.find("array 0.0: mirror of 2 disks"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("target 0.1: INQUIRY selection time-out"), std::string::npos) << after.out;
  HostRun span = kalvhost(m.dir(), {"define", "span", "2,3", "--slot", "3"});
  ASSERT_EQ(span.code, 0) << span.out;
  HostRun last = kalvhost(m.dir(), {"list"});
  EXPECT_NE(last.out.find("array 0.3: span of 2 disks, 33554178 sectors"), std::string::npos) << last.out;
}

// Whatever is refused writes nothing: no image is made or changed.
TEST(Kalvhost, DefineRefusesWhatItCannotMake) {
  struct Case {
    const char* name;
    std::string ini;  // empty: the default machine's (a mirror of disks 0, 1 and a stripe of 2, 3)
    std::vector<std::string> args;
    std::string says;
  };
  const std::string blank = kFourBlankDisks;
  const Case cases[] = {
      {"an unknown layout", blank, {"define", "raid5", "0,1"}, "unknown layout \"raid5\""},
      {"no disks", blank, {"define", "stripe"}, "usage: kalvhost define LAYOUT DISKS"},
      {"a word too many", blank, {"define", "stripe", "0", "1"}, "usage: kalvhost define LAYOUT DISKS"},
      {"a disk that is no number", blank, {"define", "stripe", "0,x"}, "'x' is not a disk number 0-7"},
      {"an empty disk in the list", blank, {"define", "stripe", "0,,1"}, "'' is not a disk number 0-7"},
      {"a disk the machine does not have", blank, {"define", "stripe", "0,5"},
       "names disk 5, but [raid.0.disk.5] does not exist"},
      {"a disk twice", blank, {"define", "stripe", "1,1"}, "is named twice"},
      {"a mirror of one disk", blank, {"define", "mirror", "0"}, "a mirror needs an even number of disks"},
      {"parity on two disks", blank, {"define", "parity", "0,1"}, "a parity array needs 3 to 8 disks"},
      {"nine disks", blank, {"define", "stripe", "0,1,2,3,0,1,2,3,0"}, "an array has 1 to 8 member disks, not 9"},
      {"a block that is no power of two", blank, {"define", "stripe", "0,1", "--block", "96"},
       "power of two from 4 to 128 sectors, not 96"},
      {"a block too small", blank, {"define", "stripe", "0,1", "--block", "2"}, "not 2"},
      {"a span with a block", blank, {"define", "span", "0,1", "--block", "64"}, "a span has no block size"},
      {"a name too long", blank, {"define", "stripe", "0", "--name", std::string(65, 'n')}, "a name has 1 to 64 bytes"},
      {"an empty name", blank, {"define", "stripe", "0", "--name", ""}, "a name has 1 to 64 bytes"},
      {"a name with a control character", blank, {"define", "stripe", "0", "--name", "tab\there"}, "control character"},
      {"a name that is not UTF-8", blank, {"define", "stripe", "0", "--name", "caf\xe9"}, "not UTF-8 text (byte 4)"},
      {"a slot out of range", blank, {"define", "stripe", "0", "--slot", "4"}, "'4' is not a slot 0-3"},
      {"a slot an array takes", kMirrorOnly, {"define", "stripe", "2,3", "--slot", "0"},
       "the slot 0 is taken by an array on raid.0's disks"},
      {"an unknown option", blank, {"define", "stripe", "0", "--width", "2"}, "unknown option --width"},
      {"an option without its value", blank, {"define", "stripe", "0", "--block"}, "--block needs a value"},
      {"a controller the machine does not have", blank, {"define", "stripe", "0", "--controller", "3"},
       "the machine has no controller [raid.3]"},
      {"no controller at all", "[machine]\nname = bare\n", {"define", "span", "0"}, "the machine has no RAID controller"},
      {"a third controller", "[raid.0]\n[raid.1]\n[raid.2]\n[raid.2.disk.0]\n", {"define", "span", "0", "--controller", "2"},
       "the driver serves two controllers"},
      {"a bad description", "[raid.0]\nslot = 99\n", {"define", "span", "0"}, "[raid.0] slot: 99 is outside 0..31"},
      {"a disk with no room for a block", "[raid.0]\n[raid.0.disk.0]\nsectors = 64\n", {"define", "span", "0"},
       "has no room for a configuration block"},
      {"a disk image of another size", "[raid.0]\n[raid.0.disk.0]\nimage = odd.img\n[raid.0.disk.1]\nport = 1\n",
       {"define", "stripe", "1,0"}, "holds 1 sectors, but the disk is described with 16777216"},
      {"disks of the default machine's arrays", "", {"define", "stripe", "1,2"},
       "disk 1 is already a member of an array (undefine that array first)"},
      {"a free disk with a disk of the mirror", kMirrorOnly, {"define", "span", "2,0"},
       "disk 0 is already a member"},
      {"clearing half a mirror", "", {"undefine", "1"}, "disk 0 is a member of the same array as disk 1"},
      {"clearing a disk in no array", kMirrorOnly, {"undefine", "0,1,2"}, "disk 2 is no array's member"},
      {"clearing with a layout", "", {"undefine", "mirror", "0,1"}, "usage: kalvhost undefine DISKS"},
      {"clearing with a block", "", {"undefine", "0,1", "--block", "16"}, "unknown option --block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m(TempMachine::From::Default);
    if (!c.ini.empty()) m.writeDescription(c.ini);
    // The machine's disks as a start makes them (the described arrays on them).
    ASSERT_NE(kalvhost(m.dir(), {"tur", "0", "0"}).code, -1);
    fs::create_directories(m.dir() / "state");
    std::ofstream(m.dir() / "state/odd.img") << std::string(512, 'x');
    auto before = images(m.dir());
    HostRun r = kalvhost(m.dir(), c.args);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(images(m.dir()), before) << "nothing written";
  }
}

namespace {

// Small disks (99,729 usable sectors each) keep the two-controller machines quick.
std::string disk(unsigned controller, unsigned m, unsigned port, unsigned device = 0) {
  return "[raid." + std::to_string(controller) + ".disk." + std::to_string(m) + "]\nport = " + std::to_string(port) +
         "\ndevice = " + std::to_string(device) + "\nsectors = 100000\n";
}
std::string array(unsigned controller, unsigned k, const char* layout, const char* disks) {
  return "[raid." + std::to_string(controller) + ".array." + std::to_string(k) + "]\nlayout = " + layout +
         "\ndisks = " + disks + "\nblock = 16\n";
}
std::string spanArray(unsigned controller, unsigned k, const char* disks) {
  return "[raid." + std::to_string(controller) + ".array." + std::to_string(k) + "]\nlayout = span\ndisks = " + disks +
         "\nslot = " + std::to_string(k) + "\n";
}

// An array of a two-controller machine, and where its first sectors lie:
// the image of the disk that holds array sectors 0-15 from its sector 0.
struct Served {
  std::string address;  // "1.0"
  std::string listed;   // the listing's line for it
  std::string firstImage;
};

}  // namespace

// Both controllers of a machine are served: each lists its disks and arrays,
// and data written to every array comes back equal from the next start of
// the machine, from the disks the layouts put it on.
TEST(Kalvhost, TwoControllersServeTheirArrays) {
  struct Case {
    const char* name;
    std::string ini;
    std::vector<std::string> says;
    std::vector<Served> arrays;
  };
  const Case cases[] = {
      {"a second controller with no disks",
       "[raid.0]\n" + disk(0, 0, 0) + disk(0, 1, 1) + array(0, 0, "mirror", "0, 1") + "[raid.1]\n",
       {"2 adapter(s)", "adapter 1: PCI bus 0 slot 10", "  disks: none found\n  target 1.0: INQUIRY selection time-out"},
       {{"0.0", "array 0.0: mirror of 2 disks, 99729 sectors", "raid0-port0-dev0.img"}}},
      {"arrays on both controllers",
       "[raid.0]\n" + disk(0, 0, 0) + disk(0, 1, 1) + disk(0, 2, 2) + array(0, 0, "stripe", "1, 0") +
           spanArray(0, 1, "2") + "[raid.1]\n" + disk(1, 0, 0) + disk(1, 1, 1) + disk(1, 2, 2) +
           array(1, 0, "mirror", "0, 1") + spanArray(1, 1, "2"),
       {"2 adapter(s)", "disks: 3 found", "channel 6 device 0"},
       {{"0.0", "array 0.0: stripe of 2 disks, 199456 sectors", "raid0-port1-dev0.img"},
        {"0.1", "array 0.1: span of 1 disks, 99729 sectors", "raid0-port2-dev0.img"},
        {"1.0", "array 1.0: mirror of 2 disks, 99729 sectors", "raid1-port1-dev0.img"},
        {"1.1", "array 1.1: span of 1 disks, 99729 sectors", "raid1-port2-dev0.img"}}},
      {"a SATA controller beside a parallel one",
       "[raid.0]\n" + disk(0, 0, 3) + spanArray(0, 2, "0") + "[raid.1]\nkind = parallel\n" + disk(1, 0, 0, 0) +
           disk(1, 1, 0, 1) + disk(1, 2, 1, 0) + array(1, 0, "stripe", "0, 1, 2"),
       {"2 adapter(s)", "channel 4 device 1", "    member 1: channel 4 device 1, 99729 usable sectors, good"},
       {{"0.2", "array 0.2: span of 1 disks, 99729 sectors", "raid0-port3-dev0.img"},
        {"1.0", "array 1.0: stripe of 3 disks, 299184 sectors", "raid1-port0-dev0.img"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m(TempMachine::From::Default);
    m.writeDescription(c.ini);
    HostRun list = kalvhost(m.dir(), {"list"});
    ASSERT_EQ(list.code, 0) << list.out;
    EXPECT_EQ(list.out.find("not served"), std::string::npos) << list.out;
    for (const std::string& s : c.says) EXPECT_NE(list.out.find(s), std::string::npos) << s << "\n" << list.out;
    std::map<std::string, std::string> written;
    std::uint32_t seed = 1;
    for (const Served& a : c.arrays) {
      EXPECT_NE(list.out.find(a.listed), std::string::npos) << a.listed << "\n" << list.out;
      std::string file = "in-" + a.address + ".bin";
      written[a.address] = noiseFile(m.dir() / file, 40 * 512, seed++);
      std::string adapter = a.address.substr(0, 1), target = a.address.substr(2);
      HostRun w = kalvhost(m.dir(), {"write", adapter, target, "0", file});
      ASSERT_EQ(w.code, 0) << w.out;
    }
    // The machine starts again and reads the arrays back from the disks.
    for (const Served& a : c.arrays) {
      std::string adapter = a.address.substr(0, 1), target = a.address.substr(2);
      std::string back = "out-" + a.address + ".bin";
      HostRun r = kalvhost(m.dir(), {"read", adapter, target, "0", "40", back});
      ASSERT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(fileBytes(m.dir() / back), written[a.address]) << a.address;
      // Blocks of 16: the first 16 sectors lie on the first member (a span's
      // and a mirror's from sector 0 on).
      EXPECT_EQ(fileBytes(m.dir() / "state" / a.firstImage, 0, 16 * 512), written[a.address].substr(0, 16 * 512))
          << a.address;
    }
  }
}

// Controllers the driver cannot serve are named at start with the reason;
// the arrays of those it serves work all the same.
TEST(Kalvhost, ControllersTheDriverCannotServeAreReported) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription("[raid.0]\ndevice_id = 0x7399\n" + disk(0, 0, 0) + "[raid.1]\n" + disk(1, 0, 0) +
                     spanArray(1, 0, "0") + "[raid.2]\n" + disk(2, 0, 1) + "[raid.3]\nclass = 0x0101\n");
  HostRun list = kalvhost(m.dir(), {"list"});
  ASSERT_EQ(list.code, 0) << list.out;
  const char* says[] = {
      "2 adapter(s)\n"
      "controller [raid.0] at PCI 00:09.0 is not served: its chip (vendor 0x1FA7, device 0x7399, class 0x0104) is not "
      "one the driver knows\n"
      "controller [raid.3] at PCI 00:0c.0 is not served: its chip (vendor 0x1FA7, device 0x7314, class 0x0101) is not "
      "one the driver knows\n",
      "adapter 0: PCI bus 0 slot 10",
      "  array 0.0: span of 1 disks, 99729 sectors (48.7 MiB), ready\n    member 0: channel 0 device 0",
      "adapter 1: PCI bus 0 slot 11",
      "channel 5 device 0",
  };
  for (const char* s : says) EXPECT_NE(list.out.find(s), std::string::npos) << s << "\n" << list.out;
  std::string bytes = noiseFile(m.dir() / "in.bin", 8 * 512, 99);
  ASSERT_EQ(kalvhost(m.dir(), {"write", "0", "0", "8", "in.bin"}).code, 0);
  HostRun r = kalvhost(m.dir(), {"read", "0", "0", "8", "8", "out.bin"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fileBytes(m.dir() / "out.bin"), bytes);

  // A third controller of the family: the driver serves the first two.
  TempMachine three(TempMachine::From::Default);
  three.writeDescription("[raid.0]\n" + disk(0, 0, 0) + "[raid.1]\n[raid.2]\n" + disk(2, 0, 0));
  HostRun l3 = kalvhost(three.dir(), {"tur", "0", "0"});
  ASSERT_EQ(l3.code, 0) << l3.out;
  EXPECT_NE(l3.out.find("controller [raid.2] at PCI 00:0b.0 is not served: the driver serves two controllers"),
            std::string::npos)
      << l3.out;
}

// Arrays described on a controller the driver does not serve leave the
// machine usable: the served controllers' arrays work, the others' disks
// stay blank and the start names their controller. A chip the driver does
// not know takes no adapter number, so the family's controllers after it
// carry the numbers the driver gives them.
TEST(Kalvhost, ArraysOnAControllerTheDriverDoesNotServeStopNoStart) {
  struct Case {
    const char* name;
    std::string ini;
    std::vector<std::string> says;
    std::vector<std::string> written;  // address, then the image that holds its first sectors
    std::string blank;                 // an image that keeps no block
  };
  const Case cases[] = {
      {"a third controller of the family",
       "[raid.0]\n" + disk(0, 0, 0) + spanArray(0, 0, "0") + "[raid.1]\n" + disk(1, 0, 0) + spanArray(1, 0, "0") +
           "[raid.2]\n" + disk(2, 0, 0) + spanArray(2, 0, "0"),
       {"controller [raid.2] at PCI 00:0b.0 is not served: the driver serves two controllers",
        "array 0.0: span of 1 disks", "array 1.0: span of 1 disks"},
       {"0.0", "raid0-port0-dev0.img", "1.0", "raid1-port0-dev0.img"},
       "raid2-port0-dev0.img"},
      {"a chip the driver does not know before two of the family",
       "[raid.0]\ndevice_id = 0x7399\n" + disk(0, 0, 0) + spanArray(0, 0, "0") + "[raid.1]\n" + disk(1, 0, 0) +
           spanArray(1, 0, "0") + "[raid.2]\n" + disk(2, 0, 0) + spanArray(2, 1, "0"),
       {"controller [raid.0] at PCI 00:09.0 is not served: its chip", "array 0.0: span of 1 disks",
        "array 1.1: span of 1 disks"},
       {"0.0", "raid1-port0-dev0.img", "1.1", "raid2-port0-dev0.img"},
       "raid0-port0-dev0.img"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m(TempMachine::From::Default);
    m.writeDescription(c.ini);
    HostRun list = kalvhost(m.dir(), {"list"});
    ASSERT_EQ(list.code, 0) << list.out;
    for (const std::string& s : c.says) EXPECT_NE(list.out.find(s), std::string::npos) << s << "\n" << list.out;
    for (std::size_t k = 0; k < c.written.size(); k += 2) {
      const std::string& at = c.written[k];
      std::string bytes = noiseFile(m.dir() / "in.bin", 16 * 512, unsigned(k + 7));
      ASSERT_EQ(kalvhost(m.dir(), {"write", at.substr(0, 1), at.substr(2), "0", "in.bin"}).code, 0) << at;
      EXPECT_EQ(fileBytes(m.dir() / "state" / c.written[k + 1], 0, 16 * 512), bytes) << at;
    }
    // Its block would lie at the first sector of the last track: 99,729.
    EXPECT_EQ(fileBytes(m.dir() / "state" / c.blank, 99729ull * 512, 2048), std::string(2048, '\0'));
  }
}

namespace {

// A parallel controller of eight disks of 200,000 sectors, disk M on channel
// M mod 4, device M / 4.
std::string eightParallelDisks() {
  std::string ini = "[raid.0]\nkind = parallel\n";
  for (unsigned m = 0; m < 8; ++m)
    ini += "[raid.0.disk." + std::to_string(m) + "]\nport = " + std::to_string(m % 4) + "\ndevice = " +
           std::to_string(m / 4) + "\nsectors = 200000\n";
  return ini;
}

std::string parallelImage(unsigned disk) {
  return "state/raid0-port" + std::to_string(disk % 4) + "-dev" + std::to_string(disk / 4) + ".img";
}

// The parity layouts' independent checker over the members' images: every
// row the array holds is consistent.
void parityConsistent(const fs::path& machine, unsigned mode, unsigned block, unsigned rows,
                      const std::vector<unsigned>& disks) {
  std::vector<std::string> args = {KALVPORT_PARITY_ORACLE, std::to_string(mode), std::to_string(block),
                                   std::to_string(rows)};
  for (unsigned d : disks) args.push_back((machine / parallelImage(d)).string());
  auto run = sim::machine::runProgram("/usr/bin/python3", args, machine);
  EXPECT_EQ(run.code, 0) << run.output;
}

}  // namespace

// kalvhost makes parity arrays of three to eight disks, and the driver
// serves them: a file goes onto each and comes back, and every stripe row
// the images hold is consistent.
TEST(Kalvhost, ParityArraysOfThreeToEightDisks) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(eightParallelDisks());
  // 200,000 sectors of 16 heads and 63 sectors: 199,521 usable.
  HostRun eight = kalvhost(m.dir(), {"define", "rotating-parity", "0,1,2,3,4,5,6,7", "--block", "32"});
  ASSERT_EQ(eight.code, 0) << eight.out;
  EXPECT_NE(eight.out.find("rotating-parity of 8 disks, blocks of 32, 1396640 sectors, \"Parity00\""), std::string::npos)
      << eight.out;
  std::string bytes = noiseFile(m.dir() / "file.bin", 700 * 512 + 11, 4242);
  roundTrip(m.dir(), "0", 333, bytes);
  HostRun list = kalvhost(m.dir(), {"list"});
  EXPECT_NE(list.out.find("array 0.0: rotating parity of 8 disks, 1396640 sectors (682.0 MiB), ready"), std::string::npos)
      << list.out;
  parityConsistent(m.dir(), 4, 32, 8, {0, 1, 2, 3, 4, 5, 6, 7});

  // Cleared, its disks take parity on the last of three and of five. The
  // first array's data lay in member sectors 32-160, which the files below
  // write over in whole rows of the new arrays; the rest is still blank.
  ASSERT_EQ(kalvhost(m.dir(), {"undefine", "0,1,2,3,4,5,6,7"}).code, 0);
  HostRun three = kalvhost(m.dir(), {"define", "parity", "0,1,2", "--block", "16"});
  ASSERT_EQ(three.code, 0) << three.out;
  EXPECT_NE(three.out.find("parity of 3 disks, blocks of 16, 399040 sectors, \"Distributed\""), std::string::npos)
      << three.out;
  HostRun five = kalvhost(m.dir(), {"define", "parity", "3,4,5,6,7", "--block", "8"});
  ASSERT_EQ(five.code, 0) << five.out;
  for (const char* target : {"0", "1"}) roundTrip(m.dir(), target, 5, bytes);
  parityConsistent(m.dir(), 2, 16, 40, {0, 1, 2});
  parityConsistent(m.dir(), 2, 8, 40, {3, 4, 5, 6, 7});
}

