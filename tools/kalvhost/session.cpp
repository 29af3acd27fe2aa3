#include "tools/kalvhost/session.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>
#include <vector>

#include "tools/kalvhost/array_access.h"
#include "tools/kalvhost/disk_arrays.h"
#include "tools/kalvhost/management_report.h"
#include "tools/kalvhost/progress.h"

namespace raidhost {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kWaitStepUs = 500'000;  // how often `wait` looks at the array
constexpr std::uint64_t kSleepStepUs = 20'000;  // machine time moves in these steps while `sleep` runs

std::string secondsText(std::uint64_t us) {
  char t[32];
  std::snprintf(t, sizeof t, "%g s", double(us) / 1e6);
  return t;
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const std::string& w : words) {
    bool plain = !w.empty() && w.find_first_of(" \t#\"") == std::string::npos;
    s += (s.empty() ? "" : " ") + (plain ? w : "\"" + w + "\"");
  }
  return s;
}

}  // namespace

Session::Session(fs::path machineDir, fs::path driver, platform::scsiport::PortOptions options, std::ostream& out)
    : machineDir_(std::move(machineDir)), driver_(std::move(driver)), options_(std::move(options)), out_(out) {}

Session::~Session() = default;

HostSession& Session::host() {
  if (host_) return *host_;
  auto session = std::make_unique<HostSession>(machineDir_, driver_, options_);
  NTSTATUS status = session->start();
  char line[128];
  std::snprintf(line, sizeof line, "driver %s: DriverEntry answered 0x%08X, %u adapter(s)\n",
                session->driverPath().filename().c_str(), unsigned(status), session->port().adapterCount());
  if (json_) {
    // A script reads one JSON object a line, the start's too.
    char entry[16];
    std::snprintf(entry, sizeof entry, "0x%08X", unsigned(status));
    std::vector<std::string> unserved;
    for (const std::string& u : session->unservedControllers()) unserved.push_back(jsonText(u));
    out_ << JsonObject()
                .text("machine", machineDir_.string())
                .text("driver", session->driverPath().filename().string())
                .text("driverEntry", entry)
                .number("adapters", session->port().adapterCount())
                .raw("unserved", jsonArray(unserved))
                .str()
         << "\n";
  } else {
    out_ << "machine " << machineDir_.string() << "\n" << line;
    for (const std::string& unserved : session->unservedControllers()) out_ << unserved << "\n";
  }
  host_ = std::move(session);
  return *host_;
}

bool Session::run(const Command& c) {
  switch (c.verb) {
    case Verb::Quit: return false;
    case Verb::Define:
    case Verb::Undefine:
      if (host_)
        throw HostError(c.words[0] + " runs with the driver stopped, and this session runs it: " + c.words[0] +
                        " before the session's first command that starts the driver, or in a run of its own");
      for (const std::string& line : changeArrays(machineDir_, c.words)) out_ << line << "\n";
      return true;
    default: break;
  }
  HostSession& s = host();
  switch (c.verb) {
    case Verb::List: list(); break;
    case Verb::Read:
    case Verb::Write: {
      ArrayView array = arrayForCopy(s, c.adapter, UCHAR(c.target));
      bool reading = c.verb == Verb::Read;
      ProgressBar bar = ProgressBar::onStandardError(reading ? c.count * 512 : fileBytes(c.file));
      ProgressHook hook = [&bar](std::uint64_t done) { bar.update(done); };
      std::uint64_t moved = reading ? readSectors(s, array, c.lba, c.count, c.file, hook)
                                    : writeSectors(s, array, c.lba, c.file, hook);
      bar.finish();
      out_ << (reading ? "read " : "wrote ") << moved << " sectors " << (reading ? "from" : "to") << " array "
           << c.adapter << "." << c.target << " at sector " << c.lba << (reading ? " into " : " from ") << c.file
           << "\n";
      break;
    }
    case Verb::Inquiry:
    case Verb::Tur: {
      Reply reply = c.verb == Verb::Inquiry ? s.inquiry(c.adapter, UCHAR(c.target)) : s.testUnitReady(c.adapter, UCHAR(c.target));
      out_ << c.words[0] << " " << c.adapter << "." << c.target << ": " << statusText(reply) << "\n";
      if (!reply.data.empty() && (reply.srbStatus & 0x3F) == SRB_STATUS_SUCCESS)
        out_ << describeInquiry(reply) << "\n" << hexDump(reply.data);
      break;
    }
    case Verb::Plug: plug(c, true); break;
    case Verb::Unplug: plug(c, false); break;
    case Verb::Wait: waitFor(c); break;
    case Verb::Sleep: sleep(c); break;
    default: manage(c); break;
  }
  out_.flush();
  return true;
}

