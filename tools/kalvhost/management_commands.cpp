// The session's management commands: the management program's requests
// through the client, and what their replies say, as lines or JSON.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tools/kalvhost/interrupt.h"
#include "tools/kalvhost/json.h"
#include "tools/kalvhost/management_report.h"
#include "tools/kalvhost/progress.h"
#include "tools/kalvhost/session.h"

namespace raidhost {

namespace {

// With %g trailing zeros fall away and six significant digits stay: 1500000 us gives "1.5 s",
// 30000000 us gives "30 s", 1234567890 us gives "1234.57 s".
std::string secondsOf(std::uint64_t us) {
  char t[32];
  std::snprintf(t, sizeof t, "%g s", double(us) / 1e6);
  return t;
}

// How much real time may pass before a chore's percent is read again (a
// bar follows it at least every second), and how often a line is printed
// off a terminal when the percent does not move by 10.
constexpr auto kLookAgain = std::chrono::milliseconds(500);
constexpr auto kLineEvery = std::chrono::seconds(30);
// A `progress` without a limit still looks at the array this often; and in
// any case after this much machine time.
constexpr std::uint64_t kNoLimitStepUs = 3'600'000'000ull;
// This bounds each single wait of follow, with a limit or without one, so the array's status is
// read again at least every 10 s of machine time.
constexpr std::uint64_t kLookAgainUs = 10'000'000;
// Two timer passes and a little: how long a chore's last event may take to
// reach the program.
constexpr std::uint64_t kLastEventUs = 4'500'000;

// A disk code is channel * 2 + device, so code 5 prints as "2.1". The reports print channel and
// device apart; messages to the person use this form.
std::string diskName(unsigned code) { return std::to_string(code / 2) + "." + std::to_string(code % 2); }

// Puts a refused conversion into words. chore() calls it with an answer other than 0, since 0
// means the driver took the conversion; an answer not listed here is printed as a decimal number.
std::string conversionRefusal(std::uint32_t code) {
  switch (code) {
    case 0x80000001: return "the new layout does not fit the array, or an added disk is too small";
    case 0x80000002: return "nothing would change";
    case 0x80000003: return "the array is not ready, or a chore runs on its controller";
    case 0x80000004: return "an added disk is not a free disk of the array's controller";
    default: return "the driver answered " + std::to_string(code);
  }
}

// What the driver would refuse of a create, named before it is asked: a
// disk it does not have, one that is not free, disks on two controllers, a
// controller whose four arrays are all defined.
void checkCreate(const std::vector<unsigned>& codes, const std::vector<DiskRecord>& disks,
                 const std::vector<ArrayRecord>& arrays) {
  // The places of the disks present are gathered up front for the message about a disk that does
  // not exist, so the person sees at once which ones could be named.
  std::string known;
  for (const DiskRecord& d : disks) {
    if (d.present() && d.index < 16) known += (known.empty() ? "" : ", ") + diskName(d.channel * 2u + d.device);
  }
  // The codes are checked in the order given and the first bad one throws. A place without a disk,
  // or disks on two controllers, is a HostError; a disk that exists but cannot be taken now is a
  // CommandFailed.
  for (unsigned code : codes) {
    const DiskRecord* disk = nullptr;
    for (const DiskRecord& d : disks) {
      if (d.present() && d.channel * 2u + d.device == code) disk = &d;
    }
    if (!disk)
      throw HostError("there is no disk at " + diskName(code) + " (the driver has disks at " +
                      (known.empty() ? std::string("no place") : known) + ")");
    // Bit 0x04 marks a disk that is a member. The search below only finds the array's name for the
    // message: if no defined array lists the disk, `of` stays empty and the message ends at "a
    // member".
    if (disk->state & 0x04) {
      std::string of;
      for (const ArrayRecord& a : arrays) {
        // memberCount comes from the driver's record, so j is also held below 8, the places of the
        // members array that are read here.
        for (unsigned j = 0; a.defined() && j < a.memberCount && j < 8; ++j) {
          if (a.members[j].disk == disk->index) of = " of array " + arrayName(a.index);
        }
      }
      throw CommandFailed("disk " + diskName(code) + " is not free: it is a member" + of);
    }
    // Bits 0x01 and 0x02 must both be set: a state of 0x01 alone is a disk that is present but not
    // in service.
    if ((disk->state & 0x03) != 0x03) throw CommandFailed("disk " + diskName(code) + " is not in service");
    // An adapter has four channels of two devices, so eight codes: 7 is on adapter 0 and 8 on
    // adapter 1. Comparing each code with the first is enough to hold them all to one adapter.
    if (code / 8 != codes[0] / 8)
      throw HostError("disks " + diskName(codes[0]) + " and " + diskName(code) +
                      " are on two controllers: an array's disks are on one");
  }
  // Reads the first code, so the list must not be empty when this is called.
  const unsigned adapter = codes[0] / 8;
  bool room = false;
  // Each adapter owns four neighbouring slots of the array table: adapter 1 has slots 4 to 7. A
  // slot past the end of the table does not count as room.
  for (unsigned i = adapter * 4; i < adapter * 4 + 4 && i < arrays.size(); ++i) room = room || !arrays[i].defined();
  if (!room) throw CommandFailed("adapter " + std::to_string(adapter) + " has four arrays already, in all its slots");
}

}  // namespace

// The client is made at the first management command and kept, so later commands of the session go
// through the same one.
ManagementClient& Session::client() {
  if (!client_) client_ = std::make_unique<ManagementClient>(host());
  return *client_;
}

void Session::print(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) out_ << l << "\n";
}

