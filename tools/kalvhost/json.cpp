/*
 * Builds JSON text by appending to strings, with no tree in between. JsonObject's typed methods
 * turn a value into JSON and pass it to member(), which escapes the key and adds the comma. Values
 * given to raw() and jsonArray() go in unchecked, so they must be valid JSON already.
 */
#include "tools/kalvhost/json.h"

#include <cmath>
#include <cstdio>

namespace raidhost {

namespace {

// The length of the valid UTF-8 sequence at s[i], or 0: no overlong forms,
// no surrogates, nothing past U+10FFFF.
std::size_t utf8Length(const std::string& s, std::size_t i) {
  // Reading past the end gives 0, which is no continuation byte, so a sequence cut off by the end
  // of the string counts as invalid.
  auto at = [&](std::size_t k) { return k < s.size() ? static_cast<unsigned char>(s[k]) : 0u; };
  const unsigned c = at(i);
  auto tail = [&](std::size_t k) { return (at(k) & 0xC0) == 0x80; };
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF) return tail(i + 1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const unsigned d = at(i + 1);
    // After E0 a second byte below A0 would be an overlong form; after ED one above 9F would
    // encode a surrogate (ED A0 80 is U+D800).
    if ((c == 0xE0 && d < 0xA0) || (c == 0xED && d > 0x9F)) return 0;
    return tail(i + 1) && tail(i + 2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const unsigned d = at(i + 1);
    if ((c == 0xF0 && d < 0x90) || (c == 0xF4 && d > 0x8F)) return 0;
    return tail(i + 1) && tail(i + 2) && tail(i + 3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string jsonText(const std::string& s) {
  std::string out = "\"";
  char t[8];
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const std::size_t n = utf8Length(s, i);
    if (n == 0) {
      std::snprintf(t, sizeof t, "\\udc%02x", c);
      out += t;
      ++i;
    } else if (n > 1) {
      out.append(s, i, n);
      i += n;
    } else {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += char(c);
      } else if (c == '\n') {
        out += "\\n";
      } else if (c == '\t') {
        out += "\\t";
      } else if (c < 0x20 || c == 0x7F) {
        std::snprintf(t, sizeof t, "\\u%04x", c);
        out += t;
      } else {
        out += char(c);
      }
      ++i;
    }
  }
  return out + "\"";
}

std::string jsonArray(const std::vector<std::string>& items) {
  std::string s = "[";
  for (std::size_t i = 0; i < items.size(); ++i) s += (i ? "," : "") + items[i];
  return s + "]";
}

std::string jsonNumbers(const std::vector<long long>& items) {
  std::vector<std::string> texts;
  for (long long v : items) texts.push_back(std::to_string(v));
  return jsonArray(texts);
}

JsonObject& JsonObject::member(const std::string& key, const std::string& json) {
  body_ += (body_.empty() ? "" : ",") + jsonText(key) + ":" + json;
  return *this;
}
JsonObject& JsonObject::text(const std::string& key, const std::string& value) { return member(key, jsonText(value)); }
JsonObject& JsonObject::number(const std::string& key, long long value) { return member(key, std::to_string(value)); }
// JSON has no infinity or NaN, so both go out as 0. Trailing zeros are cut only as far as the
// point: 100 is printed as "100.000", trimmed to "100." and then to "100".
JsonObject& JsonObject::real(const std::string& key, double value) {
  char t[32];
  std::snprintf(t, sizeof t, "%.3f", std::isfinite(value) ? value : 0.0);
  std::string s = t;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return member(key, s);
}
JsonObject& JsonObject::boolean(const std::string& key, bool value) { return member(key, value ? "true" : "false"); }
JsonObject& JsonObject::null(const std::string& key) { return member(key, "null"); }
JsonObject& JsonObject::raw(const std::string& key, const std::string& json) { return member(key, json); }
JsonObject& JsonObject::textOrNull(const std::string& key, const std::string& value) {
  return value.empty() ? null(key) : text(key, value);
}
// The test is for presence, not for the value, so a 0 goes out as 0 and not as null.
JsonObject& JsonObject::numberOrNull(const std::string& key, std::optional<long long> value) {
  return value ? number(key, *value) : null(key);
}

}  // namespace raidhost
