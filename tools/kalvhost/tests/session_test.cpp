// kalvhost as a person uses it: the mends of the command line, the lock
// between a running driver and define/undefine, define and undefine run
// again after being stopped half way, and sessions of commands against one
// running driver.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "sim/machine/machine_dir.h"
#include "sim/machine/temp_machine.h"
#include "tools/kalvhost/tests/host_run.h"

namespace fs = std::filesystem;
using namespace raidhost::testing;
using sim::machine::ScopedEnv;
using sim::machine::TempMachine;

namespace {

// A stripe of three disks at target 1 whose first disk no longer reads its
// first sectors: the array is ready, but cannot serve a read of sector 0.
const std::string kThreeStripe = smallDisks(3) + "[raid.0.array.0]\nlayout = stripe\ndisks = 0, 1, 2\nblock = 16\nslot = 1\n";
const std::string kUnreadableStripe = [] {
  std::string ini = kThreeStripe;
  ini.insert(ini.find("[raid.0.disk.1]"), "medium_errors = 0-15\n");
  return ini;
}();
const std::string kMirrorAndStripe = smallDisks(4) + "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n" +
                                     "[raid.0.array.1]\nlayout = stripe\ndisks = 2, 3\nblock = 16\n";

std::string imageOf(unsigned port) { return "state/raid0-port" + std::to_string(port) + "-dev0.img"; }

// Puts `bytes` at `offset` of a file, keeping the rest.
void patch(const fs::path& file, std::size_t offset, const std::string& bytes) {
  std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(std::streamoff(offset));
  f.write(bytes.data(), std::streamsize(bytes.size()));
}

}  // namespace

