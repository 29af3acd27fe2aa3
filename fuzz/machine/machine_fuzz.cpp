// The machine description ("machine.ini"): any text through the strict
// reader, then through the readers of the parts that take their settings
// from it (the board, the network adapters, the display, the drivers to
// load, the registry's fault knobs).
//
// Properties:
// - a refusal is a ConfigError that names the file and a line of the text;
// - what was read, written out again as plain "[section]" and "key = value"
//   lines, reads back the same: the same sections, keys and values in order;
// - names are unique case-blind, and every section and key listed is found;
// - every typed reader, and every part's reader, gives a value or a
//   ConfigError, nothing else (another exception, a crash or undefined
//   behaviour is a fault), and a list holds trimmed items without commas.
#include <algorithm>
#include <string>

#include "fuzz/common/check.h"
#include "platform/win/display.h"
#include "platform/win/machine_config.h"
#include "platform/win/registry.h"
#include "platform/win/system.h"
#include "platform/win/text.h"
#include "sim/board/board.h"
#include "sim/board/firmware.h"
#include "sim/nic/nic_config.h"

using platform::win::ConfigError;
using platform::win::MachineConfig;
using sdfuzz::shown;

namespace {

// The lines of the text, as the reader counts them: a line ends at LF, at
// CR LF or at a lone CR, and a last line may have no break.
int lineCount(std::string_view text) {
  int lines = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (text[i] == '\n' || text[i] == '\r') ++lines;
  }
  const bool open = !text.empty() && text.back() != '\n' && text.back() != '\r';
  return lines + (open ? 1 : 0);
}

// "machine.ini:<line>: ..." with a line of the text, or "machine.ini: ..."
// for a setting that is missing.
void checkRefusal(const ConfigError& e, int lines) {
  std::string what = e.what();
  const std::string prefix = "machine.ini";
  FUZZ_CHECK(what.rfind(prefix, 0) == 0, "a refusal that does not name the file: " + shown(what));
  std::size_t at = prefix.size() + 1;
  if (what.size() > at && what[at - 1] == ':' && what[at] >= '0' && what[at] <= '9') {
    int line = 0;
    while (at < what.size() && what[at] >= '0' && what[at] <= '9' && line < 100000000) line = line * 10 + (what[at++] - '0');
    FUZZ_CHECK(line >= 1 && line <= lines, "a refusal that names no line of the text: " + shown(what));
  }
}

std::string render(const MachineConfig& c) {
  std::string out;
  for (const std::string& s : c.sections()) {
    out += "[" + s + "]\n";
    for (const std::string& k : c.keys(s)) out += k + " = " + *c.value(s, k) + "\n";
  }
  return out;
}

template <typename Read>
void tolerate(Read read, int lines) {
  try {
    read();
  } catch (const ConfigError& e) {
    checkRefusal(e, lines);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text = sdfuzz::asText(data, size);
  const int lines = lineCount(text);
  MachineConfig config;
  try {
    config = MachineConfig::parse(text, "machine.ini");
  } catch (const ConfigError& e) {
    checkRefusal(e, lines);
    return 0;
  }

  std::vector<std::string> sections = config.sections();
  for (std::size_t i = 0; i < sections.size(); ++i) {
    FUZZ_CHECK(config.hasSection(sections[i]), "section [" + shown(sections[i]) + "] is listed but not found");
    for (std::size_t j = 0; j < i; ++j)
      FUZZ_CHECK(!platform::win::equalsNoCase(sections[i], sections[j]), "section [" + shown(sections[i]) + "] twice");
    std::vector<std::string> keys = config.keys(sections[i]);
    for (std::size_t k = 0; k < keys.size(); ++k) {
      FUZZ_CHECK(config.value(sections[i], keys[k]).has_value(), "key " + shown(keys[k]) + " is listed but not found");
      for (std::size_t j = 0; j < k; ++j)
        FUZZ_CHECK(!platform::win::equalsNoCase(keys[k], keys[j]), "key " + shown(keys[k]) + " twice");
    }
  }

  std::string again = render(config);
  MachineConfig reread;
  try {
    reread = MachineConfig::parse(again, "machine.ini");
  } catch (const ConfigError& e) {
    FUZZ_CHECK(false, "what was read does not read back: " + shown(e.what()) + "\n" + shown(again));
  }
  FUZZ_CHECK(render(reread) == again, "what was read reads back otherwise:\n" + shown(again) + "\nbecame\n" +
                                          shown(render(reread)));

  for (const std::string& s : sections) {
    for (const std::string& k : config.keys(s)) {
      tolerate([&] { (void)config.integer(s, k, 0); }, lines);
      tolerate([&] { (void)config.integerInRange(s, k, 0, -5, 5); }, lines);
      tolerate([&] { (void)config.number(s, k, 0); }, lines);
      tolerate([&] { (void)config.flag(s, k, false); }, lines);
      for (const std::string& item : config.list(s, k)) {
        FUZZ_CHECK(!item.empty() && item.find(',') == std::string::npos &&
                       platform::win::trimBlanks(item).size() == item.size(),
                   "list item '" + shown(item) + "'");
      }
    }
  }

  tolerate([&] { (void)platform::win::displayBitsPerPixel(config, 24); }, lines);
  (void)platform::win::System::bootDrivers(config);
  tolerate([&] {
    platform::win::Registry registry("/nonexistent/registry.reg");
    registry.loadFaults(config);
  }, lines);
  for (const std::string& s : config.sections("nic.")) tolerate([&] { (void)sim::nic::readNicSettings(config, s); }, lines);
  if (config.hasSection("board")) {
    tolerate([&] {
      sim::board::BoardConfig board = sim::board::readBoardConfig(config);
      sim::board::Firmware fw = sim::board::buildFirmware(board.firmware);
      FUZZ_CHECK(fw.segment.size() == sim::board::kSegmentSize && fw.flash.size() == sim::board::kFlashSize,
                 "the firmware images have the wrong size");
    }, lines);
  }
  return 0;
}
