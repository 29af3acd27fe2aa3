// The management client as a person and a script use it, in kalvhost
// sessions: arrays made, renamed and deleted through the driver's control
// requests (their blocks on the disks as the driver wrote them), the
// refusals in words, the events with their texts as the driver's wake-up
// brings them, the enclosure alarms, and the JSON a script reads.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "sim/machine/temp_machine.h"
#include "sim/raid/array_block.h"
#include "tools/kalvhost/tests/host_run.h"

namespace fs = std::filesystem;
using namespace raidhost::testing;
using sim::machine::TempMachine;

namespace {

const std::string kMirror = "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n";

std::string imageOf(unsigned port) { return "state/raid0-port" + std::to_string(port) + "-dev0.img"; }

sim::raid::BlockReading blockOf(const fs::path& machine, unsigned port) {
  std::string b = fileBytes(machine / imageOf(port), kSmallBlockAt, 2048);
  sim::raid::ArrayBlock block{};
  std::copy(b.begin(), b.end(), block.begin());
  return sim::raid::readBlock(block);
}

HostRun session(const TempMachine& m, const std::string& script, std::vector<std::string> options = {}) {
  std::ofstream(m.dir() / "script.txt") << script;
  options.push_back("session");
  options.push_back("script.txt");
  return kalvhost(m.dir(), options);
}

// The machine seconds of a "(woken by the driver after N s" line, from `from` on.
double wokenAfter(const std::string& out, std::size_t from) {
  std::smatch match;
  std::string rest = out.substr(from);
  if (!std::regex_search(rest, match, std::regex(R"(\(woken by the driver after ([0-9.]+) s)"))) return -1;
  return std::stod(match[1]);
}

}  // namespace

// An array made by the driver from free disks, its first sectors cleared
// (an old partition table of an array deleted before is gone, what lies
// beyond is untouched), renamed, and shown in the tables; its members'
// blocks on the disks say what the driver was asked.
TEST(KalvhostManagement, ArraysAreMadeRenamedAndDeletedThroughTheDriver) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(4));
  std::string old = noiseFile(m.dir() / "old.bin", 4 * 512, 31);
  HostRun r = session(m,
                      "create mirror 0,1 --name Pair\n"
                      "write 0 0 0 old.bin\n"
                      "delete 0 0\n"
                      "create mirror 0.0,1 --name Again\n"
                      "read 0 0 0 4 back.bin\n"
                      "rename 0 0 Renamed\n"
                      "create stripe 2,3 --block 32\n"
                      "arrays\n"
                      "disks\n");
  ASSERT_EQ(r.code, 0) << r.out;
  const char* says[] = {
      "created array 0.0 \"Pair\": mirror of 2 disks, 99729 sectors (48.7 MiB), blocks of 128 sectors; healthy\n",
      "deleted array 0.0\n",
      "created array 0.0 \"Again\": mirror of 2 disks",
      "renamed array 0.0 to \"Renamed\"\n",
      "array 0.0 \"Renamed\": mirror of 2 disks, 99729 sectors (48.7 MiB), blocks of 128 sectors; healthy\n"
      "  member 0: disk 0 (channel 0 device 0), good\n"
      "  member 1: disk 1 (channel 1 device 0), good\n"
      "array 0.1 \"",
      "\": stripe of 2 disks, 199424 sectors (97.4 MiB), blocks of 32 sectors; healthy\n"
      "  member 0: disk 2 (channel 2 device 0), good\n"
      "  member 1: disk 3 (channel 3 device 0), good\n",
      "disk 0: channel 0 device 0, member 0 of array 0.0, 99729 usable sectors",
      "disk 3: channel 3 device 0, member 1 of array 0.1, 99729 usable sectors",
  };
  for (const char* s : says) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  EXPECT_EQ(fileBytes(m.dir() / "back.bin"), std::string(1024, '\0') + old.substr(1024));
  // The blocks, read by the array tool's own reader.
  for (unsigned port : {0u, 1u}) {
    sim::raid::BlockReading b = blockOf(m.dir(), port);
    ASSERT_TRUE(b.valid && b.member()) << port;
    EXPECT_EQ(b.name, "Renamed");
    EXPECT_EQ(b.mode, 1);
    EXPECT_EQ(b.position, port);
  }
  sim::raid::BlockReading stripe = blockOf(m.dir(), 3);
  ASSERT_TRUE(stripe.valid && stripe.member());
  EXPECT_EQ(stripe.mode, 0);
  EXPECT_EQ(stripe.memberCount, 2);
  EXPECT_EQ(stripe.log2Block, 5);
}