// Checks the adapter and target a command names against the port driver's configuration, so that a
// wrong number is answered with the range that exists. It does not say whether an array is defined
// there; chore and follow look at that themselves.
void Session::checkArray(const Command& c) {
  const auto& port = host().port();
  const unsigned adapters = port.adapterCount();
  if (adapters == 0) throw HostError("the driver serves no adapter on this machine: it has no arrays");
  // The zero test has to come first: with no adapter, adapters - 1 would wrap to a huge number and
  // be used to read a configuration.
  const std::string range = "the driver has arrays 0.0 to " + std::to_string(adapters - 1) + "." +
                            std::to_string(port.config(adapters - 1).MaximumNumberOfTargets - 1) + " on this machine";
  if (c.adapter >= adapters)
    throw HostError("there is no adapter " + std::to_string(c.adapter) + " (" + std::to_string(adapters) +
                    " found): " + range);
  // The adapter is known to exist by now, so its configuration can be read. Targets stop at 4 even
  // if the adapter allows more, because an array index is split by four into adapter and target
  // (see arrayName).
  if (c.target >= std::min<unsigned>(4, port.config(c.adapter).MaximumNumberOfTargets))
    throw HostError("there is no target " + std::to_string(c.target) + " on adapter " + std::to_string(c.adapter) +
                    " for an array: " + range);
}

