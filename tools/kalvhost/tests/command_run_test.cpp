// A kalvhost run as a person and a script meet it: a command on its own
// does what it says (a chore followed to its end, what lasts only while the
// driver runs refused naming session), a stop signal ends it in order (its
// unfinished file removed, what a killed run left removed by the next),
// output that cannot be written fails the command, a wait for a state says
// the events that came meanwhile, and a chore's progress is looked at as
// real time passes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "platform/win/process.h"
#include "sim/machine/temp_machine.h"
#include "tools/kalvhost/session.h"
#include "tools/kalvhost/tests/host_run.h"

namespace fs = std::filesystem;
using namespace raidhost::testing;
using sim::machine::TempMachine;

namespace {

const std::string kMirror = "[raid.0.array.0]\nlayout = mirror\ndisks = 0, 1\n";

// kalvhost through the shell, its standard output and error apart.
struct ShellRun {
  int code;
  std::string out, err;
};
ShellRun shell(const fs::path& machine, const std::string& args, const std::string& redirect = "") {
  const fs::path out = machine / "sh-out.txt", err = machine / "sh-err.txt";
  std::string command = "'" SD_KALVHOST "' --machine '" + machine.string() + "' " + args + " 2> '" + err.string() + "' " +
                        (redirect.empty() ? "> '" + out.string() + "'" : redirect);
  auto r = sim::machine::runProgram("/bin/sh", {"-c", command}, machine);
  return {r.code, fileBytes(out), fileBytes(err)};
}

// The files a read leaves beside its target while it runs.
std::vector<fs::path> temporaries(const fs::path& dir) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".kalvhost-") != std::string::npos) found.push_back(e.path());
  }
  return found;
}

}  // namespace

// What the driver keeps only while it runs is refused on its own, naming
// session (exit 2, the driver not started); the same lines run in a session.
TEST(KalvhostRun, WhatLastsOnlyWhileTheDriverRunsIsRefusedOnItsOwn) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(3) + kMirror);
  const std::vector<std::string> refused[] = {
      {"hotspare", "off"}, {"rates", "--rebuild", "2"}, {"rates", "--sync", "7"}, {"cache", "on"},
      {"unplug", "1"},     {"plug", "1"},              {"check", "0", "0", "pause"}, {"rebuild", "0", "0", "stop"},
      {"convert", "0", "0", "pause"},
  };
  for (const auto& args : refused) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    HostRun r = kalvhost(m.dir(), args);
    EXPECT_EQ(r.code, 2) << r.out;
    EXPECT_NE(r.out.find("run it in a session (kalvhost session"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("DriverEntry"), std::string::npos) << r.out;
  }
  HostRun shown = kalvhost(m.dir(), {"rates"});
  EXPECT_EQ(shown.code, 0) << shown.out;
  EXPECT_NE(shown.out.find("rates: rebuild 1, sync 0, conversion 0"), std::string::npos) << shown.out;
  std::ofstream(m.dir() / "script.txt") << "hotspare off\nrates --sync 7\ncache off\ncontrollers\n";
  HostRun session = kalvhost(m.dir(), {"session", "script.txt"});
  EXPECT_EQ(session.code, 0) << session.out;
  EXPECT_NE(session.out.find("rates: rebuild 1, sync 7, conversion 0; hot spare off"), std::string::npos) << session.out;
}

// A chore started by a command on its own runs to its end there: the
// conversion is done when the command ends, and the next run finds the new
// layout with the data as written.
TEST(KalvhostRun, AChoreStartedOnItsOwnRunsToItsEnd) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(3) + kMirror);
  std::string data = noiseFile(m.dir() / "data.bin", 300 * 512, 61);
  ASSERT_EQ(kalvhost(m.dir(), {"write", "0", "0", "0", "data.bin"}).code, 0);
  HostRun check = kalvhost(m.dir(), {"check", "0", "0", "start"});
  EXPECT_EQ(check.code, 0) << check.out;
  EXPECT_NE(check.out.find("array 0.0: checking, "), std::string::npos) << check.out;
  EXPECT_NE(check.out.find("the check of array 0.0 ended after "), std::string::npos) << check.out;
  HostRun convert = kalvhost(m.dir(), {"convert", "0", "0", "rotating-parity", "3", "2"});
  EXPECT_EQ(convert.code, 0) << convert.out;
  EXPECT_NE(convert.out.find("the conversion of array 0.0 ended after "), std::string::npos) << convert.out;
  HostRun after = kalvhost(m.dir(), {"arrays"});
  EXPECT_NE(after.out.find(": rotating-parity array of 3 disks, 199424 sectors (97.4 MiB), blocks of 128 sectors; healthy"),
            std::string::npos)
      << after.out;
  ASSERT_EQ(kalvhost(m.dir(), {"read", "0", "0", "0", "300", "back.bin"}).code, 0);
  EXPECT_EQ(fileBytes(m.dir() / "back.bin"), data);
}