// What the driver refuses ends the script with the refusal in words (exit
// 1; a disk or array the machine does not have, exit 2), and the disks keep
// their blocks. A create is refused for its reason before it is asked.
TEST(KalvhostManagement, RefusalsAreSaidAndChangeNothing) {
  struct Case {
    const char* script;
    const char* says;
    int code;
  };
  const Case cases[] = {
      {"create stripe 1,2\n", "disk 1.0 is not free: it is a member of array 0.0", 1},
      {"create mirror 2,5\n", "there is no disk at 5.0 (the driver has disks at 0.0, 1.0, 2.0, 3.0)", 2},
      {"create rotating-parity 2,3,4.1\n", "there is no disk at 4.1", 2},
      {"rename 0 3 Other\n", "the driver did not rename array 0.3 (it is not defined)", 1},
      {"delete 0 2\n", "the driver did not delete array 0.2 (it is not defined, or a chore runs on it)", 1},
      {"rebuild 0 2 pause\n", "array 0.2 is not defined", 2},
      {"rebuild 0 0 start 2\n", "the driver did not start the rebuild of array 0.0 onto disk 2.0 (it is healthy)", 1},
      {"check 0 1 start\n", "array 0.1 is not defined", 2},
      // The ranges are the machine's: one adapter of four targets.
      {"delete 1 0\n", "there is no adapter 1 (1 found): the driver has arrays 0.0 to 0.3 on this machine", 2},
      {"progress 0 4\n", "there is no target 4 on adapter 0 for an array: the driver has arrays 0.0 to 0.3", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    TempMachine m(TempMachine::From::Default);
    m.writeDescription(smallDisks(4) + kMirror);
    ASSERT_EQ(kalvhost(m.dir(), {"tur", "0", "0"}).code, 0);
    auto before = images(m.dir(), kSmallBlockAt);
    HostRun r = session(m, std::string(c.script) + "arrays\n");
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(std::string("script.txt line 1 (") ), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("array 0.0 \"Mirror00\""), std::string::npos) << "the script ended there\n" << r.out;
    EXPECT_TRUE(images(m.dir(), kSmallBlockAt) == before) << "nothing written";
  }
}

// The program learns of a disk pulled out and put back from the driver's
// events, each with its text, woken by the driver at its next timer pass
// after them (not at the end of the wait it allowed); with nothing new it
// is not woken. With the hot spare off, the disk put back stays a free disk.
TEST(KalvhostManagement, EventsWakeTheProgramAndSayWhatHappened) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(2) + kMirror);
  HostRun r = session(m,
                      "list\n"  // the system's look at its disks, after which the driver follows their changes
                      "hotspare off\n"
                      "events\n"
                      "unplug 1\n"
                      "events --wait 600\n"
                      "plug 1\n"
                      "events --wait 600\n"
                      "disks\n"
                      "events --wait 5\n"
                      "events --clear\n");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string lost =
      "unplugged disk 1 of [raid.0] (port 1 device 0)\n"
      "2 event(s):\n"
      "  0x100 failure: disk lost (disk 1 (channel 1 device 0)), at ";
  const std::size_t at = r.out.find(lost);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_NE(r.out.find("the hot spare is off: a rebuild waits to be started\nno new events\nunplugged"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  0x202 warning: array degraded (critical) (array 0.0), at ", at), std::string::npos) << r.out;
  // A timer pass is 2 s: the wake-up comes within two of them.
  double first = wokenAfter(r.out, at);
  EXPECT_GT(first, 0) << r.out;
  EXPECT_LE(first, 4) << r.out;
  const std::size_t back = r.out.find("plugged disk 1 of [raid.0] (port 1 device 0)\n1 event(s):\n"
                                      "  0x101 information: disk attached (disk 1 (channel 1 device 0)), at ");
  ASSERT_NE(back, std::string::npos) << r.out;
  double second = wokenAfter(r.out, back);
  EXPECT_GT(second, 0) << r.out;
  EXPECT_LE(second, 4) << r.out;
  EXPECT_NE(r.out.find("disk 1: channel 1 device 0, free, 99729 usable sectors"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no new events\n(not woken within 5 s of machine time)\n"), std::string::npos) << r.out;
  // Each logged event's machine time is its tick's (55 ms each), within the
  // run's first minute.
  const std::regex when(R"(, at ([0-9.]+) s \(tick ([0-9]+)\))");
  unsigned timed = 0;
  for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), when); it != std::sregex_iterator(); ++it, ++timed) {
    const double seconds = std::stod((*it)[1]), tick = std::stod((*it)[2]);
    EXPECT_NEAR(seconds, tick * 0.055, 0.06) << it->str();
    EXPECT_LT(seconds, 60) << it->str();
  }
  EXPECT_EQ(timed, 3u) << r.out;
  EXPECT_NE(r.out.find("no new events\nthe driver's event log cleared\n"), std::string::npos) << r.out;
}

