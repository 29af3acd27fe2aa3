// The session's management commands: the management program's requests
// through the client, and what their replies say, as lines or JSON.
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "tools/kalvhost/management_report.h"
#include "tools/kalvhost/progress.h"
#include "tools/kalvhost/session.h"

namespace raidhost {

namespace {

std::string secondsOf(std::uint64_t us) {
  char t[32];
  std::snprintf(t, sizeof t, "%g s", double(us) / 1e6);
  return t;
}

// How long `progress` waits for a wake-up before it reads the chore's state
// again.
constexpr std::uint64_t kLookAgainUs = 10'000'000;

bool paused(std::uint8_t state) { return state >= 5 && state <= 7; }

std::string diskName(unsigned code) { return std::to_string(code / 2) + "." + std::to_string(code % 2); }

std::string conversionRefusal(std::uint32_t code) {
  switch (code) {
    case 0x80000001: return "the new layout does not fit the array, or an added disk is too small";
    case 0x80000002: return "nothing would change";
    case 0x80000003: return "the array is not ready, or a chore runs on its controller";
    case 0x80000004: return "an added disk is not a free disk of the array's controller";
    default: return "the driver answered " + std::to_string(code);
  }
}

}  // namespace

ManagementClient& Session::client() {
  if (!client_) client_ = std::make_unique<ManagementClient>(host());
  return *client_;
}

void Session::print(const std::vector<std::string>& lines) {
  for (const std::string& l : lines) out_ << l << "\n";
}

void Session::manage(const Command& c) {
  ManagementClient& m = client();
  const std::string at = arrayName(c.array());
  switch (c.verb) {
    case Verb::Controllers: print(reportControllers(m.controllers(), json_)); break;
    case Verb::Disks: {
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
      unsigned mode = c.layout | (c.noClear ? 0x40000000u : 0u);
      std::optional<unsigned> made = m.create(mode, c.codes, c.name, c.block, c.rounded);
      if (!made)
        throw HostError("the driver made no array of those disks (an array takes free disks of one controller, as "
                        "many as its layout can have)");
      ArrayRecord a = m.arrays().at(*made);
      ArrayStatus s = m.statuses().at(*made);
      if (json_) print({JsonObject().raw("created", arrayJson(a, s, m.disks())).str()});
      else print({"created " + arrayLine(a, s)});
      break;
    }
    case Verb::Rename:
      if (!m.rename(c.array(), c.name)) throw HostError("the driver did not rename array " + at + " (it is not defined)");
      print({json_ ? JsonObject().text("renamed", at).text("name", c.name).str()
                   : "renamed array " + at + " to \"" + c.name + "\""});
      break;
    case Verb::Delete:
      if (!m.remove(c.array()))
        throw HostError("the driver did not delete array " + at + " (it is not defined, or a chore runs on it)");
      print({json_ ? JsonObject().text("deleted", at).str() : "deleted array " + at});
      break;
    case Verb::Rebuild:
    case Verb::Check:
    case Verb::Convert: chore(c); break;
    case Verb::Progress: progress(c); break;
    case Verb::Rates: {
      if (c.rebuildRate && !m.setRebuildRate(*c.rebuildRate)) throw HostError("the driver refused the rebuild rate");
      if (c.syncRate) m.setSyncRate(*c.syncRate);
      if (c.conversionRate) m.setConversionRate(*c.conversionRate);
      ControllerReport r = m.controllers();
      print({json_ ? JsonObject()
                         .number("rebuild", r.rebuildRate)
                         .number("sync", r.syncRate)
                         .number("conversion", r.conversionRate)
                         .str()
                   : "rates: rebuild " + std::to_string(r.rebuildRate) + ", sync " + std::to_string(r.syncRate) +
                         ", conversion " + std::to_string(r.conversionRate)});
      break;
    }
    case Verb::Cache:
      m.writeCaches(c.action == "on");
      print({json_ ? JsonObject().boolean("writeCaches", c.action == "on").str()
                   : "the write caches of every disk switched " + c.action});
      break;
    case Verb::HotSpare: {
      m.setHotSpare(c.action == "on");
      const bool on = !m.controllers().hotSpareOff;
      print({json_ ? JsonObject().boolean("hotSpare", on).str()
                   : std::string("the hot spare is ") + (on ? "on: the driver rebuilds onto a free disk by itself"
                                                             : "off: a rebuild waits to be started")});
      break;
    }
    case Verb::Events: events(c); break;
    case Verb::Enclosures: enclosures(); break;
    default: break;
  }
}

void Session::chore(const Command& c) {
  ManagementClient& m = client();
  const unsigned index = c.array();
  const std::string at = arrayName(index);
  if (!m.arrays().at(index).defined()) throw HostError("array " + at + " is not defined");
  using Chore = ManagementClient::Chore;
  const Chore what = c.action == "start" ? Chore::Start : c.action == "resume" ? Chore::Resume
                     : c.action == "pause"                                      ? Chore::Pause
                                                                                : Chore::Stop;
  const std::string name = c.verb == Verb::Rebuild ? "rebuild" : c.verb == Verb::Check ? "check" : "conversion";
  if (c.verb == Verb::Rebuild) m.rebuild(index, what, c.codes.empty() ? 0 : c.codes[0]);
  if (c.verb == Verb::Check) m.check(index, what);
  if (c.verb == Verb::Convert) {
    std::uint32_t answer = m.convert(index, what, c.layout, c.count, c.codes, c.rounded);
    if (what == Chore::Start && answer != 0)
      throw HostError("the driver did not convert array " + at + ": " + conversionRefusal(answer));
  }
  ArrayStatus s = m.statuses().at(index);
  ArrayRecord a = m.arrays().at(index);
  const bool running = choreName(s.state) == name;
  if ((what == Chore::Start || what == Chore::Resume) && !(running && !paused(s.state))) {
    std::string onto = c.verb == Verb::Rebuild && what == Chore::Start ? " onto disk " + diskName(c.codes[0]) : "";
    throw HostError("the driver did not start the " + name + " of array " + at + onto + " (it is " +
                    arrayStateText(a, s) + ")");
  }
  print({json_ ? arrayJson(a, s, m.disks()) : "array " + at + ": " + arrayStateText(a, s)});
}

void Session::progress(const Command& c) {
  ManagementClient& m = client();
  const unsigned index = c.array();
  const std::string at = arrayName(index);
  ArrayRecord a = m.arrays().at(index);
  if (!a.defined()) throw HostError("array " + at + " is not defined");
  ArrayStatus s = m.statuses().at(index);
  const std::string name = choreName(s.state);
  auto report = [&](bool done, std::uint64_t us) {
    a = m.arrays().at(index);
    std::string state = arrayStateText(a, s);
    if (json_) {
      print({JsonObject()
                 .text("array", at)
                 .text("chore", name)
                 .boolean("done", done)
                 .number("percent", s.percent)
                 .text("state", state)
                 .number("machineSeconds", static_cast<long long>(us / 1000000))
                 .str()});
    } else if (name.empty()) {
      print({"array " + at + " has no chore running (it is " + state + ")"});
    } else {
      print({"the " + name + " of array " + at + (done ? " ended" : " is paused") + " after " + secondsOf(us) +
             " of machine time: the array is " + state});
    }
  };
  if (name.empty() || paused(s.state)) return report(false, 0);
  ProgressBar bar = ProgressBar::choreOnStandardError(name + " of array " + at);
  const std::uint64_t start = host().port().nowUs();
  for (;;) {
    std::uint64_t waited = host().port().nowUs() - start;
    bar.update(s.percent);
    if (choreName(s.state) != name || paused(s.state)) {
      bar.finish();
      return report(!paused(s.state), waited);
    }
    if (waited >= c.us) {
      bar.finish();
      throw HostError("the " + name + " of array " + at + " is at " + std::to_string(s.percent) + " % after " +
                      secondsOf(waited) + " of machine time; it goes on");
    }
    // Woken by the driver's events and the progress records it sends while a
    // rebuild or check runs. A conversion sends neither: its state is read
    // again when no wake-up has come for a while.
    m.waitForWake(std::min<std::uint64_t>(c.us - waited, kLookAgainUs));
    s = m.statuses().at(index);
  }
}

void Session::events(const Command& c) {
  ManagementClient& m = client();
  std::vector<ConsoleEvent> got = m.events();
  WakeWait wait;
  if (got.empty() && c.us) {
    wait.waited = true;
    wait.limitUs = c.us;
    const std::uint64_t start = host().port().nowUs();
    if (m.waitForWake(c.us)) {
      wait.wokenAfterUs = host().port().nowUs() - start;
      got = m.events();
    }
  }
  print(reportEvents(got, m.disks(), json_, wait));
  if (c.clear) {
    m.clearLog();
    if (!json_) print({"the driver's event log cleared"});
  }
}

void Session::enclosures() {
  ManagementClient& m = client();
  std::vector<EnclosureRecord> records = m.enclosures();
  if (json_) {
    std::vector<std::string> objects;
    for (const EnclosureRecord& e : records) {
      if (!e.present()) continue;
      std::vector<std::string> temps, fans;
      for (unsigned i = 0; i < 3; ++i) {
        temps.push_back(std::to_string(e.temperatures[i]));
        fans.push_back(std::to_string(e.fans[i]));
      }
      objects.push_back(JsonObject()
                            .number("channel", e.channel)
                            .number("record", e.record)
                            .number("kindCode", e.kind)
                            .text("kind", enclosureKindText(e))
                            .number("flags", e.flags)
                            .boolean("noDrive", e.noDrive != 0)
                            .raw("temperaturesHalfDegrees", jsonArray(temps))
                            .raw("fansRpm", jsonArray(fans))
                            .number("millivolts5", e.millivolts5)
                            .number("millivolts12", e.millivolts12)
                            .text("readings", enclosureReadingsText(e))
                            .str());
    }
    print({JsonObject().raw("enclosures", jsonArray(objects)).str()});
    return;
  }
  auto& port = host().port();
  for (unsigned a = 0; a < port.adapterCount(); ++a) {
    std::vector<std::string> lines = describeEnclosures(records, a, port, host().hardware());
    out_ << "adapter " << a << ": " << (lines.empty() ? "no enclosure" : "enclosures:") << "\n";
    print(lines);
  }
}

}  // namespace raidhost
