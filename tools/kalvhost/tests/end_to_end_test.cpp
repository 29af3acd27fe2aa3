// The management program's whole road on the default machine, in one
// kalvhost session each: an array made by the client of free disks, data
// written, a member pulled out (the event, the bay's fault LED, the data
// still read back, more written), the disk put back as a new one, the
// rebuild onto it followed with its progress bar on a terminal, the data
// read back equal, the rebuilt member checked on its image, and the bays'
// LEDs back to good. Once for a mirror, once for a rotating-parity array of
// three disks.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "sim/machine/temp_machine.h"
#include "tools/kalvhost/tests/host_run.h"

namespace fs = std::filesystem;
using namespace raidhost::testing;
using sim::machine::TempMachine;

namespace {

struct Scenario {
  const char* name;
  std::string prepare;           // the client's commands that make the array
  std::string array;             // "A.T"
  std::string arrayArgs;         // "A T"
  std::string created;           // what the creation says of it
  unsigned pulled;               // the disk pulled (disk M of [raid.0], on port M)
  unsigned pulledMember;         // its place in the array
  std::vector<unsigned> members; // the members' ports
  unsigned mode;                 // the stored mode
};

// On the default machine the mirror takes the stripe's two disks, freed by
// deleting it; the rotating-parity array takes three, both arrays deleted.
// The hot spare is off, so that the rebuild onto the disk put back is the
// client's to start (and no free disk is taken before it is back).
const Scenario kScenarios[] = {
    {"mirror", "hotspare off\ndelete 0 1\ncreate mirror 2,3 --name Pair\n", "0.1", "0 1",
     "created array 0.1 \"Pair\": mirror of 2 disks, 99729 sectors (48.7 MiB), blocks of 128 sectors; healthy\n", 3, 1,
     {2, 3}, 1},
    {"rotating parity", "hotspare off\ndelete 0 0\ndelete 0 1\ncreate rotating-parity 0,1,2 --name Rotor\n", "0.0",
     "0 0",
     "created array 0.0 \"Rotor\": rotating-parity array of 3 disks, 199424 sectors (97.4 MiB), blocks of 128 sectors; "
     "healthy\n",
     1, 1, {0, 1, 2}, 4},
};

constexpr unsigned kDataSectors = 800;

// The default machine with its disks made small (100,000 sectors), so that
// a rebuild copies little; its controller, enclosure and arrays as staged.
void makeSmallDefault(TempMachine& m) {
  std::string ini = fileBytes(m.dir() / "machine.ini");
  for (std::size_t at; (at = ini.find("sectors = 16777216")) != std::string::npos;)
    ini.replace(at, 18, "sectors = 100000");
  m.writeDescription(ini);
}

// Up to the pulled disk put back, which the driver takes as a new, free
// disk: half the data is written before the pull and half while the member
// is out, and the degraded array reads back both.
std::string pullAndInsert(const Scenario& s) {
  const std::string p = std::to_string(s.pulled);
  return "list\n" + s.prepare + "write " + s.arrayArgs + " 0 before.bin\n" + "unplug " + p + "\nevents --wait 60\n" +
         "write " + s.arrayArgs + " " + std::to_string(kDataSectors / 2) + " while-out.bin\n" + "read " + s.arrayArgs +
         " 0 " + std::to_string(kDataSectors) + " degraded.bin\n" + "wait 2\nenclosures\n" + "plug " + p +
         "\nevents --wait 60\nwait 2\nenclosures\ndisks\n";
}

// The data of a scenario: its two halves' files, and the whole.
std::string writeData(const TempMachine& m, std::uint32_t seed) {
  return noiseFile(m.dir() / "before.bin", kDataSectors / 2 * 512, seed) +
         noiseFile(m.dir() / "while-out.bin", kDataSectors / 2 * 512, seed + 1);
}

std::string rebuild(const Scenario& s) {
  return "rebuild " + s.arrayArgs + " start " + std::to_string(s.pulled) + "\nprogress " + s.arrayArgs +
         " 3600\nevents\narrays\nread " + s.arrayArgs + " 0 " + std::to_string(kDataSectors) + " back.bin\n" +
         "wait 2\nenclosures\n";
}

// The LEDs line of channel `channel` in the `nth` report of the enclosures
// command (0 the first).
std::string ledsOf(const std::string& out, unsigned nth, unsigned channel) {
  std::size_t at = 0;
  for (unsigned i = 0; i <= nth; ++i) {
    at = out.find("adapter 0: enclosures:\n", at);
    if (at == std::string::npos) return "no enclosures report " + std::to_string(nth);
    at += 1;
  }
  at = out.find("    channel " + std::to_string(channel) + ": ", at);
  if (at == std::string::npos) return "no channel " + std::to_string(channel);
  at = out.find("      LEDs: ", at);
  return out.substr(at + 12, out.find('\n', at) - at - 12);
}

// The status LED's name and its code: fault 2, good 3, warning 4.
std::string statusColour(unsigned colour) {
  const char* names[] = {"off", "other", "fault", "good", "warning"};
  return "status " + std::string(names[colour]) + " (colour " + std::to_string(colour) + ")";
}

// What the road up to the new disk shows.
void checkPullAndInsert(const Scenario& s, const std::string& out, const std::string& data, const fs::path& dir) {
  const std::string p = std::to_string(s.pulled);
  const std::string disk = "disk " + p + " (channel " + p + " device 0)";
  EXPECT_NE(out.find(s.created), std::string::npos) << out;
  const std::size_t pulled = out.find("unplugged disk " + p + " of [raid.0]");
  ASSERT_NE(pulled, std::string::npos) << out;
  EXPECT_NE(out.find("  0x100 failure: disk lost (" + disk + "), at ", pulled), std::string::npos) << out;
  EXPECT_NE(out.find("  0x202 warning: array degraded (critical) (array " + s.array + "), at ", pulled),
            std::string::npos)
      << out;
  EXPECT_EQ(fileBytes(dir / "degraded.bin"), data);
  // Out: the pulled disk's bay shows the fault colour and its activity LED
  // the other mode; the array's other bays the colour of an array at work.
  EXPECT_EQ(ledsOf(out, 0, s.pulled).rfind(statusColour(2), 0), 0u) << ledsOf(out, 0, s.pulled);
  EXPECT_NE(ledsOf(out, 0, s.pulled).find("activity off (mode 0)"), std::string::npos) << ledsOf(out, 0, s.pulled);
  for (unsigned m : s.members) {
    if (m != s.pulled) {
      EXPECT_EQ(ledsOf(out, 0, m).rfind(statusColour(4), 0), 0u) << m << ": " << ledsOf(out, 0, m);
    }
  }
  // In again: a disk attached, its bay good, a free disk.
  EXPECT_NE(out.find("  0x101 information: disk attached (" + disk + "), at ", pulled), std::string::npos) << out;
  EXPECT_EQ(ledsOf(out, 1, s.pulled).rfind(statusColour(3), 0), 0u) << ledsOf(out, 1, s.pulled);
  EXPECT_NE(out.find("disk " + p + ": channel " + p + " device 0, free, 99729 usable sectors"), std::string::npos)
      << out;
}

std::string imageOf(unsigned port) { return "state/raid0-port" + std::to_string(port) + "-dev0.img"; }

}  // namespace

