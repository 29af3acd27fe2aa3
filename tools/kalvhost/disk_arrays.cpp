/*
 * Carries out define and undefine, which write or clear an array's configuration blocks on disk
 * images. changeOf parses the words into an ArrayChange; parseArrayChange stops there, so a script
 * can be checked early, while changeArrays parses again and goes on to the machine. It loads the
 * machine's description, picks the controller, calls the image functions and returns a report as a
 * text line and as JSON. Wrong words come out as UsageError, while a missing controller or a
 * refused definition comes out as HostError.
 */
#include "tools/kalvhost/disk_arrays.h"

#include <charconv>
#include <optional>
#include <set>

#include "platform/win/machine_config.h"
#include "sim/raid/disk_image.h"
#include "sim/raid/hardware.h"
#include "sim/raid/image_arrays.h"
#include "tools/kalvhost/commands.h"
#include "tools/kalvhost/host_session.h"
#include "tools/kalvhost/json.h"

namespace raidhost {

namespace {

namespace raid = sim::raid;

// from_chars takes no leading space or sign for an unsigned, and reports a value too large for the
// type through ec. Together with the end check this leaves plain digits only.
unsigned numberOf(const std::string& text, unsigned max, const std::string& what) {
  unsigned v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (text.empty() || ec != std::errc() || p != text.data() + text.size() || v > max)
    throw UsageError("'" + text + "' is not " + what);
  return v;
}

// Splits at commas and keeps the order given, which for define is the member order. An empty
// piece, as in 0,,1, is refused by numberOf.
std::vector<unsigned> diskList(const std::string& text) {
  std::vector<unsigned> out;
  std::size_t at = 0;
  while (true) {
    std::size_t comma = text.find(',', at);
    // After the last comma, npos - at is more than what is left, and substr cuts it to the end of
    // the text.
    out.push_back(numberOf(text.substr(at, comma - at), 7, "a disk number 0-7 (DISKS: \"0,1\")"));
    if (comma == std::string::npos) return out;
    at = comma + 1;
  }
}

std::string numbers(const std::vector<unsigned>& disks) {
  return jsonNumbers(std::vector<long long>(disks.begin(), disks.end()));
}

std::string joined(const std::vector<unsigned>& disks) {
  std::string s;
  for (unsigned m : disks) s += (s.empty() ? "" : ", ") + std::to_string(m);
  return s;
}

// The optionals tell an option that was not given from one given as 0, which matters for
// controller 0 and slot 0.
struct Options {
  std::vector<std::string> words;  // the arguments that are no option
  std::optional<unsigned> controller, block, slot;
  std::optional<std::string> name;
};

// defining decides which options are known: undefine accepts --controller alone. A repeated option
// overwrites the earlier one, and the word after an option is its value even if it begins with two
// dashes.
Options optionsOf(const std::vector<std::string>& command, bool defining) {
  Options o;
  for (std::size_t i = 1; i < command.size(); ++i) {
    const std::string& a = command[i];
    if (a.rfind("--", 0) != 0) {
      o.words.push_back(a);
      continue;
    }
    bool known = a == "--controller" || (defining && (a == "--block" || a == "--name" || a == "--slot"));
    if (!known) throw UsageError(command[0] + ": unknown option " + a);
    if (i + 1 >= command.size()) throw UsageError(command[0] + ": " + a + " needs a value");
    const std::string& v = command[++i];
    if (a == "--controller") o.controller = numberOf(v, 7, "a controller number 0-7 (its [raid.N] section)");
    if (a == "--block") o.block = numberOf(v, 0xFFFF, "a block size in sectors");
    if (a == "--slot") o.slot = numberOf(v, 3, "a slot 0-3");
    if (a == "--name") {
      // The name is checked while parsing, so a bad one is a usage error found before the machine
      // is read.
      try {
        raid::checkArrayName(v);
      } catch (const raid::ArrayDefinitionError& e) {
        throw UsageError(command[0] + ": " + e.what());
      }
      o.name = v;
    }
  }
  return o;
}

}  // namespace

namespace {

struct ArrayChange {
  bool defining = false;
  Options options;
  raid::DescribedArray array;
};

// Uses the words alone and has no effect on the machine, so it can run more than once for the same
// command. An empty command makes at(0) throw.
ArrayChange changeOf(const std::vector<std::string>& command) {
  ArrayChange c;
  c.defining = command.at(0) == "define";
  c.options = optionsOf(command, c.defining);
  if (c.options.words.size() != (c.defining ? 2u : 1u))
    throw UsageError(c.defining
                         ? "usage: kalvhost define LAYOUT DISKS [--controller N] [--block SECTORS] [--name TEXT] [--slot K]"
                         : "usage: kalvhost undefine DISKS [--controller N]");
  try {
    // undefine names no layout, so array.layout keeps its initial value there.
    if (c.defining) c.array.layout = raid::layoutFromName(c.options.words[0]);
  } catch (const raid::ArrayDefinitionError& e) {
    throw UsageError(e.what());
  }
  // DISKS is the last plain word in both forms, the second for define and the first for undefine;
  // the count checked above makes back() valid.
  c.array.disks = diskList(c.options.words.back());
  return c;
}

}  // namespace

// Runs the parse for its exceptions and drops the result.
void parseArrayChange(const std::vector<std::string>& command) { changeOf(command); }

ArrayChangeReport changeArrays(const std::filesystem::path& machineDir, const std::vector<std::string>& command) {
  ArrayChange change = changeOf(command);
  const bool defining = change.defining;
  const Options& o = change.options;
  raid::DescribedArray& a = change.array;
  machineFolder(machineDir);

  // The controllers as the machine's start sees them (the arrays its
  // description asks for are on their disks by now).
  std::vector<raid::ControllerConfig> controllers;
  try {
    controllers = raid::describedControllers(loadMachine(machineDir), machineDir);
  } catch (const platform::win::ConfigError& e) {
    throw HostError(e.what());
  }
  if (controllers.empty()) throw HostError("the machine has no RAID controller");
  unsigned adapter = 0;
  // Without --controller the index stays 0, the first controller. With it the section name is
  // looked up, since the place in the list need not equal N.
  if (o.controller) {
    std::string want = "raid." + std::to_string(*o.controller);
    while (adapter < controllers.size() && controllers[adapter].name != want) ++adapter;
    if (adapter == controllers.size()) throw HostError("the machine has no controller [" + want + "]");
  }
  // Bound while adapter is still an index into controllers. The next statement turns adapter into
  // the driver's own number, which must not be used to index the list.
  const raid::ControllerConfig& c = controllers[adapter];
  // The driver numbers the family's controllers only; a third of them it does not serve.
  adapter = raid::adapterNumber(controllers, adapter);
  // Stands before the split into define and undefine, so it holds for both.
  if (!raid::isFamilyChip(c)) throw HostError("[" + c.name + "] is no controller the driver knows: its arrays would not be served");
  std::string where = "[" + c.name + "]";
  try {
    if (!defining) {
      std::vector<unsigned> blank;
      // Fills blank with the disks that had no blocks to clear; the report names them, as in "(0,
      // 1 were blank already)".
      raid::undefineOnImages(c, a.disks, &blank);
      std::string note = blank.empty() ? "" : " (" + joined(blank) + (blank.size() > 1 ? " were" : " was") + " blank already)";
      return {{"cleared the configuration blocks of " + where + "'s disks " + joined(a.disks) + note},
              JsonObject()
                  .text("object", "undefine")
                  .text("controller", c.name)
                  .raw("disks", numbers(a.disks))
                  .raw("blankAlready", numbers(blank))
                  .str()};
    }
    a.section = "the array of disks " + joined(a.disks);
    a.blockSectors = o.block.value_or(128);
    a.name = o.name.value_or("");
    // A slot given with --slot is taken as it is; the search for a free one runs only without it.
    if (o.slot) {
      a.slot = *o.slot;
    } else {
      // The named disks' own blocks (a define stopped half way) take no slot from it.
      std::set<unsigned> taken = raid::takenSlots(c, a.disks);
      while (taken.count(a.slot)) ++a.slot;
      if (a.slot > 3) throw HostError("the controller's four slots are all taken by arrays on its disks");
    }
    std::vector<unsigned> kept;
    // Fills kept with the disks that had their blocks already, which is how a repeated define
    // shows up in the report below.
    raid::ArrayDefinition d = raid::defineOnImages(c, adapter, a, raid::stampNow(), &kept);
    // Capacity and name are reported from the plan, because a.name is empty when no --name was
    // given.
    raid::ArrayPlan p = raid::planArray(d);
    // A span has no block size, so the text leaves it out and the JSON has null.
    std::string block = a.layout == raid::ArrayLayout::Span ? "" : ", blocks of " + std::to_string(a.blockSectors);
    // For disks 0 and 1, an empty kept adds no note, kept 0 says the define was finished, and kept
    // 0 and 1 says that nothing was written.
    std::string note = kept.empty()                    ? ""
                       : kept.size() == a.disks.size() ? " (defined already: nothing was written)"
                                                       : " (finished: disks " + joined(kept) + " had their blocks already)";
    JsonObject json;
    json.text("object", "define")
        .text("array", std::to_string(adapter) + "." + std::to_string(a.slot))
        .text("controller", c.name)
        .raw("disks", numbers(a.disks))
        .text("layout", raid::layoutName(a.layout))
        .number("members", long(d.members.size()))
        .numberOrNull("blockSectors", a.layout == raid::ArrayLayout::Span ? std::nullopt
                                                                            : std::optional<long long>(a.blockSectors))
        .number("sectors", p.capacity)
        .text("name", p.name)
        .raw("keptAlready", numbers(kept));
    // Adapter and slot together form the array's address, so slot 2 on adapter 0 is shown as 0.2,
    // the same as in the JSON.
    return {{"defined array " + std::to_string(adapter) + "." + std::to_string(a.slot) + " on " + where + "'s disks " +
             joined(a.disks) + ": " + raid::layoutName(a.layout) + " of " + std::to_string(d.members.size()) +
             " disks" + block + ", " + std::to_string(p.capacity) + " sectors, \"" + p.name + "\"" + note},
            json.str()};
  } catch (const std::invalid_argument& e) {  // a refused definition, an image that does not fit
    // changeOf ran before this try, so a UsageError from the words does not pass through here.
    throw HostError(e.what());
  }
}

}  // namespace raidhost
