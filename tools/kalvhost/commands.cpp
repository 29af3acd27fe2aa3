/*
 * Turns the words of a command into a checked Command, or throws UsageError with a message that
 * names the wrong word; neither the machine nor the driver is touched. splitLine cuts a script
 * line into words, and parseCommand handles the direct disk commands itself and passes the other
 * verbs on to management, where an unknown one is refused. Both check how many words there are
 * before reading them by index, because the address helpers index without looking. sessionOnly
 * then takes a parsed Command and says why it makes no sense on its own. Nothing is kept between
 * calls: what is learned goes into the Command.
 */
#include "tools/kalvhost/commands.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <functional>

#include "tools/kalvhost/disk_arrays.h"
#include "tools/kalvhost/array_access.h"
#include "sim/raid/array_block.h"

namespace raidhost {

const char kUsage[] =
    "usage: kalvhost [--machine DIR] [--driver FILE] [--pnp] [--json] [--wait-lock SECONDS]\n"
    "                [COMMAND | session [SCRIPT]]\n"
    "Starts the RAID driver on the machine's controllers (the machine of SIM_MACHINE, else the default one)\n"
    "and runs one command, or a session of several against the one running driver; the driver runs only\n"
    "as long as this kalvhost does. One kalvhost drives a machine at a time: another one running on it is\n"
    "named (its process and command) and this one ends (exit 4), or with --wait-lock waits that long for it.\n"
    "--json: every line on standard output one JSON object, errors one on standard error (docs/kalvhost.md).\n"
    "commands:\n"
    "  list                      the adapters, their disks, their enclosures (readings and LEDs) and\n"
    "                            arrays (layout, capacity, state, members), and what each other target\n"
    "                            answers (the default)\n"
    "  read ADAPTER TARGET LBA COUNT FILE\n"
    "                            copy COUNT sectors of the array from LBA on into FILE (an existing FILE is\n"
    "                            replaced only once all of them have come)\n"
    "  write ADAPTER TARGET LBA FILE\n"
    "                            copy FILE onto the array from LBA on (its last sector padded with zeros)\n"
    "  inquiry ADAPTER TARGET    send INQUIRY and print the reply\n"
    "  tur ADAPTER TARGET        send TEST UNIT READY and print the status\n"
    "  define LAYOUT DISKS [--controller N] [--block SECTORS] [--name TEXT] [--slot K]\n"
    "                            make an array (stripe, mirror, parity, rotating-parity or span; a parity\n"
    "                            layout takes 3 to 8 disks) of the disks DISKS (the numbers M of their\n"
    "                            [raid.N.disk.M] sections, in member order: 0,1) by writing its\n"
    "                            configuration blocks onto their images, with the driver stopped (refused\n"
    "                            while a kalvhost runs the driver on the machine). Defaults: the first\n"
    "                            controller, blocks of 128, the layout's own name, the lowest free slot\n"
    "                            (the array's target). A disk already in another array is refused; an\n"
    "                            interrupted define is finished by running it again\n"
    "  undefine DISKS [--controller N]\n"
    "                            clear the configuration blocks of the disks of an array (all of them;\n"
    "                            those already blank count as cleared), with the driver stopped\n"
    "  unplug DISK [--controller N]\n"
    "                            pull the disk M of [raid.N.disk.M] out of its port while the driver runs\n"
    "                            (in a session)\n"
    "  plug DISK [--controller N]\n"
    "                            put the disk pulled out of that place back in (in a session)\n"
    "  wait SECONDS              let SECONDS of machine time pass with the driver running (at once)\n"
    "  wait ADAPTER TARGET STATE [SECONDS]\n"
    "                            let machine time pass until the array is in STATE (healthy, degraded,\n"
    "                            rebuilding, checking, resynchronising, converting, paused, busy, offline,\n"
    "                            not-ready, no-io, absent; or ready, as list shows it, once a new parity\n"
    "                            array's initial clear or a resynchronisation has ended), at most SECONDS\n"
    "                            (60); fails if it is not; says the\n"
    "                            events that came meanwhile\n"
    "  sleep SECONDS             wait SECONDS of real time, the machine's time passing with it\n"
    "  quit                      end the session\n"
    "The management program's commands, sent to the driver as control requests (with --json: one JSON\n"
    "object a command, for scripts). ADAPTER TARGET names an array; DISKS are the driver's positions,\n"
    "CHANNEL or CHANNEL.DEVICE, comma-separated (2,3 or 2.0,3.0), as `disks` lists them:\n"
    "  controllers               the interface's version, the controllers, rates, switches and modes\n"
    "  disks                     the disk table: each disk's place, its array or free, its model\n"
    "  arrays                    the array table: layout, size, state (a chore's percent), members\n"
    "  create LAYOUT DISKS [--name TEXT] [--block SECTORS] [--round] [--no-clear]\n"
    "                            make an array (stripe, mirror, mirrored-stripe, parity,\n"
    "                            rotating-parity, span) of free disks; its first sectors are cleared.\n"
    "                            --block: a power of two of 4 to 128 (128; a span has none); --round:\n"
    "                            the capacity rounded down to whole units; --no-clear: a parity array\n"
    "                            whose disks need no initial clear of their parity. It refuses what\n"
    "                            define refuses, for the same reasons: a mirror takes 2, 4, 6 or 8\n"
    "                            disks, a mirrored stripe 4, 6 or 8, a parity layout 3 to 8; a name\n"
    "                            (here, in define and rename) is 1 to 64 bytes of UTF-8 text\n"
    "  rename ADAPTER TARGET NAME\n"
    "  delete ADAPTER TARGET\n"
    "  rebuild ADAPTER TARGET start DISK | resume | pause | stop\n"
    "  check ADAPTER TARGET start | pause | stop\n"
    "                            a rebuild onto a free disk, an integrity check (start resumes a\n"
    "                            paused one)\n"
    "  convert ADAPTER TARGET LAYOUT COUNT [DISKS] [--round] | pause | resume\n"
    "                            convert or expand an array to COUNT members, DISKS the ones added.\n"
    "                            On its own a start or resume follows the chore to its end, as progress\n"
    "                            does; pause and stop are for a session\n"
    "  progress ADAPTER TARGET [SECONDS]\n"
    "                            follow the array's chore until it ends, at most SECONDS (60) of\n"
    "                            machine time: a bar on a terminal that follows the driver's percent\n"
    "                            at least every second, elsewhere a line at every 10 % and every 30 s\n"
    "  rates [--rebuild N] [--sync N] [--conversion N]\n"
    "                            set the rates given (rebuild 0-2; in a session), then show them all\n"
    "  cache on | off            switch the write cache of every disk (in a session)\n"
    "  hotspare on | off         whether the driver rebuilds a degraded array onto a free disk of its\n"
    "                            own accord (on at start; in a session)\n"
    "  events [--wait SECONDS] [--clear]\n"
    "                            this run's events (the driver's log starts empty at each start) not\n"
    "                            shown yet, each with its text and machine time; --wait waits (machine\n"
    "                            time) to be woken when there are none yet, --clear also clears the\n"
    "                            driver's event log\n"
    "  enclosures                each channel's enclosure, its readings and its bay's LEDs\n"
    "A session runs its commands against one start of the driver: `session SCRIPT` runs the file SCRIPT,\n"
    "`session` reads standard input (a prompt when it is a terminal). One command a line; '#' starts a\n"
    "comment, double quotes keep spaces in a word. A script is checked whole before its first line runs:\n"
    "a line that cannot run is named with its number (exit 2) and nothing is done. define and undefine\n"
    "run only before the session's first command that starts the driver.\n"
    "What lasts only while the driver runs (hotspare, rates with a value, cache, unplug, plug, and the pause\n"
    "and stop of a chore) is refused on its own: run it in a session. Ctrl-C or SIGTERM stops the driver in\n"
    "order (a chore it stops goes on at the next start) and removes a read's unfinished file.\n"
    "Sectors are 512 bytes; ADAPTER.TARGET names an array as the listing shows it. SECONDS may have a\n"
    "fraction (0.5). Exit statuses: 0 done; 1 the driver or an array refused or failed the command, or its\n"
    "output could not be written; 2 bad usage or input; 3 the driver stopped (it broke a rule, or a signal\n"
    "stopped it in order); 4 another kalvhost holds the machine.\n";

namespace {

// Takes 1 to 10 decimal digits and nothing else, so signs, spaces and hex are turned down. Ten
// digits are enough for 4294967295, and the largest such text, 9999999999, fits 64 bits, so stoull
// cannot throw here. Leading zeros count towards the ten.
bool number(const std::string& text, std::uint64_t max, std::uint64_t* out) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(text);
  // By now *out is written even if the value is above max, so a caller must look at the result
  // before using it.
  return *out <= max;
}

// noreturn lets a function such as layoutOf end in a refusal without a return value after it.
[[noreturn]] void refuse(const std::string& why) { throw UsageError(why); }

// Seconds with an optional fraction, at most a day, as microseconds.
std::uint64_t seconds(const std::string& text) {
  // from_chars ignores the locale, so the fraction's mark is a point everywhere. It would also
  // read 1e3, -1, inf or nan, which is why the characters are checked separately.
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  bool plain = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
  // Parsing must reach the end of the text: 1.2.3 has only permitted characters, but from_chars
  // stops after 1.2, so it is refused. Both .5 and 5. pass, a lone point does not.
  if (!plain || ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v) || v > 86400)
    refuse("'" + text + "' is not a number of seconds 0-86400");
  // Rounds instead of cutting, so a decimal fraction that a double holds slightly low does not
  // lose a microsecond. 0.5 gives 500000; the upper limit 86400 gives 86400000000, which needs
  // more than 32 bits.
  return std::uint64_t(std::llround(v * 1e6));
}

