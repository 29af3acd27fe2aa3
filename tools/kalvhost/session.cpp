/*
 * Carries out the commands of one run against a machine, taken from a script or a prompt, and
 * prints results as text or JSON. runScript and runPrompt parse lines into Commands and hand each
 * to Session::run, which picks the handler by verb. The handlers share what the Session keeps: the
 * machine's lock, taken by hold(), and the running driver, which host() starts at the first call
 * and reuses afterwards. Changes to the arrays take the lock alone and are refused once the driver
 * runs. At the end stopInOrder() or the destructor shuts the driver down.
 */
#include "tools/kalvhost/session.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "tools/kalvhost/array_access.h"
#include "tools/kalvhost/disk_arrays.h"
#include "tools/kalvhost/interrupt.h"
#include "tools/kalvhost/json.h"
#include "tools/kalvhost/management_report.h"
#include "tools/kalvhost/progress.h"
#include "tools/kalvhost/temporary_files.h"

namespace raidhost {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kWaitStepUs = 500'000;  // how often `wait` looks at the array
constexpr std::uint64_t kSleepStepUs = 20'000;  // machine time moves in these steps while `sleep` runs

// Microseconds as seconds; %g drops trailing zeros, so 500000 gives "0.5 s" and 2000000 gives "2
// s".
std::string secondsText(std::uint64_t us) {
  char t[32];
  std::snprintf(t, sizeof t, "%g s", double(us) / 1e6);
  return t;
}

// Puts a command's words back on one line for an error message. A word that is empty or holds a
// blank, a tab, '#' or a quote is put in quotes, so that a file named my disk shows as one word:
// "my disk".
std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    bool plain = !w.empty() && w.find_first_of(" \t#\"") == std::string::npos;
    s += (s.empty() ? "" : " ") + (plain ? w : "\"" + w + "\"");
  }
  return s;
}

std::string at(unsigned adapter, unsigned target) { return std::to_string(adapter) + "." + std::to_string(target); }

}  // namespace

// Neither the lock nor the driver is touched here; the first command that needs them takes them
// through hold() or host(). The two streams are kept by reference and must outlive the session.
// The terminal test looks at standard error because the progress bar is drawn there, wherever
// standard output goes.
Session::Session(fs::path machineDir, fs::path driver, platform::scsiport::PortOptions options, std::ostream& out,
                 std::ostream& err)
    : machineDir_(std::move(machineDir)), driver_(std::move(driver)), options_(std::move(options)), out_(out),
      err_(err), terminal_(::isatty(STDERR_FILENO) == 1) {}

Session::~Session() {
  client_.reset();
  // The run's end stops the driver as the system stops it (a shutdown
  // request to each adapter): the arrays' writes have ended, and the next
  // start has nothing to resynchronise. A driver that broke a rule is left
  // as it is.
  if (host_ && !abandoned_) {
    // A destructor must not let an exception out, as that would end the process; a failed shutdown
    // is dropped here, and the host is released all the same.
    try {
      host_->shutdown();
    } catch (const std::exception&) {
    }
  }
  host_.reset();
}

// Takes the machine's lock once per session; later calls return at once. The callback reports who
// holds the machine, as an object or a line on the error stream, and std::endl flushes it so that
// it is seen while the wait still goes on.
void Session::hold() {
  if (lock_) return;
  const fs::path dir = machineFolder(machineDir_);
  lock_ = std::make_unique<MachineLock>(dir, lockCommand_, lockWait_, [this](const LockHolder& h, auto wait) {
    // The wait is counted in milliseconds and secondsText takes microseconds, hence the factor
    // 1000.
    std::string text = "the machine is in use by " + h.text() + ": waiting up to " +
                       secondsText(std::uint64_t(wait.count()) * 1000) + " for it";
    if (json_)
      err_ << JsonObject()
                  .text("object", "lock")
                  .text("notice", text)
                  .numberOrNull("pid", h.pid ? std::optional<long long>(*h.pid) : std::nullopt)
                  .text("command", h.command)
                  .real("waitSeconds", double(wait.count()) / 1000)
                  .str()
           << std::endl;
    else
      err_ << "kalvhost: " << text << std::endl;
  });
  // What a killed run left behind, now that no other run can be making it.
  for (const fs::path& f : removeLeftoverFiles(dir)) {
    std::string text = "removed " + f.string() + ", left by an earlier run that was killed";
    if (json_) err_ << JsonObject().text("object", "notice").text("notice", text).text("path", f.string()).str() << "\n";
    else err_ << "kalvhost: " << text << "\n";
  }
}

