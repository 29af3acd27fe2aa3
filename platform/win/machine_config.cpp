/*
 * Turns a machine description into sections of key and value entries and answers typed queries on
 * them. load reads the file and hands its text to parse, which throws at the first fault or
 * returns a complete object; the queries do not change it afterwards. The typed readers fetch
 * their text through value, and those that convert it send bad input to fail, which adds the file
 * and line. Section and key names are compared without regard to case.
 */
#include "platform/win/machine_config.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/win/fs.h"
#include "platform/win/ini_text.h"

namespace platform::win {

namespace {
// A file above 4 MiB makes readFileCapped return nullopt, which load turns into a ConfigError.
constexpr std::size_t kMaxConfigBytes = 4 * 1024 * 1024;
}

MachineConfig MachineConfig::load(const std::filesystem::path& file) {
  std::string error;
  auto text = readFileCapped(file, kMaxConfigBytes, &error);
  if (!text) throw ConfigError(error);
  return parse(*text, file.string());
}

MachineConfig MachineConfig::parse(std::string_view text, std::string fileName) {
  MachineConfig config;
  config.fileName_ = std::move(fileName);
  IniDocument doc = parseIni(text);
  // Problems not marked malformed are fatal here as well, so no Other line or empty key reaches
  // the loop below. The list is in line order, so the front one is the earliest in the file.
  if (!doc.problems.empty()) {
    const IniProblem& p = doc.problems.front();
    throw ConfigError(config.fileName_ + ":" + std::to_string(p.line) + ": " + p.what);
  }
  Section* current = nullptr;
  for (const IniLine& line : doc.lines) {
    auto at = [&](const std::string& what) {
      return ConfigError(config.fileName_ + ":" + std::to_string(line.number) + ": " + what);
    };
    if (line.kind == IniLine::Kind::Section) {
      // Because [Disk] and [DISK] count as the same section and a repeat is refused, the first
      // match in find is the only one. The key check below does the same for findEntry.
      if (config.find(line.section)) throw at("section [" + line.section + "] appears twice");
      config.sections_.push_back({line.section, line.number, {}});
      // push_back may move the sections in memory, so the pointer is taken anew after each one.
      // Entries are only added to the newest section.
      current = &config.sections_.back();
    } else if (line.kind == IniLine::Kind::Pair) {
      if (!current) throw at("key '" + line.key + "' before any section");
      for (const Entry& e : current->entries) {
        if (equalsNoCase(e.key, line.key))
          throw at("key '" + line.key + "' appears twice in [" + current->name + "]");
      }
      current->entries.push_back({line.key, line.value, line.number});
    }
  }
  return config;
}

const MachineConfig::Section* MachineConfig::find(std::string_view section) const {
  for (const Section& s : sections_) {
    if (equalsNoCase(s.name, section)) return &s;
  }
  return nullptr;
}

const MachineConfig::Entry* MachineConfig::findEntry(std::string_view section, std::string_view key) const {
  const Section* s = find(section);
  if (!s) return nullptr;
  for (const Entry& e : s->entries) {
    if (equalsNoCase(e.key, key)) return &e;
  }
  return nullptr;
}

bool MachineConfig::hasSection(std::string_view section) const { return find(section) != nullptr; }

std::vector<std::string> MachineConfig::sections(std::string_view prefix) const {
  std::vector<std::string> out;
  for (const Section& s : sections_) {
    // The length test keeps out names shorter than the prefix: "nic." matches "NIC.lan" but not
    // "nic". An empty prefix matches every section.
    if (s.name.size() >= prefix.size() && equalsNoCase(std::string_view(s.name).substr(0, prefix.size()), prefix))
      out.push_back(s.name);
  }
  return out;
}

std::vector<std::string> MachineConfig::keys(std::string_view section) const {
  std::vector<std::string> out;
  if (const Section* s = find(section)) {
    for (const Entry& e : s->entries) out.push_back(e.key);
  }
  return out;
}

// A key with nothing after '=' gives an empty string, not nullopt. So text returns "" for it
// instead of the fallback, and number refuses it.
std::optional<std::string> MachineConfig::value(std::string_view section, std::string_view key) const {
  const Entry* e = findEntry(section, key);
  if (!e) return std::nullopt;
  return e->value;
}

std::string MachineConfig::where(std::string_view section, std::string_view key) const {
  const Entry* e = findEntry(section, key);
  if (!e) return fileName_;
  return fileName_ + ":" + std::to_string(e->line);
}

void MachineConfig::fail(std::string_view section, std::string_view key, const std::string& what) const {
  throw ConfigError(where(section, key) + ": [" + std::string(section) + "] " + std::string(key) + ": " + what);
}

std::string MachineConfig::text(std::string_view section, std::string_view key, std::string_view fallback) const {
  auto v = value(section, key);
  return v ? *v : std::string(fallback);
}

long long MachineConfig::integer(std::string_view section, std::string_view key, long long fallback) const {
  auto v = value(section, key);
  if (!v) return fallback;
  auto n = parseWholeNumber(*v);
  // Holding the magnitude to INT64_MAX makes both the cast and the negation below fit in a long
  // long.
  if (!n || n->magnitude > static_cast<unsigned long long>(INT64_MAX))
    fail(section, key, "'" + *v + "' is not a whole number");
  long long result = static_cast<long long>(n->magnitude);
  return n->negative ? -result : result;
}

long long MachineConfig::integerInRange(std::string_view section, std::string_view key, long long fallback,
                                        long long lo, long long hi) const {
  // The fallback goes through the range check too, so a default outside lo..hi throws when the key
  // is absent. The message then names the file without a line, as where finds no entry.
  long long v = integer(section, key, fallback);
  if (v < lo || v > hi)
    fail(section, key, std::to_string(v) + " is outside " + std::to_string(lo) + ".." + std::to_string(hi));
  return v;
}

double MachineConfig::number(std::string_view section, std::string_view key, double fallback) const {
  auto v = value(section, key);
  if (!v) return fallback;
  double result = 0;
  // from_chars ignores the locale, so the decimal sign is '.' everywhere. It stops at the first
  // character it cannot use, hence the ptr test: "1.5x" parses as 1.5 but is refused.
  auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), result);
  // "nan" and "inf" parse, but no setting of a machine is either.
  if (v->empty() || ec != std::errc() || ptr != v->data() + v->size() || !std::isfinite(result))
    fail(section, key, "'" + *v + "' is not a number");
  return result;
}

bool MachineConfig::flag(std::string_view section, std::string_view key, bool fallback) const {
  auto v = value(section, key);
  if (!v) return fallback;
  if (equalsNoCase(*v, "yes") || equalsNoCase(*v, "true") || *v == "1" || equalsNoCase(*v, "on")) return true;
  if (equalsNoCase(*v, "no") || equalsNoCase(*v, "false") || *v == "0" || equalsNoCase(*v, "off")) return false;
  // fail always throws, so no return is needed after it.
  fail(section, key, "'" + *v + "' is not yes or no");
}

std::vector<std::string> MachineConfig::list(std::string_view section, std::string_view key) const {
  std::vector<std::string> out;
  auto v = value(section, key);
  if (!v) return out;
  std::string_view s = *v;
  std::size_t start = 0;
  // start may equal the size, as after the comma in "a,": that yields an empty item, which is
  // dropped, and start then passes the size and ends the loop. "a, ,b" gives "a" and "b". An
  // absent key and an empty value both give an empty list.
  while (start <= s.size()) {
    std::size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) comma = s.size();
    std::string_view item = trimBlanks(s.substr(start, comma - start));
    if (!item.empty()) out.emplace_back(item);
    start = comma + 1;
  }
  return out;
}

}  // namespace platform::win