// Runs one management command. The first switch checks the array for the verbs that name an
// existing one; the second does the work, and after a change most cases read the driver's tables
// again and report what they say.
void Session::manage(const Command& c) {
  ManagementClient& m = client();
  const std::string at = arrayName(c.array());
  switch (c.verb) {
    case Verb::Rename:
    case Verb::Delete:
    case Verb::Rebuild:
    case Verb::Check:
    case Verb::Convert:
    case Verb::Progress: checkArray(c); break;
    default: break;
  }
  switch (c.verb) {
    case Verb::Controllers: print(reportControllers(m.controllers(), json_)); break;
    case Verb::Disks: {
      // The devices are read adapter by adapter into one list. reportDisks finds a disk's device
      // by channel and device number, so the order of the list does not matter.
      std::vector<DeviceRecord> devices;
      for (unsigned a = 0; a < host().port().adapterCount(); ++a) {
        std::vector<DeviceRecord> d = m.devices(a);
        devices.insert(devices.end(), d.begin(), d.end());
      }
      print(reportDisks(m.disks(), devices, m.arrays(), json_));
      break;
    }
    case Verb::Arrays: print(reportArrays(m.arrays(), m.statuses(), m.disks(), json_)); break;
    case Verb::Create: {
      checkCreate(c.codes, m.disks(), m.arrays());
      // The layout and the request not to clear travel in one word: noClear sets bit 30 and leaves
      // the layout's own bits as they are.
      unsigned mode = c.layout | (c.noClear ? 0x40000000u : 0u);
      std::optional<unsigned> made = m.create(mode, c.codes, c.named ? c.name : "", c.block, c.rounded);
      if (!made)
        throw CommandFailed("the driver made no array of those disks (an array takes free disks of one controller, "
                            "as many as its layout can have)");
      // `made` is the new array's index in both tables. Record and status are read after the
      // create, so the report shows what the driver holds and not what was asked for.
      ArrayRecord a = m.arrays().at(*made);
      ArrayStatus s = m.statuses().at(*made);
      if (json_) print({JsonObject().text("object", "created").raw("created", arrayJson(a, s, m.disks())).str()});
      else print({"created " + arrayLine(a, s)});
      break;
    }
    case Verb::Rename:
      if (!m.rename(c.array(), c.name)) throw CommandFailed("the driver did not rename array " + at + " (it is not defined)");
      print({json_ ? JsonObject().text("object", "renamed").text("renamed", at).text("name", c.name).str()
                   : "renamed array " + at + " to \"" + c.name + "\""});
      break;
    case Verb::Delete:
      if (!m.remove(c.array()))
        throw CommandFailed("the driver did not delete array " + at + " (it is not defined, or a chore runs on it)");
      print({json_ ? JsonObject().text("object", "deleted").text("deleted", at).str() : "deleted array " + at});
      break;
    case Verb::Rebuild:
    case Verb::Check:
    case Verb::Convert: chore(c); break;
    case Verb::Progress: progress(c); break;
    case Verb::Rates: {
      // A rate that was not given is left alone. A refused rebuild rate throws before the other
      // two are set, so in that case neither of them has changed.
      if (c.rebuildRate && !m.setRebuildRate(*c.rebuildRate)) throw CommandFailed("the driver refused the rebuild rate");
      if (c.syncRate) m.setSyncRate(*c.syncRate);
      if (c.conversionRate) m.setConversionRate(*c.conversionRate);
      // The rates are read back, so the command prints all three as the driver now has them, and
      // with no rate given it simply shows them.
      ControllerReport r = m.controllers();
      print({json_ ? JsonObject()
                         .text("object", "rates")
                         .number("rebuild", r.rebuildRate)
                         .number("sync", r.syncRate)
                         .number("conversion", r.conversionRate)
                         .str()
                   : "rates: rebuild " + std::to_string(r.rebuildRate) + ", sync " + std::to_string(r.syncRate) +
                         ", conversion " + std::to_string(r.conversionRate)});
      break;
    }
    case Verb::Cache:
      // Any action other than "on" switches the caches off, and the text line repeats the action
      // word as it was given.
      m.writeCaches(c.action == "on");
      print({json_ ? JsonObject().text("object", "cache").boolean("writeCaches", c.action == "on").str()
                   : "the write caches of every disk switched " + c.action});
      break;
    case Verb::HotSpare: {
      m.setHotSpare(c.action == "on");
      // Reads the setting back from the driver; the record holds the opposite sense (hotSpareOff),
      // hence the negation.
      const bool on = !m.controllers().hotSpareOff;
      print({json_ ? JsonObject().text("object", "hotspare").boolean("hotSpare", on).str()
                   : std::string("the hot spare is ") + (on ? "on: the driver rebuilds onto a free disk by itself"
                                                             : "off: a rebuild waits to be started")});
      break;
    }
    case Verb::Events: events(c); break;
    case Verb::Enclosures: enclosures(); break;
    default: break;
  }
}

