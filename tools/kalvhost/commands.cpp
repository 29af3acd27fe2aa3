#include "tools/kalvhost/commands.h"

#include <charconv>
#include <cmath>

#include "tools/kalvhost/disk_arrays.h"
#include "tools/kalvhost/array_access.h"

namespace raidhost {

const char kUsage[] =
    "usage: kalvhost [--machine DIR] [--driver FILE] [--pnp] [COMMAND | session [SCRIPT]]\n"
    "Starts the RAID driver on the machine's controllers (the machine of SIM_MACHINE, else the default one)\n"
    "and runs one command, or a session of several against the one running driver.\n"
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
    "  plug DISK [--controller N]\n"
    "                            put the disk pulled out of that place back in\n"
    "  wait SECONDS              let SECONDS of machine time pass with the driver running (at once)\n"
    "  wait ADAPTER TARGET STATE [SECONDS]\n"
    "                            let machine time pass until the array is in STATE (ready, degraded,\n"
    "                            rebuilding, no-io, not-ready, offline, absent: as list shows it), at\n"
    "                            most SECONDS (60); fails if it is not\n"
    "  sleep SECONDS             wait SECONDS of real time, the machine's time passing with it\n"
    "  quit                      end the session\n"
    "A session runs its commands against one start of the driver: `session SCRIPT` runs the file SCRIPT,\n"
    "`session` reads standard input (a prompt when it is a terminal). One command a line; '#' starts a\n"
    "comment, double quotes keep spaces in a word. A script is checked whole before its first line runs:\n"
    "a line that cannot run is named with its number (exit 2) and nothing is done. define and undefine\n"
    "run only before the session's first command that starts the driver.\n"
    "Sectors are 512 bytes; ADAPTER.TARGET names an array as the listing shows it. SECONDS may have a\n"
    "fraction (0.5). Exit codes: 0 done, 2 a command that cannot run or failed, 3 the driver broke a rule.\n";

namespace {

bool number(const std::string& text, std::uint64_t max, std::uint64_t* out) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  *out = std::stoull(text);
  return *out <= max;
}

[[noreturn]] void refuse(const std::string& why) { throw UsageError(why); }

// Seconds with an optional fraction, at most a day, as microseconds.
std::uint64_t seconds(const std::string& text) {
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  bool plain = !text.empty() && text.find_first_not_of("0123456789.") == std::string::npos;
  if (!plain || ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v) || v > 86400)
    refuse("'" + text + "' is not a number of seconds 0-86400");
  return std::uint64_t(std::llround(v * 1e6));
}

void arity(const Command& c, std::size_t least, std::size_t most) {
  std::size_t given = c.words.size() - 1;
  if (given >= least && given <= most) return;
  std::string want = least == most ? std::to_string(least) : std::to_string(least) + " to " + std::to_string(most);
  refuse(c.words[0] + " takes " + want + " argument(s), not " + std::to_string(given));
}

void address(Command& c) {
  std::uint64_t v = 0;
  if (!number(c.words[1], 7, &v)) refuse("'" + c.words[1] + "' is not an adapter number 0-7");
  c.adapter = unsigned(v);
  if (!number(c.words[2], 255, &v)) refuse("'" + c.words[2] + "' is not a target number 0-255");
  c.target = unsigned(v);
}

void diskAndController(Command& c) {
  std::vector<std::string> plain;
  for (std::size_t i = 1; i < c.words.size(); ++i) {
    const std::string& w = c.words[i];
    if (w.rfind("--", 0) != 0) {
      plain.push_back(w);
      continue;
    }
    if (w != "--controller") refuse(c.words[0] + ": unknown option " + w);
    if (i + 1 >= c.words.size()) refuse(c.words[0] + ": --controller needs a value");
    std::uint64_t v = 0;
    if (!number(c.words[++i], 7, &v)) refuse("'" + c.words[i] + "' is not a controller number 0-7 (its [raid.N] section)");
    c.controller = unsigned(v);
  }
  if (plain.size() != 1) refuse("usage: kalvhost " + c.words[0] + " DISK [--controller N]");
  std::uint64_t v = 0;
  if (!number(plain[0], 7, &v)) refuse("'" + plain[0] + "' is not a disk number 0-7 (the M of [raid.N.disk.M])");
  c.disk = unsigned(v);
}

}  // namespace

Command parseCommand(const std::vector<std::string>& words) {
  if (words.empty()) refuse("no command");
  Command c;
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
    if (!number(words[3], 0xFFFFFFFFu, &c.lba)) refuse("'" + words[3] + "' is not a sector number 0-4294967295");
    if (c.verb == Verb::Read && !number(words[4], 0xFFFFFFFFu, &c.count))
      refuse("'" + words[4] + "' is not a sector count 0-4294967295");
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
      if (words.size() < 4) refuse("usage: wait SECONDS, or wait ADAPTER TARGET STATE [SECONDS]");
      address(c);
      c.state = words[3];
      bool known = false;
      for (const char* s : kArrayStates) known = known || c.state == s;
      if (!known)
        refuse("'" + c.state + "' is not an array state (ready, degraded, rebuilding, no-io, not-ready, offline, absent)");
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
    refuse("unknown command '" + verb + "'");
  }
  return c;
}

std::vector<std::string> splitLine(const std::string& line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false, quoted = false;
  for (char ch : line) {
    if (quoted) {
      if (ch == '"') quoted = false;
      else word += ch;
      continue;
    }
    if (ch == '"') {
      quoted = inWord = true;
    } else if (ch == '#') {
      break;
    } else if (ch == ' ' || ch == '\t' || ch == '\r') {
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