TEST(KalvhostEndToEnd, APulledMemberIsSeenAndANewDiskTakesItsPlace) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    TempMachine m(TempMachine::From::Default);
    makeSmallDefault(m);
    std::string data = writeData(m, 41);
    std::ofstream(m.dir() / "script.txt") << pullAndInsert(s);
    HostRun r = kalvhost(m.dir(), {"session", "script.txt"});
    ASSERT_EQ(r.code, 0) << r.out;
    checkPullAndInsert(s, r.out, data, m.dir());
  }
}

// The whole road: then the rebuild onto the disk put back, started by the
// client and followed with its bar, the data, the rebuilt image and the LEDs.
TEST(KalvhostEndToEnd, APulledMemberIsRebuiltOntoTheNewDisk) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    TempMachine m(TempMachine::From::Default);
    makeSmallDefault(m);
    std::string data = writeData(m, 43);
    std::ofstream(m.dir() / "script.txt") << pullAndInsert(s) + rebuild(s);
    // Standard error on a terminal (for the progress bar), standard output
    // to a file.
    std::string command = "'" SD_KALVHOST "' --machine '" + m.dir().string() + "' session script.txt > out.txt";
    auto terminal = sim::machine::runProgram("/usr/bin/script", {"-qec", command, "/dev/null"}, m.dir(),
                                             std::chrono::seconds(300));
    std::string out = fileBytes(m.dir() / "out.txt");
    ASSERT_EQ(terminal.code, 0) << terminal.output << out;
    checkPullAndInsert(s, out, data, m.dir());
    const std::string p = std::to_string(s.pulled);
    const std::string disk = "disk " + p + " (channel " + p + " device 0)";
    EXPECT_NE(out.find("array " + s.array + ": rebuilding, "), std::string::npos) << out;
    EXPECT_NE(terminal.output.find("  rebuild of array " + s.array + " "), std::string::npos) << terminal.output;
    EXPECT_NE(terminal.output.find("% ["), std::string::npos) << terminal.output;
    EXPECT_NE(out.find("the rebuild of array " + s.array + " ended after "), std::string::npos) << out;
    EXPECT_NE(out.find("of machine time: the array is healthy\n"), std::string::npos) << out;
    EXPECT_NE(out.find("  0x210 information: rebuild started (array " + s.array + " onto " + disk + "), at "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  0x215 information: rebuild completed (array " + s.array + ", " + disk + ", 100 %), at "),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("  member " + std::to_string(s.pulledMember) + ": " + disk + ", good\n"), std::string::npos)
        << out;
    EXPECT_EQ(fileBytes(m.dir() / "back.bin"), data);
    // Every member's bay good again.
    for (unsigned member : s.members)
      EXPECT_EQ(ledsOf(out, 2, member).rfind(statusColour(3), 0), 0u) << member << ": " << ledsOf(out, 2, member);
    // The new disk holds what the array needs of it, what was written while
    // it was out too: the mirror's copy, or the rows' blocks that the
    // independent checker finds consistent.
    // The rebuild wrote every sector of the new disk, and its image takes
    // what the array holds: the sectors of zeros stayed holes.
    struct stat st {};
    ASSERT_EQ(::stat((m.dir() / imageOf(s.pulled)).c_str(), &st), 0);
    EXPECT_LE(std::uint64_t(st.st_blocks) * 512, kDataSectors * 512 + (1u << 20)) << st.st_blocks;
    if (s.mode == 1) {
      EXPECT_EQ(fileBytes(m.dir() / imageOf(s.pulled), 0, kDataSectors * 512), data);
    } else {
      std::vector<std::string> args = {KALVPORT_PARITY_ORACLE, std::to_string(s.mode), "128", "779"};
      for (unsigned member : s.members) args.push_back((m.dir() / imageOf(member)).string());
      auto oracle = sim::machine::runProgram("/usr/bin/python3", args, m.dir());
      EXPECT_EQ(oracle.code, 0) << oracle.output;
    }
  }
}