// Counts the words after the verb, so c.words must not be empty, or the size less one would wrap
// round; parseCommand refuses an empty list first. Both bounds are inclusive, and equal bounds ask
// for an exact count.
void arity(const Command& c, std::size_t least, std::size_t most) {
  std::size_t given = c.words.size() - 1;
  if (given >= least && given <= most) return;
  std::string want = least == most ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(most);
  refuse(c.words[0] + " takes " + want + " argument(s), not " + std::to_string(given));
}

// Reads words 1 and 2 without looking at the count, so callers check that first. The adapter is
// held to 0-7 here, while arrayAddress lets 0-255 through for the management commands.
void address(Command& c) {
  std::uint64_t v = 0;
  if (!number(c.words[1], 7, &v)) refuse("'" + c.words[1] + "' is not an adapter number 0-7");
  c.adapter = unsigned(v);
  if (!number(c.words[2], 255, &v)) refuse("'" + c.words[2] + "' is not a target number 0-255");
  c.target = unsigned(v);
}

// Takes the disk and --controller in either order by gathering the words that are no option and
// asking for exactly one at the end. A second --controller replaces the first. Without the option
// c.controller stays empty, which is not the same as controller 0.
void diskAndController(Command& c) {
  std::vector<std::string> plain;
  for (std::size_t i = 1; i < c.words.size(); ++i) {
    const std::string& w = c.words[i];
    // Searching backwards from position 0 can match at the very start only, so this tests for the
    // prefix.
    if (w.rfind("--", 0) != 0) {
      plain.push_back(w);
      continue;
    }
    if (w != "--controller") refuse(c.words[0] + ": unknown option " + w);
    if (i + 1 >= c.words.size()) refuse(c.words[0] + ": --controller needs a value");
    std::uint64_t v = 0;
    // The increment steps over the value, so the loop does not take it for the disk number; the
    // message then reads the same word through the new i.
    if (!number(c.words[++i], 7, &v)) refuse("'" + c.words[i] + "' is not a controller number 0-7 (its [raid.N] section)");
    c.controller = unsigned(v);
  }
  if (plain.size() != 1) refuse("usage: kalvhost " + c.words[0] + " DISK [--controller N]");
  std::uint64_t v = 0;
  if (!number(plain[0], 7, &v)) refuse("'" + plain[0] + "' is not a disk number 0-7 (the M of [raid.N.disk.M])");
  c.disk = unsigned(v);
}

