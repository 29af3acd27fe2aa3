// Profile files: any text as the file, then any sequence of writes, key
// deletions, section erasures and batches through ProfileFile.
//
// Input: the file's text, a group separator (0x1D), then operations separated
// by 0x1E; an operation is a letter and its fields separated by 0x1F:
//   w section key value    writeString
//   d section key          deleteKey
//   e section              eraseSection
//   {  }                   begin and end a Batch
//
// Properties:
// - the text read and rendered again is the same bytes, every line with its
//   own line break;
// - a write is refused exactly when the header says it is (line break or NUL
//   in a name or the value, '=' or a leading '[', ';' or '#' in the key, ']'
//   in the section, an empty key, a malformed file); a refusal changes
//   nothing, neither what the object reads nor the file's bytes;
// - what was written reads back (trimmed, one pair of quotes stripped), by
//   the names as given and as trimmed, and every other key reads as before;
// - a deletion or erasure changes only the key or section it names;
// - a file that was not malformed never becomes so, and no write adds a line
//   that a strict reader refuses;
// - at a batch's end the file holds what the batch's reads saw, and out of a
//   batch a fresh reader of the file sees what the object sees.
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "fuzz/common/check.h"
#include "fuzz/common/scratch.h"
#include "platform/profile/profile_file.h"
#include "platform/win/ini_text.h"
#include "platform/win/text.h"

using platform::profile::ProfileFile;
using platform::win::foldCase;
using platform::win::trimBlanks;
using sdfuzz::shown;