// Returns the running driver and starts it on the first call. The lock comes before the start, so
// two runs never drive the same machine folder at once. host_ is set only at the end: if the start
// or its report throws, the session still counts as having no driver, and a later command tries
// again.
HostSession& Session::host() {
  if (host_) return *host_;
  hold();
  auto session = std::make_unique<HostSession>(machineDir_, driver_, options_);
  NTSTATUS status = session->start();
  if (json_) {
    // A script reads one JSON object a line, the start's too.
    std::vector<std::string> unserved;
    for (const std::string& u : session->unservedControllers()) unserved.push_back(jsonText(u));
    // The status goes through ULONG first so that a failure stays positive: 0xC0000001 is written
    // as 3221225473, not as a negative number.
    out_ << JsonObject()
                .text("object", "start")
                .text("machine", machineDir_.string())
                .text("driver", session->driverPath().filename().string())
                .number("driverEntry", static_cast<long long>(static_cast<ULONG>(status)))
                .number("adapters", session->port().adapterCount())
                .raw("unserved", jsonArray(unserved))
                .str()
         << "\n";
  } else {
    char line[128];
    std::snprintf(line, sizeof line, "driver %s: DriverEntry answered 0x%08X, %u adapter(s)\n",
                  session->driverPath().filename().c_str(), unsigned(status), session->port().adapterCount());
    out_ << "machine " << machineDir_.string() << "\n" << line;
    for (const std::string& unserved : session->unservedControllers()) out_ << unserved << "\n";
  }
  host_ = std::move(session);
  return *host_;
}

// Called after each command, so that a full disk or a closed pipe is reported as a failure instead
// of being lost in the stream's buffer. The flush forces the write.
void Session::checkOutput() {
  out_.flush();
  if (out_) return;
  // errno is saved before the message is built, since building it may change the value; zero means
  // that the stream failed without a system error.
  const int why = errno;
  throw CommandFailed(std::string("the output cannot be written: ") + (why ? std::strerror(why) : "the stream failed"));
}

// Runs one command and returns false only for quit, which tells the caller to stop reading
// commands. A pending stop is looked at before the command begins. Verbs without a case of their
// own go to manage().
bool Session::run(const Command& c) {
  checkStop();
  switch (c.verb) {
    case Verb::Quit: return false;
    case Verb::Define:
    case Verb::Undefine: arrayChange(c); break;
    case Verb::List: list(); break;
    case Verb::Read:
    case Verb::Write: access(c); break;
    case Verb::Inquiry:
    case Verb::Tur: inquiry(c); break;
    case Verb::Plug: plug(c, true); break;
    case Verb::Unplug: plug(c, false); break;
    case Verb::Wait: waitFor(c); break;
    case Verb::Sleep: sleep(c); break;
    default: manage(c); break;
  }
  checkOutput();
  return true;
}

// Define and undefine work on the machine's folder with the driver stopped. A host_ that exists
// therefore refuses them, and the lock is taken without starting the driver.
void Session::arrayChange(const Command& c) {
  if (host_)
    throw HostError(c.words[0] + " runs with the driver stopped, and this session runs it: " + c.words[0] +
                    " before the session's first command that starts the driver, or in a run of its own");
  hold();
  ArrayChangeReport r = changeArrays(machineDir_, c.words);
  if (json_) print({r.json});
  else print(r.lines);
}