// SIGTERM or SIGINT in the middle of a read: the run ends in order (exit
// 3, said), its unfinished file is gone and the file it would replace is as
// it was. A SIGKILL can clean up nothing: the next run on the machine
// removes what it left, and says so.
TEST(KalvhostRun, AStopSignalDuringAReadLeavesNoFile) {
  for (int signal : {SIGTERM, SIGINT, SIGKILL}) {
    SCOPED_TRACE(signal);
    TempMachine m(TempMachine::From::Default);  // two 8 GiB disks in a mirror: a long read
    std::ofstream(m.dir() / "out.bin") << "an earlier file, kept";
    std::string command = "exec '" SD_KALVHOST "' --machine '" + m.dir().string() + "' read 0 0 0 4000000 out.bin";
    platform::win::DWORD error = 0;
    auto p = platform::win::startProcess("/bin/sh", {"-c", command}, m.dir(), &error, m.dir() / "read-output.txt");
    ASSERT_TRUE(p);
    for (int i = 0; i < 3000 && temporaries(m.dir()).empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(temporaries(m.dir()).size(), 1u) << fileBytes(m.dir() / "read-output.txt");
    ::kill(p->pid(), signal);
    std::optional<int> code = p->wait(std::chrono::seconds(60));
    const std::string said = fileBytes(m.dir() / "read-output.txt");
    EXPECT_EQ(fileBytes(m.dir() / "out.bin"), "an earlier file, kept");
    if (signal == SIGKILL) {
      ASSERT_EQ(temporaries(m.dir()).size(), 1u) << "nothing could remove it";
      const fs::path left = temporaries(m.dir())[0];
      HostRun next = kalvhost(m.dir(), {"tur", "0", "0"});
      EXPECT_EQ(next.code, 0) << next.out;
      EXPECT_NE(next.out.find("kalvhost: removed " + left.string() + ", left by an earlier run that was killed"),
                std::string::npos)
          << next.out;
      EXPECT_TRUE(temporaries(m.dir()).empty());
      continue;
    }
    EXPECT_EQ(code.value_or(-1), 3) << said;
    EXPECT_NE(said.find(signal == SIGTERM ? "kalvhost: stopped by SIGTERM: the driver was stopped in order"
                                          : "kalvhost: stopped by SIGINT (Ctrl-C): the driver was stopped in order"),
              std::string::npos)
        << said;
    EXPECT_TRUE(temporaries(m.dir()).empty()) << said;
    EXPECT_FALSE(fs::exists(m.dir() / "state/kalvhost.temporary"));
  }
}

// Output that cannot be written fails the command, with a message.
TEST(KalvhostRun, AFailedWriteToStandardOutputFailsTheCommand) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(2) + kMirror);
  for (const std::string& args : {std::string("arrays"), std::string("--json list"), std::string("--help")}) {
    SCOPED_TRACE(args);
    ShellRun r = shell(m.dir(), args, "> /dev/full");
    EXPECT_EQ(r.code, 1) << r.err;
    if (args != "--help") {
      EXPECT_NE(r.err.find("the output cannot be written: No space left on device"), std::string::npos) << r.err;
    }
  }
}