namespace {

// What a reader sees: every (section, key) the object lists, by folded
// names, with its value.
using View = std::map<std::pair<std::string, std::string>, std::string>;

View viewOf(const ProfileFile& f) {
  View v;
  for (const std::string& s : f.sectionNames()) {
    for (const std::string& k : f.keyNames(s)) {
      auto value = f.value(s, k);
      FUZZ_CHECK(value.has_value(), "a listed key does not read: [" + shown(s) + "] " + shown(k));
      v[{foldCase(s), foldCase(k)}] = *value;
    }
  }
  return v;
}

struct Lines {
  bool malformed = false;
  std::size_t problems = 0;
};
Lines linesOf(const std::string& text) {
  platform::win::IniDocument doc = platform::win::parseIni(text);
  Lines l;
  for (const auto& p : doc.problems) l.malformed = l.malformed || p.malformed;
  l.problems = doc.problems.size();
  return l;
}

bool hasBreakOrNul(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos; }

// Whether the header promises to refuse this write whatever the file holds.
bool unsafeWrite(std::string_view section, std::string_view key, std::string_view value) {
  if (hasBreakOrNul(section) || hasBreakOrNul(key) || hasBreakOrNul(value)) return true;
  if (key.find('=') != std::string_view::npos || section.find(']') != std::string_view::npos) return true;
  std::string_view t = trimBlanks(key);
  return t.empty() || t.front() == '[' || t.front() == ';' || t.front() == '#';
}

// The two views equal but for the keys `skip` accepts.
template <typename Skip>
void sameExcept(const View& before, const View& after, Skip skip, const std::string& what) {
  for (const auto& [name, value] : before) {
    if (skip(name)) continue;
    auto it = after.find(name);
    FUZZ_CHECK(it != after.end(), what + ": [" + shown(name.first) + "] " + shown(name.second) + " was lost");
    FUZZ_CHECK(it->second == value, what + ": [" + shown(name.first) + "] " + shown(name.second) + " changed from '" +
                                        shown(value) + "' to '" + shown(it->second) + "'");
  }
  for (const auto& [name, value] : after) {
    if (skip(name)) continue;
    FUZZ_CHECK(before.count(name), what + ": [" + shown(name.first) + "] " + shown(name.second) + " appeared");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parts = sdfuzz::split(sdfuzz::asText(data, size), sdfuzz::kPartSeparator, 2);
  const std::filesystem::path file = sdfuzz::scratch().path() / "Config.ini";
  { std::ofstream(file, std::ios::binary | std::ios::trunc) << parts[0]; }

  // Opened by another spelling of the name: the file is found case-blind.
  ProfileFile ini(sdfuzz::scratch().path() / "config.INI");
  std::optional<ProfileFile::Batch> batch;
  FUZZ_CHECK(platform::win::renderIni(platform::win::parseIni(parts[0])) == parts[0],
             "the text read and written back is not the same bytes:\n" + shown(parts[0]));
  bool wellFormed = !linesOf(std::string(parts[0])).malformed;
  std::size_t problems = linesOf(std::string(parts[0])).problems;
  View view = viewOf(ini);

  auto ops = parts.size() > 1 ? sdfuzz::split(parts[1], sdfuzz::kRecordSeparator) : std::vector<std::string_view>{};
  for (std::string_view op : ops) {
    if (op.empty()) continue;
    auto f = sdfuzz::split(op.substr(1), sdfuzz::kFieldSeparator);
    auto field = [&](std::size_t i) { return i < f.size() ? f[i] : std::string_view(); };
    std::string before = fileText(file);
    switch (op[0]) {
      case 'w': {
        std::string_view section = field(0), key = field(1), value = field(2);
        bool ok = ini.writeString(section, key, value);
        bool malformed = !ini.problem().empty();
        View after = viewOf(ini);
        std::string what = "write [" + shown(section) + "] " + shown(key) + "=" + shown(value);
        FUZZ_CHECK(ok == !(unsafeWrite(section, key, value) || malformed),
                   what + (ok ? " was taken" : " was refused") + (malformed ? " (malformed file)" : ""));
        if (!ok) {
          sameExcept(view, after, [](const auto&) { return false; }, what + " (refused)");
          FUZZ_CHECK(fileText(file) == before, what + ": refused, but the file changed");
          break;
        }
        std::string expected = platform::profile::unquoteProfileValue(trimBlanks(value));
        std::string_view tsection = trimBlanks(section), tkey = trimBlanks(key);
        FUZZ_CHECK(ini.value(tsection, tkey) == expected, what + ": expected '" + shown(expected) + "', reads back '" +
                                                             shown(ini.value(tsection, tkey).value_or("<none>")) + "'");
        FUZZ_CHECK(ini.value(section, key) == expected, what + ": does not read back by the names as given");
        auto written = std::make_pair(foldCase(tsection), foldCase(tkey));
        sameExcept(view, after, [&](const auto& name) { return name == written; }, what);
        // The number readers take any value without harm.
        (void)ini.readInteger(section, key, 0);
        (void)ini.profileInt(section, key, 0);
        (void)ini.readFloat(section, key, 0);
        view = std::move(after);
        break;
      }
      case 'd': {
        std::string_view section = field(0), key = field(1);
        bool ok = ini.deleteKey(section, key);
        View after = viewOf(ini);
        auto named = std::make_pair(foldCase(trimBlanks(section)), foldCase(trimBlanks(key)));
        sameExcept(view, after, [&](const auto& name) { return ok && name == named; },
                   "delete [" + shown(section) + "] " + shown(key));
        view = std::move(after);
        break;
      }
      case 'e': {
        std::string_view section = field(0);
        bool ok = ini.eraseSection(section);
        View after = viewOf(ini);
        std::string folded = foldCase(trimBlanks(section));
        sameExcept(view, after, [&](const auto& name) { return ok && name.first == folded; },
                   "erase [" + shown(section) + "]");
        view = std::move(after);
        break;
      }
      case '{':
        if (!batch) batch.emplace(ini);
        break;
      case '}':
        if (batch) {
          batch.reset();
          sameExcept(view, viewOf(ProfileFile(file)), [](const auto&) { return false; }, "the file after the batch");
        }
        break;
      default:
        break;
    }
    if (!batch) {
      Lines now = linesOf(fileText(file));
      if (wellFormed) FUZZ_CHECK(!now.malformed, "a write made the file malformed:\n" + shown(fileText(file)));
      FUZZ_CHECK(now.problems <= problems, "a write added a line a strict reader refuses:\n" + shown(fileText(file)));
      problems = now.problems;
      sameExcept(view, viewOf(ProfileFile(file)), [](const auto&) { return false; }, "a fresh reader of the file");
    }
  }
  return 0;
}