// Copies sectors between an array and a file. The array is looked up before the bar is made, so a
// bad target fails without drawing anything. If the copy throws, the bar's destructor leaves its
// last line standing and the error starts on a new line.
void Session::access(const Command& c) {
  HostSession& s = host();
  ArrayView array = arrayForCopy(s, c.adapter, UCHAR(c.target));
  bool reading = c.verb == Verb::Read;
  // The bar counts bytes: a read knows them from its sector count (2048 sectors are 1048576
  // bytes), a write from the size of its file. With JSON the bar stays silent even on a terminal.
  ProgressBar bar = ProgressBar::onStandardError(reading ? c.count * 512 : fileBytes(c.file), terminal_ && !json_);
  ProgressHook hook = [&bar](std::uint64_t done) { bar.update(done); };
  std::uint64_t moved = reading ? readSectors(s, array, c.lba, c.count, c.file, hook)
                                : writeSectors(s, array, c.lba, c.file, hook);
  // The bar is erased before the result is printed, otherwise the two could share a line of the
  // terminal.
  bar.finish();
  if (json_) {
    print({JsonObject()
               .text("object", c.words[0])
               .text("array", at(c.adapter, c.target))
               .number("adapter", c.adapter)
               .number("target", c.target)
               .number("lba", static_cast<long long>(c.lba))
               .number("sectors", static_cast<long long>(moved))
               .text("file", c.file)
               .str()});
    return;
  }
  out_ << (reading ? "read " : "wrote ") << moved << " sectors " << (reading ? "from" : "to") << " array "
       << at(c.adapter, c.target) << " at sector " << c.lba << (reading ? " into " : " from ") << c.file << "\n";
}

void Session::inquiry(const Command& c) {
  HostSession& s = host();
  Reply reply = c.verb == Verb::Inquiry ? s.inquiry(c.adapter, UCHAR(c.target)) : s.testUnitReady(c.adapter, UCHAR(c.target));
  // The two high bits of an SRB status are flags (autosense valid, queue frozen), so they are
  // masked off before comparing: 0x81 is still success, 0x01.
  const bool good = (reply.srbStatus & 0x3F) == SRB_STATUS_SUCCESS;
  if (json_) {
    JsonObject o;
    o.text("object", c.words[0]).text("array", at(c.adapter, c.target)).number("adapter", c.adapter).number("target", c.target);
    o.text("status", statusText(reply)).number("srbStatus", reply.srbStatus & 0x3F).number("scsiStatus", reply.scsiStatus);
    // Sense data counts only with a check condition, the autosense flag and at least 14 bytes,
    // because byte 13 is read below. The key is the low half of byte 2; bytes 12 and 13 are the
    // additional code and its qualifier.
    const bool sense = reply.scsiStatus == SCSISTAT_CHECK_CONDITION && reply.sense.size() >= 14 &&
                       (reply.srbStatus & SRB_STATUS_AUTOSENSE_VALID);
    o.raw("sense", sense ? JsonObject()
                               .number("key", reply.sense[2] & 0x0F)
                               .number("asc", reply.sense[12])
                               .number("ascq", reply.sense[13])
                               .str()
                         : "null");
    std::string hex;
    char t[4];
    for (UCHAR b : reply.data) {
      std::snprintf(t, sizeof t, "%02x", b);
      hex += t;
    }
    o.textOrNull("data", good ? hex : "");
    o.textOrNull("description", good && !reply.data.empty() ? describeInquiry(reply) : "");
    print({o.str()});
    return;
  }
  out_ << c.words[0] << " " << at(c.adapter, c.target) << ": " << statusText(reply) << "\n";
  if (!reply.data.empty() && good) out_ << describeInquiry(reply) << "\n" << hexDump(reply.data);
}