// A wait for a state that never comes says, beside its failure, what the
// driver reported meanwhile: the mirror, which lost its disk at the pull
// (before the wait began), went degraded, rebuilt onto the free one by
// itself, and was whole again.
TEST(KalvhostRun, AWaitSaysTheEventsThatCameWhileItWaited) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(3) + kMirror);
  std::ofstream(m.dir() / "script.txt") << "unplug 1\nwait 0 0 offline 60\n";
  HostRun r = kalvhost(m.dir(), {"session", "script.txt"});
  EXPECT_EQ(r.code, 1) << r.out;
  const std::size_t waited = r.out.find(" event(s) while waiting:\n");
  ASSERT_NE(waited, std::string::npos) << r.out;
  const char* events[] = {"  0x202 warning: array degraded (critical) (array 0.0), at ",
                          "  0x211 information: rebuild started on its own (array 0.0 onto disk 2 (channel 2 device 0)), at ",
                          "  0x215 information: rebuild completed (array 0.0, disk 2 (channel 2 device 0), 100 %), at "};
  for (const char* e : events) EXPECT_NE(r.out.find(e, waited), std::string::npos) << e << "\n" << r.out;
  EXPECT_NE(r.out.find("array 0.0 did not become offline within 60 s of machine time (it is healthy)"), std::string::npos)
      << r.out;
}