// ADAPTER TARGET of an array: numbers here; whether the machine's driver has
// that array is known once it runs (Session names its range then).
void arrayAddress(Command& c) {
  // Callers have made sure that words 1 and 2 exist. Command::array() later joins the two numbers
  // as adapter x 4 + target, so 1 and 2 name array 6.
  std::uint64_t v = 0;
  if (!number(c.words[1], 255, &v)) refuse("'" + c.words[1] + "' is not an adapter number");
  c.adapter = unsigned(v);
  if (!number(c.words[2], 255, &v)) refuse("'" + c.words[2] + "' is not a target number");
  c.target = unsigned(v);
}

// The rules every way of asking for an array shares (sim/raid/array_block.h).
void shapeRules(const std::function<void()>& check) {
  // Turns a broken shape or name rule into a UsageError, so a bad create or rename is reported
  // like other bad words.
  try {
    check();
  } catch (const sim::raid::ArrayDefinitionError& e) {
    refuse(e.what());
  }
}

sim::raid::ArrayLayout layoutKind(unsigned mode) {
  // Only the low byte decides: 0x101, the mirrored stripe, becomes 1 and is held to the mirror's
  // rules, with its higher minimum of disks checked in management. The default covers mode 0, the
  // stripe.
  switch (mode & 0xFF) {
    case 1: return sim::raid::ArrayLayout::Mirror;
    case 2: return sim::raid::ArrayLayout::Parity;
    case 4: return sim::raid::ArrayLayout::RotatingParity;
    case 8: return sim::raid::ArrayLayout::Span;
    default: return sim::raid::ArrayLayout::Stripe;
  }
}