// Shows each adapter with its disks, enclosures and targets. The JSON form gathers the whole tree
// and prints it as one object at the end, so a failure on the way prints no partial list; the text
// form writes as it goes.
void Session::list() {
  HostSession& s = host();
  auto& port = s.port();
  if (json_) {
    std::vector<std::string> adapters;
    std::vector<ArrayRecord> records = client().arrays();
    std::vector<ArrayStatus> statuses = client().statuses();
    for (unsigned a = 0; a < port.adapterCount(); ++a) {
      std::vector<std::string> disks, targets;
      for (const DeviceRecord& d : client().devices(a)) disks.push_back(deviceJson(d));
      for (UCHAR t = 0; t < port.config(a).MaximumNumberOfTargets; ++t) {
        std::optional<ArrayView> view = findArray(s, a, t);
        // The driver's table has four places for each adapter, so target 2 of adapter 1 is record
        // 6. Past the table's end the condition is worked out from the system's view alone.
        const unsigned index = a * 4 + t;
        const bool table = index < records.size();
        ArrayCondition cond = conditionOf(view, table ? &records[index] : nullptr, table ? &statuses[index] : nullptr);
        JsonObject o;
        o.number("target", t).text("state", cond.state).textOrNull("chore", cond.chore);
        o.numberOrNull("percent", cond.percent ? std::optional<long long>(*cond.percent) : std::nullopt);
        // An offline array keeps its name but gets no layout, size or members, just as a target
        // without an array does; a reader can rely on the same fields being there in each case.
        if (view && !view->offline) {
          std::vector<std::string> members;
          for (std::size_t m = 0; m < view->members.size(); ++m) {
            const ArrayMember& mm = view->members[m];
            members.push_back(JsonObject()
                                  .number("member", long(m))
                                  .numberOrNull("channel", mm.found ? std::optional<long long>(mm.channel) : std::nullopt)
                                  .numberOrNull("device", mm.found ? std::optional<long long>(mm.device) : std::nullopt)
                                  .numberOrNull("usableSectors", mm.found ? std::optional<long long>(mm.usable) : std::nullopt)
                                  .text("state", memberWord(mm))
                                  .str());
          }
          o.text("array", at(a, t)).text("layout", view->layout).number("sectors", view->capacity);
          o.raw("members", jsonArray(members));
        } else {
          o.textOrNull("array", view ? at(a, t) : "").null("layout").null("sectors").raw("members", "[]");
        }
        // Here the INQUIRY is sent to each target, whether or not an array was found; the text
        // form sends it only where none was.
        Reply inquiry = s.inquiry(a, t);
        o.text("inquiry", statusText(inquiry));
        targets.push_back(o.str());
      }
      // The low five bits of a PCI slot number are the device and the three above them the
      // function: 0x2A is device 10, function 1, and shows as slot 10.
      const PORT_CONFIGURATION_INFORMATION& pc = port.config(a);
      adapters.push_back(JsonObject()
                             .number("adapter", a)
                             .number("bus", pc.SystemIoBusNumber)
                             .number("slot", pc.SlotNumber & 0x1F)
                             .number("interrupt", pc.BusInterruptLevel)
                             .raw("disks", jsonArray(disks))
                             .raw("enclosures", jsonArray(enclosuresJson(client().enclosures(), a, port, s.hardware())))
                             .raw("targets", jsonArray(targets))
                             .str());
    }
    print({JsonObject().text("object", "list").raw("adapters", jsonArray(adapters)).str()});
    return;
  }
  if (port.adapterCount() == 0) {
    out_ << "no adapter found\n";
    return;
  }
  for (unsigned a = 0; a < port.adapterCount(); ++a) {
    out_ << describeAdapter(port, a) << "\n";
    std::vector<std::string> disks = describeDisks(client().devices(a));
    out_ << "  disks: " << (disks.empty() ? "none found" : std::to_string(disks.size()) + " found") << "\n";
    for (const std::string& d : disks) out_ << d << "\n";
    std::vector<std::string> enclosures = describeEnclosures(client().enclosures(), a, port, s.hardware());
    if (!enclosures.empty()) out_ << "  enclosures:\n";
    for (const std::string& line : enclosures) out_ << line << "\n";
    for (UCHAR t = 0; t < port.config(a).MaximumNumberOfTargets; ++t) {
      if (auto array = findArray(s, a, t)) {
        for (const std::string& line : describeArray(*array)) out_ << line << "\n";
        continue;
      }
      // No array was found here, so the target's own answers are shown. TEST UNIT READY follows
      // only when the INQUIRY succeeded.
      Reply inquiry = s.inquiry(a, t);
      out_ << "  target " << a << "." << int(t) << ": INQUIRY " << statusText(inquiry);
      if ((inquiry.srbStatus & 0x3F) == SRB_STATUS_SUCCESS) out_ << ": " << describeInquiry(inquiry);
      out_ << "\n";
      if ((inquiry.srbStatus & 0x3F) != SRB_STATUS_SUCCESS) continue;
      out_ << "    TEST UNIT READY: " << statusText(s.testUnitReady(a, t)) << "\n";
    }
  }
}