// The enclosure health check's alarm reaches the program as an event with
// its reading, and the enclosure's global LED shows the warning colour.
TEST(KalvhostManagement, AnEnclosureAlarmIsAnEventAndAColour) {
  TempMachine m(TempMachine::From::Default);
  std::string ini = "[raid.0]\nchip = 0x14\n";
  for (int p = 0; p < 4; ++p) ini += "[raid.0.disk." + std::to_string(p) + "]\nport = " + std::to_string(p) + "\n";
  ini += kMirror + "[raid.0.enclosure.0]\ntemperature1 = 60\n";
  m.writeDescription(ini);
  HostRun r = session(m, "enclosures\nevents --wait 300\nwait 2\nenclosures\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("  0x300 failure: enclosure over temperature (channel 0, temperature 1 at 60.0 degrees C), "
                       "read at 1"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("  0x401 notice: enclosure status read, read at 1"), std::string::npos) << r.out;
  // The check's first pass is the 60th (120 s).
  double woken = wokenAfter(r.out, 0);
  EXPECT_GE(woken, 110) << r.out;
  EXPECT_LE(woken, 124) << r.out;
  const std::size_t later = r.out.find("waited 2 s");
  ASSERT_NE(later, std::string::npos) << r.out;
  // Before: global colour 3 with pattern 2; after, one hot sensor of three
  // groups good: colour 4 with pattern 2.
  EXPECT_LT(r.out.find("temperatures 60.0, 37.5, 33.0 degrees C"), later) << r.out;
  EXPECT_LT(r.out.find("global good (colour 3), idle (pattern 2): 0x40"), later) << r.out;
  EXPECT_NE(r.out.find("global warning (colour 4), idle (pattern 2): 0x50", later), std::string::npos) << r.out;
}

// With --json the start and every management command print one JSON
// object a line (read here by Python's own parser), with the records'
// values in it; the other commands keep their lines of text.
TEST(KalvhostManagement, JsonIsOneObjectALineThatAScriptReads) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(3) + kMirror + "[raid.1]\nchip = 0x11\n");  // a second controller, without disks
  HostRun r = session(m,
                      "controllers\narrays\ndisks\nlist\nhotspare off\nunplug 1\nevents --wait 60\n"
                      "create stripe 2 --name \"Odd one\"\nrates --sync 9\n",
                      {"--json"});
  ASSERT_EQ(r.code, 0) << r.out;
  std::ofstream(m.dir() / "read.py") << R"(import json, sys
for line in open(sys.argv[1]):
    o = json.loads(line)
    kind = o['object']
    if kind == 'controllers':
        print('controllers', o['controllers'], '%08x' % o['interface'], o['rebuildRate'],
              ','.join('%02x/%04x' % (a['chipIndex'], a['device']) for a in o['adapters']))
    elif kind == 'arrays':
        for a in o['arrays']:
            print('array', a['array'], a['name'], a['layout'], a['state'],
                  ','.join(str(d['channel']) + ':' + d['state'] for d in a['disks']))
    elif kind == 'disks':
        print('disks', ' '.join('%d=%s:%s' % (d['disk'], d['state'], d['array']) for d in o['disks']))
    elif kind == 'events':
        print('events', ' '.join('%x:%s:%s' % (e['code'], e['text'], e['details']) for e in o['events']))
    elif kind == 'created':
        print('created', o['created']['array'], o['created']['name'], o['created']['layout'])
    elif kind == 'hotspare':
        print('hotspare', o['hotSpare'])
    elif kind == 'rates':
        print('rates', o['rebuild'], o['sync'], o['conversion'])
    elif kind == 'start':
        print('started', o['adapters'])
    else:
        print(kind)
)";
  // Every line is the client's JSON, the list and unplug lines too.
  std::ofstream(m.dir() / "json.txt") << r.out;
  auto run = sim::machine::runProgram("/usr/bin/python3", {(m.dir() / "read.py").string(), "json.txt"}, m.dir());
  ASSERT_EQ(run.code, 0) << run.output << r.out;
  EXPECT_EQ(run.output,
            "started 2\n"
            "controllers 2 00110001 1 14/7314,11/7311\n"
            "array 0.0 Mirror00 mirror healthy 0:good,1:good\n"
            "disks 0=member:0.0 1=member:0.0 2=free:None\n"
            "list\n"
            "hotspare False\n"
            "unplug\n"
            "events 100:disk lost:disk 1 (channel 1 device 0) 202:array degraded (critical):array 0.0\n"
            "created 0.1 Odd one stripe\n"
            "rates 1 9 0\n")
      << r.out;
}