// Each mend as a command line: its exit code and what it says; a failed
// command leaves the disks (and an existing output file) as they were.
TEST(KalvhostMends, CommandLines) {
  struct Case {
    const char* name;
    std::string ini;                              // the machine's description
    std::function<void(const fs::path&)> setUp;  // after the machine's first start
    std::vector<std::string> args;               // run in the machine's parent folder, no --machine given
    int code;
    std::string says;
    std::string absent = {};  // a text the output must not hold
  };
  auto fifo = [](const fs::path& m) { ASSERT_EQ(::mkfifo((m / "in.fifo").c_str(), 0600), 0); };
  auto folder = [](const fs::path& m) { fs::create_directory(m / "folder"); };
  auto keep = [](const fs::path& m) { std::ofstream(m / "out.bin") << "an earlier file, kept"; };
  auto offline = [](const fs::path& m) {
    // The stripe's second disk leaves the machine: the driver has its
    // definition from disk 2's block but cannot serve it.
    std::string ini = smallDisks(3) + "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n";
    std::ofstream(m / "machine.ini") << ini;
  };
  const std::string m = "m0";  // the machine's folder, relative to the working folder
  const Case cases[] = {
      {"a relative machine path", kMirrorAndStripe, {}, {"--machine", m, "tur", "0", "0"}, 0, "tur 0.0: good"},
      {"a relative SIM_MACHINE", kMirrorAndStripe, {}, {"tur", "0", "1"}, 0, "tur 0.1: good"},
      {"an unknown option", kMirrorAndStripe, {}, {"--machine", m, "--frobnicate", "list"}, 2,
       "unknown option --frobnicate"},
      {"an option without its value", kMirrorAndStripe, {}, {"--machine"}, 2, "--machine needs a value"},
      {"a FIFO to write", kMirrorAndStripe, fifo, {"--machine", m, "write", "0", "0", "0", m + "/in.fifo"}, 2,
       "in.fifo is a FIFO (named pipe), not a regular file"},
      {"a folder to write", kMirrorAndStripe, folder, {"--machine", m, "write", "0", "0", "0", m + "/folder"}, 2,
       "folder is a folder, not a regular file"},
      {"a folder to read into", kMirrorAndStripe, folder, {"--machine", m, "read", "0", "0", "0", "1", m + "/folder"},
       2, "folder is a folder: name a file to read into"},
      {"an offline array is listed as offline", kMirrorAndStripe, offline, {"--machine", m, "list"}, 0,
       "array 0.1: offline (INQUIRY: error, check condition, sense 2/0x04/0x03)", "no array"},
      {"an offline array is not read", kMirrorAndStripe, offline, {"--machine", m, "read", "0", "1", "0", "1", "x.bin"},
       1, "array 0.1 is offline (INQUIRY: error, check condition, sense 2/0x04/0x03)"},
      {"an array that cannot serve I/O is not listed as ready", kUnreadableStripe, {}, {"--machine", m, "list"}, 0,
       "array 0.1: stripe of 3 disks, 299184 sectors (146.1 MiB), cannot serve I/O (READ of sector 0: error, check "
       "condition, sense 3/0x10/0x00)"},
      {"a failed read leaves the file it would replace", kUnreadableStripe, keep,
       {"--machine", m, "read", "0", "1", "0", "300", m + "/out.bin"}, 1,
       "READ of array 0.1 at sector 0 failed: error, check condition, sense 3/0x10/0x00"},
      {"28-bit addressing on a disk of 2^28 sectors", "[raid.0]\n[raid.0.disk.0]\nsectors = 268435456\nlba48 = no\n", {},
       {"--machine", m, "list"}, 2, "lba48: cannot be off on a disk of more than 268435455 sectors (2^28 - 1)"},
      {"28-bit addressing on a disk of 2^28 - 1 sectors", "[raid.0]\n[raid.0.disk.0]\nsectors = 268435455\nlba48 = no\n",
       {}, {"--machine", m, "list"}, 0, "268435455 sectors"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine parent(TempMachine::From::Empty);
    fs::path dir = parent.dir() / m;
    sim::machine::copyMachine(sim::machine::templateMachineDir(), dir);
    std::ofstream(dir / "machine.ini") << c.ini;
    ASSERT_NE(kalvhost(dir, {"tur", "0", "0"}).code, -1);  // the disks made, with their arrays
    if (c.setUp) {
      c.setUp(dir);
      // What the driver's own start records on the disks (a member found
      // missing) is done before the command runs.
      ASSERT_NE(kalvhost(dir, {"tur", "0", "0"}).code, -1);
    }
    auto before = images(dir, kSmallBlockAt);
    std::string earlier = fs::exists(dir / "out.bin") ? fileBytes(dir / "out.bin") : "";
    ScopedEnv env("SIM_MACHINE", m);
    HostRun r = kalvhostIn(parent.dir(), c.args);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    if (!c.absent.empty()) {
      EXPECT_EQ(r.out.find(c.absent), std::string::npos) << r.out;
    }
    if (r.code != 0) {
      EXPECT_TRUE(images(dir, kSmallBlockAt) == before) << "nothing written";
    }
    if (!earlier.empty()) {
      EXPECT_EQ(fileBytes(dir / "out.bin"), earlier) << "the earlier file is as it was";
    }
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().filename().string().find(".kalvhost-"), std::string::npos) << "no temporary file left";
  }
}

