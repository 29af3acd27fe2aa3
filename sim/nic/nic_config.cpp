/*
 * Turns one section of the machine description into a NicSettings. readNicSettings reads the plain
 * keys itself and leaves the link, the pairs and the per-query knobs to helpers. A missing
 * optional key gives a default, while a bad value goes to config.fail, which throws, so the caller
 * gets complete settings or none. The knobs are stored under numeric query codes, the keys by
 * which NicDevice looks them up.
 */
#include "sim/nic/nic_config.h"

#include <array>
#include <charconv>
#include <string>

#include "platform/win/text.h"
#include "sim/nic/ndis_protocol.h"

namespace sim::nic {

using platform::win::MachineConfig;

namespace {

// The order is that of Cable::pairs and of the result record, so index 1 is pair 3-6 in all three.
constexpr std::array<std::string_view, 4> kPairKeys{"pair12", "pair36", "pair45", "pair78"};

std::optional<unsigned long> parseNumber(std::string_view s, unsigned long max) {
  unsigned long v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: "12mm" stops early, "-1" does not parse for an unsigned type,
  // and a number too large for the type sets ec. With max 255, "300" parses but is refused by the
  // last check.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || v > max) return std::nullopt;
  return v;
}

std::optional<std::uint8_t> parseState(std::string_view s) {
  static constexpr std::array<std::pair<std::string_view, PairState>, 5> kNames{{
      {"normal", PairState::Normal},
      {"short", PairState::Short},
      {"open", PairState::Open},
      {"failed", PairState::Failed},
      {"mismatch", PairState::Mismatch},
  }};
  for (const auto& [name, state] : kNames) {
    if (platform::win::equalsNoCase(s, name)) return static_cast<std::uint8_t>(state);
  }
  // Any byte is accepted, so a description can give a state outside the PairState values, such as
  // 200.
  if (auto n = parseNumber(s, 255)) return static_cast<std::uint8_t>(*n);
  return std::nullopt;
}

PairResult readPair(const MachineConfig& config, std::string_view section, std::string_view key) {
  PairResult pair;
  auto value = config.value(section, key);
  // Without the key the pair stays at state 0, normal, with distance 0.
  if (!value) return pair;
  std::string_view s = platform::win::trimBlanks(*value);
  std::size_t space = s.find_first_of(" \t");
  std::string_view state = s.substr(0, space);
  // For "open 12345" the state is "open" and the rest is "12345"; with no blank, space is npos and
  // the state takes the whole text.
  std::string_view distance = space == std::string_view::npos ? std::string_view{} : platform::win::trimBlanks(s.substr(space));
  auto parsed = parseState(state);
  // The dereference below relies on fail not returning.
  if (!parsed) config.fail(section, key, "'" + std::string(state) + "' is not a pair state");
  pair.state = *parsed;
  if (!distance.empty()) {
    auto mm = parseNumber(distance, 0xFFFFFFFFul);
    if (!mm) config.fail(section, key, "'" + std::string(distance) + "' is not a distance in millimetres");
    pair.distanceMm = static_cast<std::uint32_t>(*mm);
  }
  return pair;
}

std::uint32_t readLink(const MachineConfig& config, std::string_view section) {
  std::string link = config.text(section, "link", "1000");
  if (platform::win::equalsNoCase(link, "down")) return 0;
  if (link == "1000" || link == "100" || link == "10") return static_cast<std::uint32_t>(std::stoul(link));
  config.fail(section, "link", "'" + link + "' is not 1000, 100, 10 or down");
}

// "fail.<query>" and "reply_bytes.<query>" keys.
void readQueryKnobs(const MachineConfig& config, std::string_view section, NicSettings& settings) {
  for (const std::string& key : config.keys(section)) {
    std::string_view k = key;
    std::size_t dot = k.find('.');
    if (dot == std::string_view::npos) continue;
    std::string_view kind = k.substr(0, dot);
    bool isFail = platform::win::equalsNoCase(kind, "fail");
    bool isLimit = platform::win::equalsNoCase(kind, "reply_bytes");
    if (!isFail && !isLimit) continue;
    auto query = queryCodeByName(k.substr(dot + 1));
    if (!query) config.fail(section, key, "'" + std::string(k.substr(dot + 1)) + "' is not start, link, speed, status or result");
    // An error code may be any 32-bit value, but a reply limit stops at 1024 bytes. "fail.status =
    // 31" becomes failures[kOidTestStatus] = 31; a value of 0 is stored too, and the device treats
    // it as no fault.
    auto n = config.integerInRange(section, key, 0, 0, isFail ? 0xFFFFFFFFll : 1024);
    if (isFail) {
      settings.failures[*query] = static_cast<DWORD>(n);
    } else {
      settings.replyLimits[*query] = static_cast<DWORD>(n);
    }
  }
}

}  // namespace

NicSettings readNicSettings(const MachineConfig& config, std::string_view section) {
  NicSettings settings;
  settings.device = config.text(section, "device");
  if (settings.device.empty() || settings.device.find_first_of("\\/") != std::string::npos)
    config.fail(section, "device", "needs the adapter's NetCfgInstanceId, a name without separators");
  settings.enabled = config.flag(section, "enabled", true);
  settings.cable.linkMbps = readLink(config, section);
  settings.cable.dsp = config.flag(section, "dsp", true);
  settings.cable.lengthClass = static_cast<std::uint8_t>(config.integerInRange(section, "length_class", 0, 0, 255));
  for (std::size_t k = 0; k < kPairKeys.size(); ++k) settings.cable.pairs[k] = readPair(config, section, kPairKeys[k]);
  settings.testPolls = static_cast<unsigned>(config.integerInRange(section, "test_polls", 2, 0, 1000));
  settings.linkDropsDuringTest = config.flag(section, "link_drops_during_test", true);
  readQueryKnobs(config, section, settings);
  return settings;
}

}  // namespace sim::nic
