// kalvhost's command language: the commands a command line or a session's
// script line gives, checked word by word before anything runs. A command
// that cannot be run is a UsageError naming what is wrong with it.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace raidhost {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Verb {
  List, Read, Write, Inquiry, Tur, Define, Undefine, Plug, Unplug, Wait, Sleep, Quit,
  // The management program's commands, sent as control requests.
  Controllers, Disks, Arrays, Create, Rename, Delete, Rebuild, Check, Convert, Progress, Rates, Cache, HotSpare, Events, Enclosures,
};

struct Command {
  Verb verb = Verb::List;
  std::vector<std::string> words;  // as given, the verb first
  // Addressed commands (read, write, inquiry, tur, wait for an array).
  unsigned adapter = 0;
  unsigned target = 0;
  std::uint64_t lba = 0, count = 0;  // read: sectors; convert: the new member count
  std::string file;
  // plug and unplug: the disk M of [raid.N.disk.M], on controller N (else the first).
  unsigned disk = 0;
  std::optional<unsigned> controller;
  // wait and sleep: microseconds; wait for an array: the state it waits for.
  std::uint64_t us = 0;
  std::string state;  // empty: wait for the time alone
  // The management commands. An array is ADAPTER TARGET (index adapter x 4
  // + target); disks are disk codes (channel x 2 + device).
  std::string action;          // rebuild, check, convert: start, resume, pause, stop; cache: on, off
  unsigned layout = 0;         // create, convert: the layout's mode
  unsigned block = 0;          // create: sectors (0: the driver's default)
  std::vector<unsigned> codes; // create, convert: the disks; rebuild start: the one to rebuild onto
  std::string name;
  bool named = false, blockGiven = false;  // create: --name, --block given
  bool rounded = false, noClear = false, clear = false;
  std::optional<unsigned> rebuildRate, syncRate, conversionRate;
  unsigned array() const { return adapter * 4 + target; }
  // Whether the command needs the driver running (define and undefine need it stopped).
  bool needsDriver() const { return verb != Verb::Define && verb != Verb::Undefine && verb != Verb::Quit; }
};

inline constexpr unsigned kLayoutMirroredStripeMode = 0x101;

// Checks a command's words (the verb first). Throws UsageError.
Command parseCommand(const std::vector<std::string>& words);

// Why the command makes sense only in a session, or none: what it changes
// lasts only while the driver runs (the hot spare, the rates, the disks'
// caches, a disk out of its place, a chore paused or stopped).
std::optional<std::string> sessionOnly(const Command& command);

// Splits a script line into words: spaces separate them, double quotes keep
// spaces in one ("--name \"My pair\""), a '#' outside quotes starts a
// comment. Throws UsageError for a quote left open.
std::vector<std::string> splitLine(const std::string& line);

// The usage text of the command line and the session language.
extern const char kUsage[];

}  // namespace raidhost