// A read that succeeds replaces the file whole (its old bytes do not show
// past the new end) and keeps its permissions.
TEST(KalvhostMends, AReadReplacesTheFileWhole) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(kMirrorAndStripe);
  std::string bytes = noiseFile(m.dir() / "in.bin", 40 * 512, 5);
  ASSERT_EQ(kalvhost(m.dir(), {"write", "0", "1", "0", "in.bin"}).code, 0);
  std::ofstream(m.dir() / "out.bin") << std::string(100 * 512, 'o');
  fs::permissions(m.dir() / "out.bin", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  HostRun r = kalvhost(m.dir(), {"read", "0", "1", "0", "40", "out.bin"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fileBytes(m.dir() / "out.bin"), bytes);
  EXPECT_EQ(fs::status(m.dir() / "out.bin").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

// One kalvhost drives a machine at a time: while a session runs the driver,
// every other command that would start it, or write the disks with it
// stopped, is refused with its own exit status (4), naming the holder's
// process and command, and nothing is written; with --wait-lock it waits
// for the holder to end, saying so, and then runs.
TEST(KalvhostMends, OneKalvhostDrivesAMachineAtATime) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(4) + "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n");
  ASSERT_EQ(kalvhost(m.dir(), {"tur", "0", "0"}).code, 0);
  std::ofstream(m.dir() / "script.txt") << "list\nsleep 3\nrename 0 0 FromA\n";
  platform::win::DWORD error = 0;
  auto running = platform::win::startProcess(SD_KALVHOST, {"--machine", m.dir().string(), "session", "script.txt"},
                                             m.dir(), &error, m.dir() / "session-output.txt");
  ASSERT_TRUE(running);
  // Until the session's driver runs.
  for (int i = 0; i < 200 && fileBytes(m.dir() / "session-output.txt").find("array 0.0") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  auto before = images(m.dir(), kSmallBlockAt);
  const std::string holder = "is in use by kalvhost process " + std::to_string(running->pid()) + " (kalvhost --machine " +
                             m.dir().string() + " session script.txt)";
  for (std::vector<std::string> args : {std::vector<std::string>{"undefine", "0,1"},
                                        {"define", "stripe", "2,3"},
                                        {"tur", "0", "0"},
                                        {"delete", "0", "0"},
                                        {"create", "stripe", "2,3", "--name", "FromB"},
                                        {"session", "script.txt"}}) {
    SCOPED_TRACE(args[0]);
    HostRun r = kalvhost(m.dir(), args);
    EXPECT_EQ(r.code, 4) << r.out;
    EXPECT_NE(r.out.find(holder), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DriverEntry"), std::string::npos) << r.out;
  }
  EXPECT_TRUE(images(m.dir(), kSmallBlockAt) == before) << "nothing written";
  // A run that waits for the machine runs once the session has ended.
  HostRun waited = kalvhost(m.dir(), {"--wait-lock", "60", "arrays"});
  EXPECT_EQ(waited.code, 0) << waited.out;
  EXPECT_NE(waited.out.find("kalvhost: the machine " + holder + ": waiting up to 60 s for it"),
            std::string::npos)
      << waited.out;
  EXPECT_NE(waited.out.find("array 0.0 \"FromA\""), std::string::npos) << waited.out;
  ASSERT_EQ(running->wait(std::chrono::seconds(60)).value_or(-1), 0) << fileBytes(m.dir() / "session-output.txt");
  HostRun after = kalvhost(m.dir(), {"undefine", "0,1"});
  EXPECT_EQ(after.code, 0) << after.out;
}

// A define or undefine stopped between its members (as a kill would leave
// it: some members written, the others not) is finished by running it
// again, and an undefine of the same disks undoes a define stopped so.
TEST(KalvhostMends, DefineAndUndefineStoppedHalfWayAreFinishedByRunningThemAgain) {
  const std::string blank = smallDisks(4);
  auto clearBlock = [](const fs::path& machine, unsigned port) {
    patch(machine / imageOf(port), kSmallBlockAt, std::string(2048, '\0'));
  };
  struct Case {
    const char* name;
    std::vector<std::string> first;  // the command that is stopped
    unsigned cleared;                // the member whose block the stop leaves unwritten (or already cleared)
    std::vector<std::string> again;
    std::string says;
    std::string listed;
  };
  const Case cases[] = {
      {"a define stopped after its first member", {"define", "mirror", "0,1", "--name", "Pair"}, 1,
       {"define", "mirror", "0,1", "--name", "Pair"}, "(finished: disks 0 had their blocks already)",
       "array 0.0: mirror of 2 disks, 99729 sectors (48.7 MiB), ready\n"
       "    member 0: channel 0 device 0, 99729 usable sectors, good\n"
       "    member 1: channel 1 device 0, 99729 usable sectors, good\n"},
      {"a define stopped after its first member, undone", {"define", "stripe", "2,3"}, 3, {"undefine", "2,3"},
       "cleared the configuration blocks of [raid.0]'s disks 2, 3 (3 was blank already)",
       "target 0.0: INQUIRY good: \"Tessari \" \"0+0 Pseudo"},
      {"an undefine stopped after its first member", {"define", "stripe", "3,2"}, 3, {"undefine", "3,2"},
       "(3 was blank already)", "target 0.0: INQUIRY good: \"Tessari \" \"0+0 Pseudo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m(TempMachine::From::Default);
    m.writeDescription(blank);
    ASSERT_EQ(kalvhost(m.dir(), c.first).code, 0);
    clearBlock(m.dir(), c.cleared);
    HostRun again = kalvhost(m.dir(), c.again);
    ASSERT_EQ(again.code, 0) << again.out;
    EXPECT_NE(again.out.find(c.says), std::string::npos) << again.out;
    HostRun list = kalvhost(m.dir(), {"list"});
    EXPECT_NE(list.out.find(c.listed), std::string::npos) << list.out;
    // A second run finds nothing left to do.
    HostRun third = kalvhost(m.dir(), c.again);
    std::string nothingLeft = c.again[0] == "define" ? "(defined already: nothing was written)" : "is no array's member";
    EXPECT_NE(third.out.find(nothingLeft), std::string::npos) << third.out;
  }
  // A blank disk that no remaining block lists is still no member to clear.
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(blank + "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n");
  ASSERT_EQ(kalvhost(m.dir(), {"tur", "0", "0"}).code, 0);
  clearBlock(m.dir(), 1);
  HostRun r = kalvhost(m.dir(), {"undefine", "0,1,2"});
  EXPECT_EQ(r.code, 2) << r.out;
  EXPECT_NE(r.out.find("disk 2 is no array's member"), std::string::npos) << r.out;
  // A define over a member holding another definition's block is refused.
  HostRun other = kalvhost(m.dir(), {"define", "stripe", "0,1"});
  EXPECT_EQ(other.code, 2) << other.out;
  EXPECT_NE(other.out.find("disk 0 is already a member of an array"), std::string::npos) << other.out;
}

// A script is checked whole before its first line runs: a line that cannot
// run is named with its number, exit 2, the driver is not started and the
// disks are not touched.
TEST(KalvhostSession, AScriptWithALineThatCannotRunRunsNothing) {
  struct Case {
    const char* name;
    std::string script;
    std::string says;
  };
  const Case cases[] = {
      {"an unknown command", "list\nformat 0\n", "line 3: unknown command 'format'"},
      {"a write without its file", "write 0 0 0\n", "line 2: write takes 4 argument(s), not 3"},
      {"a quote left open", "# a comment\n\nwrite 0 0 0 \"in.bin\n", "line 4: a double quote is not closed"},
      {"a wait for no state", "wait 0 0 happy\n", "line 2: 'happy' is not an array state"},
      {"a wait of no number", "wait soon\n", "line 2: 'soon' is not a number of seconds"},
      {"a sleep of a negative time", "sleep -1\n", "line 2: '-1' is not a number of seconds"},
      {"a plug of no disk", "plug\n", "line 2: usage: kalvhost plug DISK [--controller N]"},
      {"an unplug with an unknown option", "unplug 1 --port 2\n", "line 2: unplug: unknown option --port"},
      {"a define after the driver started", "list\ndefine stripe 2,3\n", "line 3: define runs with the driver stopped"},
      {"a define with a bad block size", "define stripe 2,3 --block x\n", "line 2: 'x' is not a block size"},
      {"quit with an argument", "quit now\n", "line 2: quit takes 0 argument(s), not 1"},
      {"a create naming a disk twice", "create mirror 2,2\n", "line 2: disk 2 is named twice"},
      {"a create of no layout", "create raid9 2,3\n", "line 2: 'raid9' is not a layout"},
      {"a create on no disk's place", "create mirror 2,9\n", "line 2: '9' is not a disk's place"},
      {"a create on device 2", "create mirror 2.2,3\n", "line 2: '2.2' is not a disk's place"},
      {"a create of nine disks", "create stripe 0,1,2,3,4,5,6,7,0.1\n", "line 2: an array has at most 8 disks"},
      // create refuses what define refuses, for the same reasons in the same words.
      {"a create with a name too long", "create mirror 2,3 --name " + std::string(65, 'n') + "\n",
       "line 2: a name has 1 to 64 bytes"},
      {"a create with an empty name", "create mirror 2,3 --name \"\"\n", "line 2: a name has 1 to 64 bytes"},
      {"a rename to no name", "rename 0 0 \"\"\n", "line 2: a name has 1 to 64 bytes"},
      {"a create with a block of 5", "create stripe 2,3 --block 5\n",
       "line 2: the block size must be a power of two from 4 to 128 sectors, not 5"},
      {"a create with a block of 2", "create stripe 2,3 --block 2\n", "power of two from 4 to 128 sectors, not 2"},
      {"a create with a block of 0", "create stripe 2,3 --block 0\n", "power of two from 4 to 128 sectors, not 0"},
      {"a span with a block", "create span 2,3 --block 64\n", "line 2: a span has no block size of its own"},
      {"a parity array of two disks", "create parity 2,3\n", "line 2: a parity array needs 3 to 8 disks"},
      {"a mirror of three disks", "create mirror 0,2,3\n", "line 2: a mirror needs an even number of disks"},
      {"a mirrored stripe of two disks", "create mirrored-stripe 2,3\n", "line 2: a mirrored stripe needs 4, 6 or 8"},
      {"an adapter that is no number", "delete x 0\n", "line 2: 'x' is not an adapter number"},
      {"a rebuild start onto no disk", "rebuild 0 0 start\n", "line 2: usage: rebuild ADAPTER TARGET start DISK"},
      {"a rebuild onto two disks", "rebuild 0 0 start 2,3\n", "line 2: rebuild: one disk to rebuild onto"},
      {"a check resumed", "check 0 0 resume\n", "line 2: check: 'resume' is not start, pause or stop"},
      {"a conversion to no count", "convert 0 0 stripe\n", "line 2: usage: convert ADAPTER TARGET LAYOUT COUNT"},
      {"a rebuild rate of 3", "rates --rebuild 3\n", "line 2: '3' is not a rebuild rate 0-2"},
      {"a rate of no kind", "rates --speed 1\n", "line 2: rates: unknown option --speed"},
      {"write caches neither on nor off", "cache maybe\n", "line 2: cache: on or off, not 'maybe'"},
      {"a wait for events of no time", "events --wait\n", "line 2: events: --wait needs a value"},
      {"a progress of no array", "progress 0\n", "line 2: progress takes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m(TempMachine::From::Default);
    m.writeDescription(kMirrorAndStripe);
    ASSERT_EQ(kalvhost(m.dir(), {"tur", "0", "0"}).code, 0);
    auto before = images(m.dir(), kSmallBlockAt);
    noiseFile(m.dir() / "in.bin", 512, 1);
    std::ofstream(m.dir() / "script.txt") << "write 0 0 0 in.bin\n" + c.script;
    HostRun r = kalvhost(m.dir(), {"session", "script.txt"});
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find(c.says), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DriverEntry"), std::string::npos) << "the driver was not started\n" << r.out;
    EXPECT_TRUE(images(m.dir(), kSmallBlockAt) == before) << "nothing written";
    // The same script on standard input.
    HostRun piped = kalvhost(m.dir(), {"session"}, m.dir() / "script.txt");
    EXPECT_EQ(piped.code, 2) << piped.out;
    EXPECT_NE(piped.out.find(c.says), std::string::npos) << piped.out;
  }
  TempMachine m(TempMachine::From::Default);
  HostRun none = kalvhost(m.dir(), {"session", "missing.txt"});
  EXPECT_EQ(none.code, 2);
  EXPECT_NE(none.out.find("missing.txt: no such script file"), std::string::npos) << none.out;
}

// One start of the driver serves every command of a session: a define before
// it, writes and reads, a disk pulled out and put back, waits for time and
// for an array's state, and the command that fails ends the script with its
// line named. The mirror is degraded once its disk is out, and is whole
// again once a rebuild has taken a free disk (the machine has two).
TEST(KalvhostSession, CommandsRunAgainstOneRunningDriver) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(4));
  std::string a = noiseFile(m.dir() / "a.bin", 300 * 512, 11);
  std::ofstream(m.dir() / "script.txt") << "define mirror 0,1 --name \"Our pair\"\n"
                                           "write 0 0 0 a.bin\n"
                                           "read 0 0 0 300 back.bin\n"
                                           "unplug 1\n"
                                           "wait 2\n"
                                           "plug 1\n"
                                           "wait 0 0 ready 600\n"
                                           "list\n"
                                           "unplug 1\n"
                                           "unplug 1\n"
                                           "list\n";
  HostRun r = kalvhost(m.dir(), {"session", "script.txt"});
  EXPECT_EQ(r.code, 2) << r.out;
  const char* says[] = {
      "defined array 0.0 on [raid.0]'s disks 0, 1: mirror of 2 disks, blocks of 128, 99729 sectors, \"Our pair\"\n"
      "machine ",
      "wrote 300 sectors to array 0.0 at sector 0 from a.bin\nread 300 sectors from array 0.0 at sector 0 into back.bin\n"
      "unplugged disk 1 of [raid.0] (port 1 device 0)\nwaited 2 s of machine time\n"
      "plugged disk 1 of [raid.0] (port 1 device 0)\narray 0.0 is ready (after ",
      "  array 0.0: mirror of 2 disks, 99729 sectors (48.7 MiB), ready\n",
      "script.txt line 10 (unplug 1): disk 1 of [raid.0] is out already",
  };
  for (const char* s : says) EXPECT_NE(r.out.find(s), std::string::npos) << s << "\n" << r.out;
  auto starts = [&] {
    std::size_t n = 0;
    for (std::size_t at = r.out.find("DriverEntry"); at != std::string::npos; at = r.out.find("DriverEntry", at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(starts(), 1u) << r.out;
  EXPECT_EQ(r.out.find("\n  array 0.0", r.out.find("line 10")), std::string::npos) << "the script ended at line 10";
  EXPECT_EQ(fileBytes(m.dir() / "back.bin"), a);
}

// A disk pulled out and put back in a session that has sent no request
// before: the session's view is current without one, on a SATA port and on
// a parallel channel (whose cable partner is the other member), and the
// disk put back is a free disk again.
TEST(KalvhostSession, APullAndAPlugWithNoRequestAreSeen) {
  const std::string mirror = "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n";
  const std::string parallel =
      "[raid.0]\nkind = parallel\n"
      "[raid.0.disk.0]\nport = 0\ndevice = 0\nsectors = 100000\n"
      "[raid.0.disk.1]\nport = 0\ndevice = 1\nsectors = 100000\n";
  struct Case {
    const char* name;
    std::string description;
    const char* member;
  };
  const Case cases[] = {
      {"SATA", smallDisks(2) + mirror, "  member 1: disk 1 (channel 1 device 0), missing, recoverable\n"},
      {"parallel", parallel + mirror, "  member 1: disk 1 (channel 0 device 1), missing, recoverable\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m(TempMachine::From::Default);
    m.writeDescription(c.description);
    std::ofstream(m.dir() / "script.txt") << "hotspare off\nunplug 1\nwait 4\narrays\nplug 1\nwait 4\ndisks\n";
    HostRun r = kalvhost(m.dir(), {"session", "script.txt"});
    ASSERT_EQ(r.code, 0) << r.out;
    const std::size_t out = r.out.find("waited 4 s of machine time\narray 0.0 ");
    ASSERT_NE(out, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("degraded, a rebuild is needed\n", out), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.member, out), std::string::npos) << r.out;
    const std::size_t back = r.out.find("plugged disk 1 of [raid.0]", out);
    ASSERT_NE(back, std::string::npos) << r.out;
    EXPECT_NE(r.out.find("disk 1: channel ", back), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(", free, 99729 usable sectors", back), std::string::npos) << r.out;
  }
}

// A mirror keeps serving while one of its disks is pulled out: what is
// written meanwhile reads back equal, from the half that stayed and, once
// the disk is back and rebuilt, from both.
TEST(KalvhostSession, AMirrorKeepsServingWhileADiskIsOut) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(2) + "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n");
  std::string a = noiseFile(m.dir() / "a.bin", 400 * 512, 21), b = noiseFile(m.dir() / "b.bin", 400 * 512, 22);
  std::ofstream(m.dir() / "script.txt") << "write 0 0 0 a.bin\n"
                                           "unplug 1\n"
                                           "read 0 0 0 400 a-while-out.bin\n"
                                           "write 0 0 400 b.bin\n"
                                           "read 0 0 400 400 b-while-out.bin\n"
                                           "wait 0 0 degraded 30\n"
                                           "plug 1\n"
                                           "wait 0 0 ready 600\n"
                                           "read 0 0 0 800 both.bin\n"
                                           "list\n";
  HostRun r = kalvhost(m.dir(), {"session", "script.txt"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(fileBytes(m.dir() / "a-while-out.bin"), a);
  EXPECT_EQ(fileBytes(m.dir() / "b-while-out.bin"), b);
  EXPECT_EQ(fileBytes(m.dir() / "both.bin"), a + b);
  EXPECT_NE(r.out.find("  array 0.0: mirror of 2 disks, 99729 sectors (48.7 MiB), ready\n"
                       "    member 0: channel 0 device 0, 99729 usable sectors, good\n"
                       "    member 1: channel 1 device 0, 99729 usable sectors, good\n"),
            std::string::npos)
      << r.out;
  // The disk that was out holds what was written while it was out.
  EXPECT_EQ(fileBytes(m.dir() / imageOf(1), 400 * 512, 400 * 512), b);
}