// Starts, pauses, resumes or stops a rebuild, check or conversion. The request goes out first,
// then the array's status is read again, and that status decides whether a start or resume worked.
void Session::chore(const Command& c) {
  ManagementClient& m = client();
  const unsigned index = c.array();
  const std::string at = arrayName(index);
  if (!m.arrays().at(index).defined()) throw HostError("array " + at + " is not defined");
  using Chore = ManagementClient::Chore;
  // Whatever is not start, resume or pause becomes Stop, so a new action word needs its own branch
  // here.
  const Chore what = c.action == "start" ? Chore::Start : c.action == "resume" ? Chore::Resume
                     : c.action == "pause"                                      ? Chore::Pause
                                                                                : Chore::Stop;
  // These words must match what choreName returns, because the test below compares them with the
  // state the driver reports.
  const std::string name = c.verb == Verb::Rebuild ? "rebuild" : c.verb == Verb::Check ? "check" : "conversion";
  if (c.verb == Verb::Rebuild) m.rebuild(index, what, c.codes.empty() ? 0 : c.codes[0]);
  if (c.verb == Verb::Check) m.check(index, what);
  if (c.verb == Verb::Convert) {
    // Only the answer to a start is judged here. A resume that did not take is caught below
    // through the array's state, as it is for the other chores.
    std::uint32_t answer = m.convert(index, what, c.layout, c.count, c.codes, c.rounded);
    if (what == Chore::Start && answer != 0)
      throw CommandFailed("the driver did not convert array " + at + ": " + conversionRefusal(answer));
  }
  ArrayStatus s = m.statuses().at(index);
  ArrayRecord a = m.arrays().at(index);
  // choreName gives the same word for a running and a paused chore, so pausedState is needed as
  // well. After a resume of a rebuild, state 2 passes, while state 5 is still paused and counts as
  // not started.
  const bool running = choreName(s.state) == name;
  const bool starting = what == Chore::Start || what == Chore::Resume;
  if (starting && !(running && !pausedState(s.state))) {
    std::string onto = c.verb == Verb::Rebuild && what == Chore::Start ? " onto disk " + diskName(c.codes[0]) : "";
    throw CommandFailed("the driver did not start the " + name + " of array " + at + onto + " (it is " +
                        arrayStateText(a, s) + ")");
  }
  if (json_) {
    const std::string chore = choreName(s.state);
    // The percent is null once the status names no chore, as after a stop that has taken effect;
    // "chore" still says which one the command was about.
    print({JsonObject()
               .text("object", "chore")
               .text("array", at)
               .text("chore", name)
               .text("action", c.action)
               .text("state", stateWordOf(a, s))
               .numberOrNull("percent", chore.empty() ? std::nullopt : std::optional<long long>(s.percent))
               .str()});
  } else {
    print({"array " + at + ": " + arrayStateText(a, s)});
  }
  // A command on its own does what it says: the chore runs to its end here,
  // as `progress` follows it (the driver runs only as long as this kalvhost).
  if (single_ && starting) follow(index, 0);
}

// A limit of 0 us means no limit: follow then stays until the chore ends or pauses.
void Session::progress(const Command& c) { follow(c.array(), c.us); }

// Follows the chore that runs on an array at the time of the call, until its state changes to
// another chore or none, it is paused, or the limit passes. Times shown are machine time; real
// time only sets how often it looks and prints.
void Session::follow(unsigned index, std::uint64_t limitUs) {
  ManagementClient& m = client();
  const std::string at = arrayName(index);
  ArrayRecord a = m.arrays().at(index);
  if (!a.defined()) throw HostError("array " + at + " is not defined");
  ArrayStatus s = m.statuses().at(index);
  const std::string name = choreName(s.state);
  const std::uint64_t start = host().port().nowUs();
  // Kept apart from the current time so that the final JSON object counts up to the chore's end,
  // without the extra wait for its last event.
  std::uint64_t endedAt = start;
  // Both lambdas capture by reference, so each call sees the values a, s and endedAt have at that
  // moment. "chore" keeps the name followed from the start, even when the state no longer shows
  // it.
  auto object = [&](bool final, bool done) {
    const std::string chore = choreName(s.state);
    return JsonObject()
        .text("object", "progress")
        .text("array", at)
        .textOrNull("chore", name)
        .text("state", stateWordOf(a, s))
        .numberOrNull("percent", chore.empty() ? std::nullopt : std::optional<long long>(s.percent))
        .boolean("final", final)
        .boolean("done", done)
        .real("seconds", double((final ? endedAt : host().port().nowUs()) - start) / 1e6)
        .str();
  };
  auto report = [&](bool done, std::uint64_t ended) {
    // The record is read again because it dates from the start of follow, and the chore may have
    // changed the array since; the loop refreshes only the status.
    a = m.arrays().at(index);
    endedAt = ended;
    if (json_) {
      print({object(true, done)});
    } else if (name.empty()) {
      print({"array " + at + " has no chore running (it is " + arrayStateText(a, s) + ")"});
    } else {
      print({"the " + name + " of array " + at + (done ? " ended" : " is paused") + " after " +
             secondsOf(ended - start) + " of machine time: the array is " + arrayStateText(a, s)});
    }
  };
  // With nothing running there is nothing to wait for: the report is given at once, with no time
  // passed and done false.
  if (name.empty() || pausedState(s.state)) return report(false, start);
  // On a terminal a bar on standard error; elsewhere (and for a script) a
  // line at every 10 % and at least every 30 s of real time.
  const bool bar = terminal_ && !json_;
  ProgressBar drawn = ProgressBar::choreOnStandardError(name + " of array " + at, bar);
  // The starting tenth counts as already printed: a chore found at 37 % has its next line at 40 %.
  unsigned lastTenth = s.percent / 10;
  auto lastLine = clock_();
  for (;;) {
    checkStop();
    const std::uint64_t waited = host().port().nowUs() - start;
    drawn.update(s.percent);
    // The state is tested before the limit, so a chore that ended just as the time ran out is
    // reported as ended and not as a failure.
    if (choreName(s.state) != name || pausedState(s.state)) {
      drawn.finish();
      const std::uint64_t ended = host().port().nowUs();
      // The chore's last event (completed, paused) reaches the program at
      // the driver's next timer passes: it is in by the time this reports.
      m.waitForWake(kLastEventUs);
      return report(!pausedState(s.state), ended);
    }
    // This test also protects the subtraction below: past it, waited is less than a limit that is
    // set, so limitUs - waited cannot wrap.
    if (limitUs && waited >= limitUs) {
      drawn.finish();
      throw CommandFailed("the " + name + " of array " + at + " is at " + std::to_string(s.percent) + " % after " +
                          secondsOf(waited) + " of machine time; it goes on");
    }
    // Woken by the driver's events and the progress records it sends while a
    // rebuild or check runs, and looked at again after half a second of
    // real time in any case: a conversion sends neither, and a chore moves
    // far in a little machine time.
    const auto deadline = clock_() + kLookAgain;
    // The wait is the smaller of the time left and 10 s: with a limit of 25 s and 18 s gone it is
    // 7 s, with 5 s gone it is 10 s. The second argument ends it when the real-time deadline is
    // reached.
    m.waitForWake(std::min(limitUs ? limitUs - waited : kNoLimitStepUs, kLookAgainUs),
                  [&] { return clock_() >= deadline; });
    s = m.statuses().at(index);
    // On a terminal the bar shows the new percent at the top of the loop, and an ended or paused
    // chore is also dealt with there, so neither gets a line here.
    if (bar || choreName(s.state) != name || pausedState(s.state)) continue;
    // A jump over several tenths gives one line: from 39 % to 52 % prints once and sets lastTenth
    // to 5. Without a new tenth the 30 s of real time bring the line.
    if (s.percent / 10 > lastTenth || clock_() - lastLine >= kLineEvery) {
      lastTenth = s.percent / 10;
      lastLine = clock_();
      print({json_ ? object(false, false)
                   : "the " + name + " of array " + at + " is at " + std::to_string(s.percent) + " % after " +
                         secondsOf(host().port().nowUs() - start) + " of machine time"});
      checkOutput();
    }
  }
}

