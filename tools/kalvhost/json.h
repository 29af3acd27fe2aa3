// kalvhost's JSON: one object a line, its members in the order they are
// added. Strings carry the bytes' own text: valid UTF-8 goes out as it is
// (only '"', '\' and the control characters are escaped), and each byte
// that is not part of valid UTF-8 is written as the escape \udcXX, XX the
// byte (80-FF): the lone low surrogate U+DC80-U+DCFF that Python's
// "surrogateescape" decodes bytes to, so `s.encode('utf-8',
// 'surrogateescape')` gives the bytes back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace raidhost {

class JsonObject {
 public:
  JsonObject& text(const std::string& key, const std::string& value);
  JsonObject& number(const std::string& key, long long value);
  JsonObject& real(const std::string& key, double value);  // with up to three decimals
  JsonObject& boolean(const std::string& key, bool value);
  JsonObject& null(const std::string& key);
  JsonObject& raw(const std::string& key, const std::string& json);  // a value made already
  // A text, or null when there is none (empty).
  JsonObject& textOrNull(const std::string& key, const std::string& value);
  JsonObject& numberOrNull(const std::string& key, std::optional<long long> value);
  std::string str() const { return "{" + body_ + "}"; }

 private:
  JsonObject& member(const std::string& key, const std::string& json);
  std::string body_;
};

std::string jsonText(const std::string& s);
std::string jsonArray(const std::vector<std::string>& items);
std::string jsonNumbers(const std::vector<long long>& items);

}  // namespace raidhost