// Off a terminal a chore's progress is a line at each tenth it passes, and
// one at least every 30 s of real time; the percent is looked at again once
// half a second of real time has gone, however much work the machine does
// at one instant. The real clock here is the test's.
TEST(KalvhostRun, AChoresProgressIsLookedAtAsRealTimePasses) {
  struct Case {
    const char* name;
    std::chrono::milliseconds perLook;  // how far the clock moves each time it is read
    bool everyLook;                     // a line each time the percent is read (30 s passed)
  };
  const Case cases[] = {{"a slow machine", std::chrono::milliseconds(31'000), true},
                        {"a quick machine", std::chrono::milliseconds(10), false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempMachine m(TempMachine::From::Default);
    m.writeDescription(smallDisks(2) + kMirror);
    std::ostringstream out, err;
    raidhost::Session session(m.dir(), {}, {}, out, err);
    auto now = std::chrono::steady_clock::time_point{};
    session.setClock([&] { return now += c.perLook; });
    session.setTerminal(false);
    session.setSingle(true);
    session.run(raidhost::parseCommand({"check", "0", "0", "start"}));
    std::vector<unsigned> percents;
    const std::regex line(R"(the check of array 0\.0 is at ([0-9]+) % after)");
    const std::string said = out.str();
    for (auto it = std::sregex_iterator(said.begin(), said.end(), line); it != std::sregex_iterator(); ++it)
      percents.push_back(unsigned(std::stoul((*it)[1])));
    EXPECT_NE(said.find("the check of array 0.0 ended after "), std::string::npos) << said;
    ASSERT_GE(percents.size(), 5u) << said;
    for (std::size_t i = 1; i < percents.size(); ++i) {
      if (c.everyLook) {
        EXPECT_GE(percents[i], percents[i - 1]) << said;
      } else {
        EXPECT_GT(percents[i] / 10, percents[i - 1] / 10) << "one line a tenth\n" << said;
      }
    }
  }
}

// A run that writes two mirrors and ends in order shuts each of them down
// (the system's shutdown goes to each target, and flushes that array's
// members only): the next start resynchronises neither.
TEST(KalvhostRun, ARunEndedInOrderShutsDownEveryArray) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(4) + kMirror + "[raid.0.array.1]\nlayout = mirror\ndisks = 2, 3\n");
  noiseFile(m.dir() / "data.bin", 64 * 512, 17);
  std::ofstream(m.dir() / "script.txt") << "write 0 0 0 data.bin\nwrite 0 1 0 data.bin\n";
  HostRun wrote = kalvhost(m.dir(), {"session", "script.txt"});
  ASSERT_EQ(wrote.code, 0) << wrote.out;
  HostRun next = kalvhost(m.dir(), {"events"});
  EXPECT_EQ(next.out.find("0x226"), std::string::npos) << next.out;
}

namespace {

// A session that writes data.bin (`data`) at sector 128 of the mirror 0.0
// and sleeps, killed (SIGKILL, as at a power loss) once the first half holds
// it.
void killedAfterWriting(TempMachine& m, const std::string& data) {
  std::ofstream(m.dir() / "script.txt") << "write 0 0 128 data.bin\nsleep 30\n";
  std::string command = "exec '" SD_KALVHOST "' --machine '" + m.dir().string() + "' session script.txt";
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess("/bin/sh", {"-c", command}, m.dir(), &error, m.dir() / "run-output.txt");
  ASSERT_TRUE(p);
  const fs::path half = m.dir() / "state/raid0-port0-dev0.img";
  for (int i = 0; i < 3000 && fileBytes(half, 128 * 512, data.size()) != data; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(fileBytes(half, 128 * 512, data.size()), data) << fileBytes(m.dir() / "run-output.txt");
  ::kill(p->pid(), SIGKILL);
  p->wait(std::chrono::seconds(60));
}

}  // namespace

// A run killed (SIGKILL, as at a power loss) soon after it wrote the
// mirror: the next start resynchronises the mirror by itself (a mirror this
// small within the start's first instant), and its event says so; a run
// that ends in order leaves nothing for the next start to resynchronise.
TEST(KalvhostRun, AKilledWriteIsResynchronisedAtTheNextStart) {
  TempMachine m(TempMachine::From::Default);
  m.writeDescription(smallDisks(2) + kMirror);
  std::string data(64 * 1024, '\0');
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = char(i * 7 + 3);
  std::ofstream(m.dir() / "data.bin", std::ios::binary) << data;
  ASSERT_EQ(kalvhost(m.dir(), {"write", "0", "0", "0", "data.bin"}).code, 0);
  HostRun clean = kalvhost(m.dir(), {"events"});
  EXPECT_EQ(clean.out.find("0x226"), std::string::npos) << "a run that ended in order: " << clean.out;
  killedAfterWriting(m, data);
  ASSERT_FALSE(HasFatalFailure());
  std::ofstream(m.dir() / "look.txt") << "events\nwait 4\nevents\narrays\n";
  HostRun looked = kalvhost(m.dir(), {"session", "look.txt"});
  ASSERT_EQ(looked.code, 0) << looked.out;
  EXPECT_NE(looked.out.find("0x226 warning: resynchronisation after an unclean stop started (array 0.0, 0 %)"),
            std::string::npos)
      << looked.out;
  EXPECT_NE(looked.out.find("0x224 information: check completed (array 0.0, 100 %)"), std::string::npos) << looked.out;
  EXPECT_NE(looked.out.find("blocks of 128 sectors; healthy"), std::string::npos) << looked.out;
  HostRun after = kalvhost(m.dir(), {"events"});
  EXPECT_EQ(after.out.find("0x226"), std::string::npos) << "made whole once: " << after.out;
}

// The resynchronisation after a killed run, on disks slow enough (each
// command takes 1 ms of machine time) that it is still under way when the
// next run lists the array: `arrays` calls it resynchronising in text and
// in JSON, and `wait 0 0 ready` waits for its end.
TEST(KalvhostRun, AResynchronisationIsListedAndWaitedFor) {
  TempMachine m(TempMachine::From::Default);
  std::string disks = "[raid.0]\n";
  for (unsigned k = 0; k < 2; ++k)
    disks += "[raid.0.disk." + std::to_string(k) + "]\nport = " + std::to_string(k) + "\nsectors = 100000\ncommand_us = 1000\n";
  m.writeDescription(disks + kMirror);
  std::string data = noiseFile(m.dir() / "data.bin", 64 * 512, 29);
  killedAfterWriting(m, data);
  ASSERT_FALSE(HasFatalFailure());

  // The run that lists it ends in order: its shutdown pauses the
  // resynchronisation, and the next start takes it up.
  HostRun text = kalvhost(m.dir(), {"arrays"});
  ASSERT_EQ(text.code, 0) << text.out;
  EXPECT_NE(text.out.find("blocks of 128 sectors; resynchronising"), std::string::npos) << text.out;
  std::ofstream(m.dir() / "wait.txt") << "arrays\nwait 0 0 ready\narrays\n";
  HostRun json = kalvhost(m.dir(), {"--json", "session", "wait.txt"});
  ASSERT_EQ(json.code, 0) << json.out;
  std::vector<std::string> lines;
  std::istringstream in(json.out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("{\"object\":\"start\"", 0) != 0 && !line.empty()) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u) << json.out;
  EXPECT_NE(lines[0].find("\"state\":\"resynchronising\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"reached\":true"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[1].find("\"seconds\":0,"), std::string::npos) << "it waited: " << lines[1];
  EXPECT_NE(lines[2].find("\"state\":\"healthy\""), std::string::npos) << lines[2];
}