void Session::list() {
  HostSession& s = host();
  auto& port = s.port();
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
      Reply inquiry = s.inquiry(a, t);
      out_ << "  target " << a << "." << int(t) << ": INQUIRY " << statusText(inquiry);
      if ((inquiry.srbStatus & 0x3F) == SRB_STATUS_SUCCESS) out_ << ": " << describeInquiry(inquiry);
      out_ << "\n";
      if ((inquiry.srbStatus & 0x3F) != SRB_STATUS_SUCCESS) continue;
      out_ << "    TEST UNIT READY: " << statusText(s.testUnitReady(a, t)) << "\n";
    }
  }
}

void Session::plug(const Command& c, bool in) {
  HostSession& s = host();
  sim::raid::Controller* controller = nullptr;
  std::string want = c.controller ? "raid." + std::to_string(*c.controller) : std::string();
  for (sim::raid::Controller* k : s.hardware().controllers()) {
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
    if (!pulled_.count(key)) throw HostError(which + " is in its place: only a disk pulled out can be put back");
    controller->plug(disk->port, disk->device);
    pulled_.erase(key);
  } else {
    if (pulled_.count(key)) throw HostError(which + " is out already");
    controller->unplug(disk->port, disk->device);
    pulled_.insert(key);
  }
  s.passTime(0);  // the plug event's interrupt is taken at once
  out_ << (in ? "plugged " : "unplugged ") << which << place << "\n";
}

void Session::waitFor(const Command& c) {
  HostSession& s = host();
  if (c.state.empty()) {
    s.passTime(c.us);
    out_ << "waited " << secondsText(c.us) << " of machine time\n";
    return;
  }
  std::string at = std::to_string(c.adapter) + "." + std::to_string(c.target);
  for (std::uint64_t waited = 0;; waited += kWaitStepUs) {
    std::string now = arrayState(findArray(s, c.adapter, UCHAR(c.target)));
    if (now == c.state) {
      out_ << "array " << at << " is " << now << " (after " << secondsText(waited) << " of machine time)\n";
      return;
    }
    if (waited >= c.us)
      throw HostError("array " + at + " did not become " + c.state + " within " + secondsText(c.us) +
                      " of machine time (it is " + now + ")");
    s.passTime(std::min(kWaitStepUs, c.us - waited));
  }
}

void Session::sleep(const Command& c) {
  HostSession& s = host();
  auto start = std::chrono::steady_clock::now();
  for (std::uint64_t slept = 0; slept < c.us;) {
    std::uint64_t step = std::min(kSleepStepUs, c.us - slept);
    std::this_thread::sleep_until(start + std::chrono::microseconds(slept + step));
    s.passTime(step);
    slept += step;
  }
  out_ << "slept " << secondsText(c.us) << "\n";
}

namespace {

struct Line {
  unsigned number;
  Command command;
};

}  // namespace

int runScript(Session& session, std::istream& in, const std::string& name, std::ostream& err) {
  std::vector<Line> lines;
  std::string text;
  bool driverBefore = false;
  for (unsigned number = 1; std::getline(in, text); ++number) {
    try {
      std::vector<std::string> words = splitLine(text);
      if (words.empty()) continue;
      Command c = parseCommand(words);
      if ((c.verb == Verb::Define || c.verb == Verb::Undefine) && driverBefore)
        throw UsageError(words[0] + " runs with the driver stopped: put it before the first command that starts "
                         "the driver, or in a run of its own");
      driverBefore = driverBefore || c.needsDriver();
      lines.push_back({number, std::move(c)});
    } catch (const UsageError& e) {
      err << "kalvhost: " << name << " line " << number << ": " << e.what() << " (nothing was run)\n";
      return 2;
    }
  }
  if (in.bad()) {
    err << "kalvhost: " << name << ": reading it failed (nothing was run)\n";
    return 2;
  }
  for (const Line& l : lines) {
    try {
      if (!session.run(l.command)) return 0;
    } catch (const UsageError& e) {
      err << "kalvhost: " << name << " line " << l.number << ": " << e.what() << "\n";
      return 2;
    } catch (const HostError& e) {
      err << "kalvhost: " << name << " line " << l.number << " (" << joined(l.command.words) << "): " << e.what() << "\n";
      return 2;
    }
  }
  return 0;
}

int runPrompt(Session& session, std::istream& in, std::ostream& out, std::ostream& err) {
  std::string text;
  for (;;) {
    out << "kalvhost> " << std::flush;
    if (!std::getline(in, text)) {
      out << "\n";
      return 0;
    }
    try {
      std::vector<std::string> words = splitLine(text);
      if (words.empty()) continue;
      if (!session.run(parseCommand(words))) return 0;
    } catch (const UsageError& e) {
      err << "kalvhost: " << e.what() << " (help: kalvhost --help)\n";
    } catch (const HostError& e) {
      err << "kalvhost: " << e.what() << "\n";
    }
  }
}

}  // namespace raidhost