// Pulls a disk out of the machine or puts it back. Controller and disk are looked up first, so an
// unknown name or number fails before anything is sent or changed. pulled_ remembers what this
// session took out, by controller name and disk number.
void Session::plug(const Command& c, bool in) {
  HostSession& s = host();
  sim::raid::Controller* controller = nullptr;
  std::string want = c.controller ? "raid." + std::to_string(*c.controller) : std::string();
  for (sim::raid::Controller* k : s.hardware().controllers()) {
    // Without a controller in the command the first one is taken; with number 1 it must be the one
    // named raid.1.
    if (!controller && (want.empty() || k->config().name == want)) controller = k;
  }
  if (!controller) throw HostError(want.empty() ? "the machine has no RAID controller" : "the machine has no controller [" + want + "]");
  const std::string& name = controller->config().name;
  const sim::raid::DiskConfig* disk = nullptr;
  for (const sim::raid::DiskConfig& d : controller->config().disks) {
    if (d.number == c.disk) disk = &d;
  }
  std::string which = "disk " + std::to_string(c.disk) + " of [" + name + "]";
  if (!disk) throw HostError("[" + name + "] has no disk " + std::to_string(c.disk) + " ([" + name + ".disk." + std::to_string(c.disk) + "])");
  auto key = std::make_pair(name, c.disk);
  std::string place = " (port " + std::to_string(disk->port) + " device " + std::to_string(disk->device) + ")";
  // A person pulls a disk from a system that has long looked at its
  // targets; the driver takes drive changes up only once a request of the
  // system has completed, so the session sends what the system would have.
  if (s.port().adapterCount()) s.testUnitReady(0, 0);
  if (in) {
    // The checks against pulled_ come before the hardware call and the set is changed after it, so
    // a call that throws leaves the record as it was.
    if (!pulled_.count(key)) throw HostError(which + " is in its place: only a disk pulled out can be put back");
    controller->plug(disk->port, disk->device);
    pulled_.erase(key);
  } else {
    if (pulled_.count(key)) throw HostError(which + " is out already");
    controller->unplug(disk->port, disk->device);
    pulled_.insert(key);
  }
  s.passTime(0);  // the plug event's interrupt is taken at once
  if (json_) {
    print({JsonObject()
               .text("object", in ? "plug" : "unplug")
               .text("controller", name)
               .number("disk", c.disk)
               .number("port", disk->port)
               .number("device", disk->device)
               .str()});
    return;
  }
  out_ << (in ? "plugged " : "unplugged ") << which << place << "\n";
}