// "2,3" or "2.0,3.1": channels 0-7 and devices 0-1, as disk codes.
std::vector<unsigned> diskCodes(const std::string& text) {
  // A code is channel x 2 + device, so 2.0,3.1 gives 4 and 7, and codes run from 0 to 15. They are
  // kept in the order of the text.
  std::vector<unsigned> codes;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    // An empty piece, as in 2,,3 or after a trailing comma, reaches number() as an empty string
    // and is refused. In the trailing case start equals the text's length, which substr allows.
    std::string one = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    std::size_t dot = one.find('.');
    std::uint64_t channel = 0, device = 0;
    // Without a point dot is npos, so the first substr is the whole piece and device stays 0.
    if (!number(one.substr(0, dot), 7, &channel) || (dot != std::string::npos && !number(one.substr(dot + 1), 1, &device)))
      refuse("'" + one + "' is not a disk's place: CHANNEL (0-7) or CHANNEL.DEVICE (device 0 or 1)");
    unsigned code = unsigned(channel * 2 + device);
    // Compares codes and not text, so 2 and 2.0 count as the same disk.
    for (unsigned c : codes) {
      if (c == code) refuse("disk " + one + " is named twice");
    }
    codes.push_back(code);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  // Checked after the loop, so a wrong or repeated place is reported ahead of a list that is too
  // long.
  if (codes.size() > 8) refuse("an array has at most 8 disks, not " + std::to_string(codes.size()));
  return codes;
}

unsigned layoutOf(const std::string& name) {
  // The numbers are the modes stored in Command::layout. The one for mirrored-stripe must stay
  // equal to kLayoutMirroredStripeMode, which management compares it with.
  const std::pair<const char*, unsigned> layouts[] = {{"stripe", 0},          {"mirror", 1}, {"mirrored-stripe", 0x101},
                                                      {"parity", 2},          {"rotating-parity", 4}, {"span", 8}};
  for (const auto& [text, mode] : layouts) {
    if (name == text) return mode;
  }
  refuse("'" + name + "' is not a layout (stripe, mirror, mirrored-stripe, parity, rotating-parity, span)");
}

// The options after `from`; each takes a value unless it is a switch.
void options(Command& c, std::size_t from, const std::vector<std::string>& withValue,
             const std::vector<std::string>& switches, std::vector<std::string>* plain,
             const std::function<void(const std::string&, const std::string&)>& take) {
  // Goes through the words once and hands options to take in the order given, so with callbacks
  // that simply assign, the last of a repeated option wins.
  for (std::size_t i = from; i < c.words.size(); ++i) {
    const std::string& w = c.words[i];
    if (w.rfind("--", 0) != 0) {
      // A null plain marks a command that has no positional words, such as rates or events.
      if (!plain) refuse(c.words[0] + ": '" + w + "' is more than it takes");
      plain->push_back(w);
      continue;
    }
    // Switches are looked up first and get an empty value, so the word after one stays positional:
    // create --round stripe 2,3 parses like create stripe 2,3 --round.
    if (std::find(switches.begin(), switches.end(), w) != switches.end()) {
      take(w, "");
      continue;
    }
    if (std::find(withValue.begin(), withValue.end(), w) == withValue.end()) refuse(c.words[0] + ": unknown option " + w);
    if (i + 1 >= c.words.size()) refuse(c.words[0] + ": " + w + " needs a value");
    // The next word is the value whatever it looks like: --name --round makes --round the name.
    // Advancing i keeps it from being read again as an option.
    take(w, c.words[++i]);
  }
}