// A rebuild and a check through their commands: started, paused (the status
// entry says so), resumed and followed to their end, or stopped; each step
// an event with its text.
TEST(KalvhostManagement, ChoresAreStartedPausedResumedAndStopped) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(2) + kMirror);
  HostRun r = session(m,
                      "list\nhotspare off\nunplug 1\nevents --wait 60\nplug 1\nevents --wait 60\n"
                      "rebuild 0 0 start 1\nwait 2\nrebuild 0 0 pause\nwait 2\narrays\nprogress 0 0\n"
                      "rebuild 0 0 resume\nprogress 0 0 3600\n"
                      "wait 10\n"  // the ended rebuild's event is given back at a later pass
                      // A check of so small a mirror takes less than a pass: each step is
                      // asked for before the next pass comes.
                      "check 0 0 start\ncheck 0 0 pause\nwait 2\narrays\ncheck 0 0 start\n"
                      "check 0 0 stop\nwait 10\narrays\nevents\n");
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string disk = "disk 1 (channel 1 device 0)";
  const std::string says[] = {
      "array 0.0: rebuilding, ",
      "\"Mirror00\": mirror of 2 disks, 99729 sectors (48.7 MiB), blocks of 128 sectors; rebuild paused at ",
      "the rebuild of array 0.0 is paused after 0 s of machine time",
      "the rebuild of array 0.0 ended after ",
      "array 0.0: checking, ",
      "blocks of 128 sectors; check paused at ",
      "  0x210 information: rebuild started (array 0.0 onto " + disk + ")",
      "  0x213 warning: rebuild paused by the console (array 0.0, " + disk + ")",
      "  0x214 information: rebuild resumed (array 0.0, " + disk + ")",
      "  0x215 information: rebuild completed (array 0.0, " + disk + ", 100 %)",
      "  0x220 information: check (or initial clear) started (array 0.0)",
      "  0x222 information: check paused by the console (array 0.0)",
      "  0x223 information: check resumed (array 0.0)",
      "  0x221 information: check stopped by the console (array 0.0)",
  };
  for (const std::string& s : says) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  // Stopped by the console, the check leaves the mirror whole, busy until
  // its next chore starts.
  const std::string stopped =
      "\"Mirror00\": mirror of 2 disks, 99729 sectors (48.7 MiB), blocks of 128 sectors; busy\n"
      "  member 0: disk 0 (channel 0 device 0), good\n"
      "  member 1: disk 1 (channel 1 device 0), good\n";
  const std::size_t last = r.out.rfind(stopped);
  ASSERT_NE(last, std::string::npos) << r.out;
  EXPECT_GT(last, r.out.rfind("check paused at ")) << r.out;
}

// A mirror converted to rotating parity over a third disk through the
// client: paused (the status entry says so), resumed, followed to its end
// (a conversion sends no events: its state is looked at again), the data
// read back equal, the members' blocks and parity as the new layout has
// them.
TEST(KalvhostManagement, AConversionIsPausedResumedAndFollowedToItsEnd) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(3) + kMirror);
  std::string data = noiseFile(m.dir() / "data.bin", 400 * 512, 51);
  HostRun r = session(m,
                      "list\nhotspare off\nwrite 0 0 0 data.bin\n"
                      "convert 0 0 rotating-parity 3 2\nconvert 0 0 pause\nwait 2\narrays\nprogress 0 0\n"
                      "convert 0 0 resume\nprogress 0 0 600\narrays\nread 0 0 0 400 back.bin\n");
  ASSERT_EQ(r.code, 0) << r.out;
  const char* says[] = {
      "array 0.0: converting, 0 %\n",
      "\"Mirror00\": mirror of 2 disks, 99729 sectors (48.7 MiB), blocks of 128 sectors; conversion paused at ",
      "the conversion of array 0.0 is paused after 0 s of machine time",
      "the conversion of array 0.0 ended after ",
      ": rotating-parity array of 3 disks, 199424 sectors (97.4 MiB), blocks of 128 sectors; healthy\n"
      "  member 0: disk 0 (channel 0 device 0), good\n"
      "  member 1: disk 1 (channel 1 device 0), good\n"
      "  member 2: disk 2 (channel 2 device 0), good\n",
  };
  for (const char* s : says) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  // Seen to end soon after it did (its passes take some seconds), not at the
  // end of the 600 s allowed.
  std::smatch ended;
  ASSERT_TRUE(std::regex_search(r.out, ended, std::regex(R"(conversion of array 0\.0 ended after ([0-9.]+) s)"))) << r.out;
  EXPECT_LE(std::stod(ended[1]), 60) << r.out;
  EXPECT_EQ(fileBytes(m.dir() / "back.bin"), data);
  for (unsigned port : {0u, 1u, 2u}) {
    sim::raid::BlockReading b = blockOf(m.dir(), port);
    ASSERT_TRUE(b.valid && b.member()) << port;
    EXPECT_EQ(b.mode, 4);
    EXPECT_EQ(b.memberCount, 3);
  }
  std::vector<std::string> args = {KALVPORT_PARITY_ORACLE, "4", "128", "779"};
  for (unsigned port : {0u, 1u, 2u}) args.push_back((m.dir() / imageOf(port)).string());
  auto oracle = sim::machine::runProgram("/usr/bin/python3", args, m.dir());
  EXPECT_EQ(oracle.code, 0) << oracle.output;
}