// Waits in machine time, not real time: either for a fixed span, or until an array reaches a
// state, with c.us as the limit. In the second form it also collects the events the driver logs
// meanwhile.
void Session::waitFor(const Command& c) {
  HostSession& s = host();
  if (c.state.empty()) {
    s.passTime(c.us);
    if (json_) print({JsonObject().text("object", "wait").real("seconds", double(c.us) / 1e6).str()});
    else out_ << "waited " << secondsText(c.us) << " of machine time\n";
    return;
  }
  const std::string where = at(c.adapter, c.target);
  const unsigned index = c.adapter * 4 + c.target;
  // Guards the index above: target 5 of adapter 0 would otherwise read the record of target 1 of
  // adapter 1.
  const bool inTable = c.adapter < s.port().adapterCount() && c.target < 4;
  // The events the driver reports while the wait lasts, beside the state.
  // (Those logged before it began, and read during it, are left to `events`;
  // a tick is 55 ms, so one logged in the tick the wait began in counts.)
  std::vector<ConsoleEvent> seen;
  // With the machine at 10 s this is 9.945, so an event stamped 9.95 counts and one stamped 9.9
  // does not.
  const double began = double(s.port().nowUs()) / 1e6 - 0.055;
  // One look at the array: the system's view, then the driver's record and status. Each look also
  // fetches events, so seen grows from look to look and is printed once, by report.
  auto condition = [&] {
    std::optional<ArrayView> view = findArray(s, c.adapter, UCHAR(c.target));
    if (!inTable) return conditionOf(view, nullptr, nullptr);
    ArrayRecord record = client().arrays().at(index);
    ArrayStatus status = client().statuses().at(index);
    for (const ConsoleEvent& e : client().fetchEvents()) {
      if (e.seconds >= began) seen.push_back(e);
    }
    return conditionOf(view, &record, &status);
  };
  // Prints the outcome. The disk table is read here, at the end, to give the events their disk
  // positions. In text an unreached state prints only the events, since the exception thrown
  // afterwards carries the message.
  auto report = [&](bool reached, const ArrayCondition& now, std::uint64_t waited) {
    std::vector<DiskRecord> disks = inTable ? client().disks() : std::vector<DiskRecord>{};
    if (json_) {
      std::vector<std::string> events;
      for (const ConsoleEvent& e : seen) events.push_back(eventJson(e, disks));
      print({JsonObject()
                 .text("object", "wait")
                 .text("array", where)
                 .text("want", c.state)
                 .boolean("reached", reached)
                 .text("state", now.state)
                 .textOrNull("chore", now.chore)
                 .numberOrNull("percent", now.percent ? std::optional<long long>(*now.percent) : std::nullopt)
                 .real("seconds", double(waited) / 1e6)
                 .raw("events", jsonArray(events))
                 .str()});
      return;
    }
    if (!seen.empty()) out_ << seen.size() << " event(s) while waiting:\n";
    for (const ConsoleEvent& e : seen) out_ << eventLine(e, disks) << "\n";
    if (reached) out_ << "array " << where << " is " << c.state << " (after " << secondsText(waited) << " of machine time)\n";
  };
  // The array is looked at before any time passes, so one already in the wanted state returns
  // after 0 s, and a limit of zero still gets one look.
  for (std::uint64_t waited = 0;; waited += kWaitStepUs) {
    checkStop();
    ArrayCondition now = condition();
    // A new parity array serves while its initial clear makes its parity,
    // and an array while its resynchronisation after an unclean stop makes
    // it whole, but neither is ready until that has ended: a disk lost
    // before then loses data, as one lost during a rebuild does.
    if (now.state == c.state || (now.view == c.state && !now.clearing && !now.resyncing)) return report(true, now, waited);
    if (waited >= c.us) {
      // The report goes out before the throw, so a script still gets its wait object, with reached
      // false and the events, besides the error.
      report(false, now, waited);
      std::string was = now.state + (now.percent ? ", " + std::to_string(*now.percent) + " %" : "");
      throw CommandFailed("array " + where + " did not become " + c.state + " within " + secondsText(c.us) +
                          " of machine time (it is " + was + ")");
    }
    // waited is below c.us here, as the branch above throws otherwise, so the unsigned difference
    // cannot wrap.
    s.passTime(std::min(kWaitStepUs, c.us - waited));
  }
}

// Lets real time and machine time pass together in steps of 20 ms, so one second is 50 steps. A
// stop is noticed between steps rather than at the end of the sleep.
void Session::sleep(const Command& c) {
  HostSession& s = host();
  auto start = std::chrono::steady_clock::now();
  for (std::uint64_t slept = 0; slept < c.us;) {
    checkStop();
    std::uint64_t step = std::min(kSleepStepUs, c.us - slept);
    // Each deadline is counted from the start, not from the previous step, so the time passTime
    // takes does not add up; after a slow step the next ones wait less until they have caught up.
    std::this_thread::sleep_until(start + std::chrono::microseconds(slept + step));
    s.passTime(step);
    slept += step;
  }
  if (json_) print({JsonObject().text("object", "sleep").real("seconds", double(c.us) / 1e6).str()});
  else out_ << "slept " << secondsText(c.us) << "\n";
}

// Shuts the driver down before the session ends and returns what to tell about the chores this
// interrupts, as JSON values or sentences. Without a running driver it returns an empty list.
// Unlike the destructor it lets a failed shutdown reach the caller; host_ is then still set.
std::vector<std::string> Session::stopInOrder() {
  std::vector<std::string> said;
  if (!host_) return said;
  // The chores the shutdown stops, read before it.
  try {
    std::vector<ArrayStatus> statuses = client().statuses();
    for (unsigned i = 0; i < statuses.size(); ++i) {
      const std::string chore = choreName(statuses[i].state);
      // A paused chore is not running, so the shutdown does not interrupt it and there is nothing
      // to tell.
      if (chore.empty() || pausedState(statuses[i].state)) continue;
      if (json_) {
        said.push_back(JsonObject()
                           .text("array", arrayName(i))
                           .text("chore", chore)
                           .number("percent", statuses[i].percent)
                           .boolean("resumes", true)
                           .str());
      } else {
        said.push_back("the " + chore + " of array " + arrayName(i) + " stopped at " + std::to_string(statuses[i].percent) +
                       " %; it goes on from where it stopped at the driver's next start (the next kalvhost command "
                       "on this machine)");
      }
    }
  } catch (const std::exception&) {
    // The driver may be past answering: it is shut down all the same.
  }
  // The client is released before the host, as in the destructor; keep this order.
  client_.reset();
  host_->shutdown();
  host_.reset();
  return said;
}