// number() for a field of type unsigned, so max must fit one. The text in what completes the
// sentence that begins with the quoted word and "is not".
unsigned small(const std::string& text, std::uint64_t max, const std::string& what) {
  std::uint64_t v = 0;
  if (!number(text, max, &v)) refuse("'" + text + "' is not " + what);
  return unsigned(v);
}

// Checks the words alone: whether the array or disks named exist cannot be known here. A new
// branch has to check the number of words before it reads one by index, as the others do. The last
// else also catches verbs that parseCommand did not recognise.
void management(Command& c) {
  const std::string& verb = c.words[0];
  if (verb == "controllers" || verb == "disks" || verb == "arrays" || verb == "enclosures") {
    c.verb = verb == "controllers" ? Verb::Controllers : verb == "disks" ? Verb::Disks
             : verb == "arrays"    ? Verb::Arrays
                                   : Verb::Enclosures;
    arity(c, 0, 0);
  } else if (verb == "create") {
    c.verb = Verb::Create;
    std::vector<std::string> plain;
    options(c, 1, {"--name", "--block"}, {"--round", "--no-clear"}, &plain, [&c](const std::string& o, const std::string& v) {
      if (o == "--name") {
        c.name = v;
        // Kept beside the name so that an empty --name "" still goes through the name rule, while
        // a create without --name skips it.
        c.named = true;
      }
      if (o == "--block") {
        c.block = small(v, 65534, "a block size in sectors");
        // Records that --block 0 was given, so the shape check sees that 0 and not the default.
        c.blockGiven = true;
      }
      if (o == "--round") c.rounded = true;
      if (o == "--no-clear") c.noClear = true;
    });
    if (plain.size() != 2) refuse("usage: create LAYOUT DISKS [--name TEXT] [--block SECTORS] [--round] [--no-clear]");
    c.layout = layoutOf(plain[0]);
    c.codes = diskCodes(plain[1]);
    shapeRules([&c] {
      // Without --block the shape is checked as if for 128, while c.block itself stays 0.
      sim::raid::checkArrayShape(layoutKind(c.layout), c.codes.size(), c.blockGiven ? c.block : 128);
      if (c.named) sim::raid::checkArrayName(c.name);
    });
    // Two disks satisfy the mirror rules that mode 0x101 was checked against above, so the higher
    // minimum has to be enforced here.
    if (c.layout == kLayoutMirroredStripeMode && c.codes.size() < 4)
      refuse("a mirrored stripe needs 4, 6 or 8 disks (a mirror of 2 is `mirror`), not " + std::to_string(c.codes.size()));
  } else if (verb == "rename") {
    c.verb = Verb::Rename;
    arity(c, 3, 3);
    arrayAddress(c);
    c.name = c.words[3];
    shapeRules([&c] { sim::raid::checkArrayName(c.name); });
  } else if (verb == "delete") {
    c.verb = Verb::Delete;
    arity(c, 2, 2);
    arrayAddress(c);
  } else if (verb == "rebuild" || verb == "check") {
    c.verb = verb == "rebuild" ? Verb::Rebuild : Verb::Check;
    // The optional fourth argument is the disk to rebuild onto; a check has none.
    arity(c, 3, verb == "rebuild" ? 4 : 3);
    arrayAddress(c);
    c.action = c.words[3];
    bool start = c.action == "start";
    // resume belongs to rebuild alone; a paused check is taken up again with start.
    bool known = start || c.action == "pause" || c.action == "stop" || (verb == "rebuild" && c.action == "resume");
    if (!known) refuse(verb + ": '" + c.action + "' is not " + (verb == "rebuild" ? "start, resume, pause or stop" : "start, pause or stop"));
    // One comparison catches both mistakes: start without a disk (4 words) and another action with
    // one (5 words).
    if (verb == "rebuild" && start != (c.words.size() == 5)) refuse("usage: rebuild ADAPTER TARGET start DISK | resume | pause | stop");
    if (verb == "rebuild" && start) {
      c.codes = diskCodes(c.words[4]);
      // diskCodes accepts a list, so 2,3 gets this far and is stopped here.
      if (c.codes.size() != 1) refuse("rebuild: one disk to rebuild onto");
    }
  } else if (verb == "convert") {
    c.verb = Verb::Convert;
    // Protects the reading of words[3], which decides between the two forms of the command, and
    // the two address words before it.
    if (c.words.size() < 4) refuse("usage: convert ADAPTER TARGET LAYOUT COUNT [DISKS] [--round] | pause | resume");
    arrayAddress(c);
    if (c.words[3] == "pause" || c.words[3] == "resume") {
      arity(c, 3, 3);
      c.action = c.words[3];
    } else {
      // The user does not type start: a layout in that place means it. sessionOnly finds neither
      // pause nor stop in it and lets the conversion run on its own.
      c.action = "start";
      std::vector<std::string> plain;
      // Begins at word 3, past the address. --round is the only option accepted, so the callback
      // need not look at which one it got.
      options(c, 3, {}, {"--round"}, &plain, [&c](const std::string&, const std::string&) { c.rounded = true; });
      if (plain.size() < 2 || plain.size() > 3) refuse("usage: convert ADAPTER TARGET LAYOUT COUNT [DISKS] [--round]");
      c.layout = layoutOf(plain[0]);
      c.count = small(plain[1], 8, "a member count 1-8");
      // codes stays empty when no DISKS are given.
      if (plain.size() == 3) c.codes = diskCodes(plain[2]);
    }
  } else if (verb == "progress") {
    c.verb = Verb::Progress;
    arity(c, 2, 3);
    arrayAddress(c);
    // Four words mean that SECONDS was given; otherwise the limit is 60 seconds, in microseconds.
    c.us = c.words.size() == 4 ? seconds(c.words[3]) : 60'000'000;
  } else if (verb == "rates") {
    c.verb = Verb::Rates;
    options(c, 1, {"--rebuild", "--sync", "--conversion"}, {}, nullptr, [&c](const std::string& o, const std::string& v) {
      // The rates are optionals because 0 is a valid rate: an empty one means not given, and
      // sessionOnly uses that to tell showing the rates from setting them.
      if (o == "--rebuild") c.rebuildRate = small(v, 2, "a rebuild rate 0-2");
      if (o == "--sync") c.syncRate = small(v, 255, "a sync rate 0-255");
      if (o == "--conversion") c.conversionRate = small(v, 255, "a conversion rate 0-255");
    });
  } else if (verb == "cache" || verb == "hotspare") {
    c.verb = verb == "cache" ? Verb::Cache : Verb::HotSpare;
    arity(c, 1, 1);
    c.action = c.words[1];
    if (c.action != "on" && c.action != "off") refuse(verb + ": on or off, not '" + c.action + "'");
  } else if (verb == "events") {
    c.verb = Verb::Events;
    options(c, 1, {"--wait"}, {"--clear"}, nullptr, [&c](const std::string& o, const std::string& v) {
      // Without --wait c.us keeps its initial 0.
      if (o == "--wait") c.us = seconds(v);
      if (o == "--clear") c.clear = true;
    });
  } else {
    refuse("unknown command '" + verb + "'");
  }
}

}  // namespace