// A member whose disk is gone is shown by the disk it was while the driver
// knows that disk, and as unknown once it does not (the next start: the
// disk back with a block its array's writes left behind), in text and in
// JSON; never as another disk (disk 0 is a good member of the mirror).
TEST(KalvhostManagement, AMissingMemberIsShownAsTheDiskItWasOrUnknown) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(4) + kMirror + "[raid.0.array.1]\nlayout = stripe\ndisks = 2, 3\n");
  HostRun pulled = session(m, "list\nunplug 3\nlist\nwait 4\narrays\n");
  ASSERT_EQ(pulled.code, 0) << pulled.out;
  EXPECT_NE(pulled.out.find("  member 0: disk 2 (channel 2 device 0), good\n"
                            "  member 1: disk 3 (channel 3 device 0), missing\n"),
            std::string::npos)
      << pulled.out;
  HostRun later = session(m, "arrays\n");
  ASSERT_EQ(later.code, 0) << later.out;
  EXPECT_NE(later.out.find("  member 0: disk 2 (channel 2 device 0), good\n  member 1: unknown, missing\n"),
            std::string::npos)
      << later.out;
  HostRun json = session(m, "arrays\n", {"--json"});
  ASSERT_EQ(json.code, 0) << json.out;
  EXPECT_NE(json.out.find("{\"member\":1,\"disk\":null,\"channel\":null,\"device\":null,\"state\":\"missing\"}"), std::string::npos) << json.out;
}

// The initial clear of a new parity array of five is followed like any
// chore: `progress` until it ends, and `wait ... ready` until the array's
// parity is made (before, it says how far the clear has come).
TEST(KalvhostManagement, TheInitialClearIsFollowedByProgressAndWait) {
  TempMachine m(TempMachine::From::Default);
  std::string five = "[raid.0]\nkind = parallel\n";
  for (unsigned d = 0; d < 5; ++d)
    five += "[raid.0.disk." + std::to_string(d) + "]\nport = " + std::to_string(d % 4) + "\ndevice = " +
            std::to_string(d / 4) + "\nsectors = 100000\n";
  m.writeDescription(five);
  const std::string create = "create rotating-parity 0,1,2,3,0.1 --block 16\n";
  HostRun early = session(m, create + "wait 0 0 ready 0.1\n");
  EXPECT_EQ(early.code, 1) << early.out;
  EXPECT_TRUE(std::regex_search(early.out, std::regex(R"(did not become ready within 0\.1 s of machine time \(it is checking, [0-9]+ %\))")))
      << early.out;
  HostRun waited = session(m, "delete 0 0\n" + create + "wait 0 0 ready 600\n");
  ASSERT_EQ(waited.code, 0) << waited.out;
  std::smatch after;
  ASSERT_TRUE(std::regex_search(waited.out, after, std::regex(R"(array 0\.0 is ready \(after ([0-9.]+) s of machine time\))")))
      << waited.out;
  EXPECT_GT(std::stod(after[1]), 0) << "it waited for the clear";
  HostRun followed = session(m, "delete 0 0\n" + create + "progress 0 0 600\narrays\n");
  ASSERT_EQ(followed.code, 0) << followed.out;
  EXPECT_NE(followed.out.find("; checking, "), std::string::npos) << followed.out;
  EXPECT_NE(followed.out.find("the check of array 0.0 ended after "), std::string::npos) << followed.out;
  EXPECT_NE(followed.out.find("blocks of 16 sectors; healthy\n"), std::string::npos) << followed.out;
}