void printError(std::ostream& err, bool json, int status, const std::string& text, const std::string& script,
                unsigned line, const std::string& command) {
  if (json) {
    JsonObject o;
    o.text("object", "error").text("error", text).number("status", status);
    if (!script.empty()) o.text("script", script).number("line", line).textOrNull("command", command);
    err << o.str() << std::endl;
    return;
  }
  std::string where = script.empty() ? "" : script + " line " + std::to_string(line);
  if (!where.empty() && !command.empty()) where += " (" + command + ")";
  err << "kalvhost: " << (where.empty() ? "" : where + ": ") << text << std::endl;
}

namespace {

// A parsed command with its line number in the script, kept so that an error while running can
// still name the line.
struct Line {
  unsigned number;
  Command command;
};

}  // namespace

// Runs a script in two passes: the first parses every line, the second runs them. A mistake in the
// last line is thus found before the first command has changed anything.
int runScript(Session& session, std::istream& in, const std::string& name, std::ostream& err) {
  std::vector<Line> lines;
  std::string text;
  bool driverBefore = false;
  // The number goes up for blank lines too, so it matches what an editor shows.
  for (unsigned number = 1; std::getline(in, text); ++number) {
    try {
      std::vector<std::string> words = splitLine(text);
      if (words.empty()) continue;
      Command c = parseCommand(words);
      if ((c.verb == Verb::Define || c.verb == Verb::Undefine) && driverBefore)
        throw UsageError(words[0] + " runs with the driver stopped: put it before the first command that starts "
                         "the driver, or in a run of its own");
      // Tracks whether an earlier line starts the driver, so a define placed after it is refused
      // in the first pass and not halfway through the run.
      driverBefore = driverBefore || c.needsDriver();
      lines.push_back({number, std::move(c)});
    } catch (const UsageError& e) {
      printError(err, session.json(), kExitUsage, std::string(e.what()) + " (nothing was run)", name, number);
      return kExitUsage;
    }
  }
  checkStop();
  // The end of the input also ends the loop, but only a real read error sets bad(); without this
  // test a script cut short would run as if it were whole.
  if (in.bad()) {
    printError(err, session.json(), kExitUsage, name + ": reading it failed (nothing was run)");
    return kExitUsage;
  }
  // The first failure ends the script with that error's status, and later lines do not run. A quit
  // ends it as done, though the lines after it were parsed too.
  for (const Line& l : lines) {
    try {
      if (!session.run(l.command)) return kExitDone;
    } catch (const UsageError& e) {
      printError(err, session.json(), kExitUsage, e.what(), name, l.number);
      return kExitUsage;
    } catch (const HostError& e) {
      printError(err, session.json(), e.status(), e.what(), name, l.number, joined(l.command.words));
      return e.status();
    }
  }
  return kExitDone;
}

// Reads and runs one command at a time. Unlike in a script, a usage or host error is printed and
// the prompt comes back, so the session and its driver live on; quit and the end of the input both
// return kExitDone, whatever failed before.
int runPrompt(Session& session, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string text;
  for (;;) {
    // With --json standard output carries objects alone: the prompt goes beside them.
    (session.json() ? err : out) << "kalvhost> " << std::flush;
    if (!std::getline(in, text)) {
      // The input may have ended because of a stop, so that is looked at before the end is taken
      // as a normal one.
      checkStop();
      (session.json() ? err : out) << "\n";
      return kExitDone;
    }
    try {
      std::vector<std::string> words = splitLine(text);
      if (words.empty()) continue;
      if (!session.run(parseCommand(words))) return kExitDone;
    } catch (const UsageError& e) {
      printError(err, session.json(), kExitUsage, std::string(e.what()) + " (help: kalvhost --help)");
    } catch (const HostError& e) {
      printError(err, session.json(), e.status(), e.what());
    }
  }
}

}  // namespace raidhost