Command parseCommand(const std::vector<std::string>& words) {
  // Must come before words[0] is read. splitLine returns an empty list for a blank or comment
  // line, so a caller has to skip those before coming here.
  if (words.empty()) refuse("no command");
  Command c;
  // Copied before the helpers run, because arity, address and management read c.words and not the
  // argument.
  c.words = words;
  const std::string& verb = words[0];
  if (verb == "list") {
    c.verb = Verb::List;
    arity(c, 0, 0);
  } else if (verb == "inquiry" || verb == "tur") {
    c.verb = verb == "inquiry" ? Verb::Inquiry : Verb::Tur;
    arity(c, 2, 2);
    address(c);
  } else if (verb == "read" || verb == "write") {
    c.verb = verb == "read" ? Verb::Read : Verb::Write;
    arity(c, verb == "read" ? 5 : 4, verb == "read" ? 5 : 4);
    address(c);
    // Both numbers are held to 32 bits although the fields have 64, so lba + count cannot overflow
    // the fields' type, but it can pass 4294967295.
    if (!number(words[3], 0xFFFFFFFFu, &c.lba)) refuse("'" + words[3] + "' is not a sector number 0-4294967295");
    if (c.verb == Verb::Read && !number(words[4], 0xFFFFFFFFu, &c.count))
      refuse("'" + words[4] + "' is not a sector count 0-4294967295");
    // FILE is the last word in both forms, word 5 of a read and word 4 of a write, which the exact
    // count checked above guarantees.
    c.file = words.back();
    if (c.file.empty()) refuse(verb + ": the file name is empty");
  } else if (verb == "define" || verb == "undefine") {
    c.verb = verb == "define" ? Verb::Define : Verb::Undefine;
    parseArrayChange(words);  // the words alone; the machine is read when it runs
  } else if (verb == "plug" || verb == "unplug") {
    c.verb = verb == "plug" ? Verb::Plug : Verb::Unplug;
    diskAndController(c);
  } else if (verb == "wait") {
    c.verb = Verb::Wait;
    arity(c, 1, 4);
    if (words.size() == 2) {
      c.us = seconds(words[1]);
    } else {
      // arity lets 1 to 4 arguments through. Two of them fit neither form and are stopped here,
      // before words[3] is read.
      if (words.size() < 4) refuse("usage: wait SECONDS, or wait ADAPTER TARGET STATE [SECONDS]");
      address(c);
      c.state = words[3];
      // ready is accepted in addition to kStateWords. One pass over those words both looks for a
      // match and builds the list for the message.
      bool known = c.state == "ready";
      std::string all = "ready";
      for (const char* s : kStateWords) {
        known = known || c.state == s;
        all += std::string(", ") + s;
      }
      if (!known) refuse("'" + c.state + "' is not an array state (" + all + ")");
      c.us = words.size() == 5 ? seconds(words[4]) : 60'000'000;
    }
  } else if (verb == "sleep") {
    c.verb = Verb::Sleep;
    arity(c, 1, 1);
    c.us = seconds(words[1]);
  } else if (verb == "quit") {
    c.verb = Verb::Quit;
    arity(c, 0, 0);
  } else {
    management(c);
  }
  return c;
}

