// The machine's hardware description ("machine.ini"): which devices the
// simulated machine has, their settings and their fault knobs. Read strictly:
// anything malformed is an error that names the file and the line.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/text.h"

namespace platform::win {

class ConfigError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MachineConfig {
 public:
  MachineConfig() = default;

  // Throws ConfigError ("machine.ini:12: ...") on a malformed file.
  static MachineConfig load(const std::filesystem::path& file);
  static MachineConfig parse(std::string_view text, std::string fileName);

  const std::string& fileName() const { return fileName_; }
  bool hasSection(std::string_view section) const;
  // Sections in file order; with a prefix, those whose name starts with it
  // (case-blind), e.g. "nic." for every network adapter.
  std::vector<std::string> sections(std::string_view prefix = {}) const;
  std::vector<std::string> keys(std::string_view section) const;
  std::optional<std::string> value(std::string_view section, std::string_view key) const;

  // Typed readers. A missing key gives the default; a present key that does
  // not parse throws ConfigError naming the line.
  std::string text(std::string_view section, std::string_view key, std::string_view fallback = {}) const;
  long long integer(std::string_view section, std::string_view key, long long fallback) const;
  long long integerInRange(std::string_view section, std::string_view key, long long fallback, long long lo,
                           long long hi) const;
  double number(std::string_view section, std::string_view key, double fallback) const;
  bool flag(std::string_view section, std::string_view key, bool fallback) const;
  std::vector<std::string> list(std::string_view section, std::string_view key) const;

  // "machine.ini:12" for a key, or "machine.ini" when it is absent.
  std::string where(std::string_view section, std::string_view key) const;
  [[noreturn]] void fail(std::string_view section, std::string_view key, const std::string& what) const;

 private:
  struct Entry {
    std::string key;
    std::string value;
    int line = 0;
  };
  struct Section {
    std::string name;
    int line = 0;
    std::vector<Entry> entries;
  };
  const Section* find(std::string_view section) const;
  const Entry* findEntry(std::string_view section, std::string_view key) const;

  std::string fileName_ = "machine.ini";
  std::vector<Section> sections_;
};

}  // namespace platform::win