// Reads the waiting events, and waits for more only if there were none and a time was given. The
// WakeWait tells the report apart: no wait made, woken, or not woken within the limit.
void Session::events(const Command& c) {
  ManagementClient& m = client();
  std::vector<ConsoleEvent> got = m.events();
  WakeWait wait;
  if (got.empty() && c.us) {
    wait.waited = true;
    wait.limitUs = c.us;
    const std::uint64_t start = host().port().nowUs();
    // Without a wake, wokenAfterUs stays empty and the report falls back to the limit as the time
    // waited.
    if (m.waitForWake(c.us)) {
      wait.wokenAfterUs = host().port().nowUs() - start;
      got = m.events();
    }
  }
  // Clearing comes after the events are read into `got`, so the report still shows them.
  if (c.clear) m.clearLog();
  print(reportEvents(got, m.disks(), json_, wait, c.clear));
}

// The records of all channels are read once, and each adapter picks its own out of them. JSON
// gathers every adapter into one object; the text gives each adapter a heading, also when it has
// no enclosure.
void Session::enclosures() {
  ManagementClient& m = client();
  std::vector<EnclosureRecord> records = m.enclosures();
  auto& port = host().port();
  if (json_) {
    std::vector<std::string> objects;
    for (unsigned a = 0; a < port.adapterCount(); ++a) {
      std::vector<std::string> more = enclosuresJson(records, a, port, host().hardware());
      objects.insert(objects.end(), more.begin(), more.end());
    }
    print({JsonObject().text("object", "enclosures").raw("enclosures", jsonArray(objects)).str()});
    return;
  }
  for (unsigned a = 0; a < port.adapterCount(); ++a) {
    std::vector<std::string> lines = describeEnclosures(records, a, port, host().hardware());
    out_ << "adapter " << a << ": " << (lines.empty() ? "no enclosure" : "enclosures:") << "\n";
    print(lines);
  }
}

}  // namespace raidhost