std::optional<std::string> sessionOnly(const Command& c) {
  // Each of these changes what lasts only while the driver runs, and the
  // driver runs only as long as this kalvhost does.
  const std::string also = ": run it in a session (kalvhost session SCRIPT, or kalvhost session at a prompt), "
                           "with the commands it is for";
  // Relies on the fields that parseCommand filled, so it needs a parsed Command. The result is a
  // full sentence for the user, or none if the command may run on its own.
  switch (c.verb) {
    case Verb::HotSpare:
      return "hotspare " + c.action + " lasts only while the driver runs (the driver starts with the hot spare on, and "
             "it stops when this kalvhost ends)" + also;
    case Verb::Rates:
      // rates without a value only shows them, which works outside a session too; a single value
      // given is enough to need one.
      if (!c.rebuildRate && !c.syncRate && !c.conversionRate) return std::nullopt;
      return "the rates last only while the driver runs (it starts with rebuild 1, sync 0, conversion 0, and it stops "
             "when this kalvhost ends)" + also;
    case Verb::Cache:
      return "cache " + c.action + " lasts only until the disks are powered off, which they are when this kalvhost "
             "ends" + also;
    case Verb::Plug:
    case Verb::Unplug:
      return c.words[0] + ": the machine's disks are all in their places again at its next start" + also;
    case Verb::Rebuild:
    case Verb::Check:
    case Verb::Convert:
      // start and resume give no reason and may run alone. For a convert only pause can occur
      // here, since the parser accepts no stop for it.
      if (c.action == "pause" || c.action == "stop")
        return c.words[0] + " " + c.action + ": a chore is paused or stopped only while the driver runs (at its next "
               "start it goes on)" + also;
      return std::nullopt;
    default: return std::nullopt;
  }
}

std::vector<std::string> splitLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  // inWord is kept apart from whether word is empty, so that "" yields an empty word instead of
  // nothing.
  bool inWord = false, quoted = false;
  for (char ch : line) {
    // Inside quotes spaces and '#' are ordinary characters, and there is no escape, so a word
    // cannot contain a double quote. The closing quote does not end the word: ab"c d"e is the
    // single word abc de.
    if (quoted) {
      if (ch == '"') quoted = false;
      else word += ch;
      continue;
    }
    if (ch == '"') {
      quoted = inWord = true;
    } else if (ch == '#') {
      // Ends the line even in the middle of a word: a#b leaves a, which is added after the loop.
      break;
    } else if (ch == ' ' || ch == '\t' || ch == '\r') {
      // A carriage return counts as a space, so a line with a CRLF ending splits the same way. In
      // a run of spaces only the first finds inWord set, so no empty words arise.
      if (inWord) words.push_back(word);
      word.clear();
      inWord = false;
    } else {
      word += ch;
      inWord = true;
    }
  }
  if (quoted) refuse("a double quote is not closed");
  if (inWord) words.push_back(word);
  return words;
}

}  // namespace raidhost
