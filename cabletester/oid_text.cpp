/*
 * Parses numbers from descriptor texts and formats values with printf-style formats that come as
 * data. A format never reaches snprintf as given: parseFormat splits it into checked parts, the
 * three format functions compare its conversion with the type of their value, and build puts
 * together a new format whose length modifier suits the argument actually passed. A format that
 * does not pass yields nullopt, which the caller must handle.
 */
#include "cabletester/oid_text.h"

#include <clocale>
#include <locale.h>

#include <charconv>
#include <cmath>
#include <cstdio>

namespace lpx {

namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

enum class Kind { Double, Integer };
enum class Length { None, Short, Char, Long, LongLong };

// The one conversion of a format, rebuilt from what was checked.
struct FormatParts {
  std::string prefix;   // literal text before it, '%' doubled
  std::string flags;    // of "-+ #0"
  std::string width;    // digits
  std::string precision;  // "." and digits, or empty
  Length length = Length::None;
  char conversion = 0;  // 0: no conversion at all
  std::string suffix;   // literal text after it, '%' doubled
};

// Accepts literal text with at most one conversion. "%s", "%n" and a "*" width are refused, since
// each would make snprintf expect another kind of argument or one more of them.
std::optional<FormatParts> parseFormat(std::string_view f) {
  FormatParts parts;
  std::string* literal = &parts.prefix;
  std::size_t i = 0;
  while (i < f.size()) {
    char c = f[i];
    if (c != '%') {
      literal->push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < f.size() && f[i + 1] == '%') {
      // Kept doubled because the rebuilt format goes through snprintf, which turns it into a
      // single '%'.
      literal->append("%%");
      i += 2;
      continue;
    }
    if (parts.conversion) return std::nullopt;  // a second conversion
    ++i;
    while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos) parts.flags.push_back(f[i++]);
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') parts.width.push_back(f[i++]);
    if (i < f.size() && f[i] == '.') {
      parts.precision.push_back(f[i++]);
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') parts.precision.push_back(f[i++]);
    }
    // Width and precision may have three digits each; the precision's limit is 4 because its text
    // includes the dot.
    if (parts.width.size() > 3 || parts.precision.size() > 4) return std::nullopt;
    if (f.substr(i, 2) == "hh") {
      parts.length = Length::Char;
      i += 2;
    } else if (f.substr(i, 2) == "ll") {
      parts.length = Length::LongLong;
      i += 2;
    } else if (f.substr(i, 3) == "I64") {
      // "I64" is not a standard length modifier, so it is stored as LongLong: "%I64u" is rebuilt
      // as "%llu".
      parts.length = Length::LongLong;
      i += 3;
    } else if (f.substr(i, 3) == "I32") {
      parts.length = Length::None;
      i += 3;
    } else if (i < f.size() && f[i] == 'h') {
      parts.length = Length::Short;
      ++i;
    } else if (i < f.size() && f[i] == 'l') {
      parts.length = Length::Long;
      ++i;
    }
    if (i >= f.size()) return std::nullopt;
    parts.conversion = f[i++];
    if (std::string_view("fFeEgGaAdiuxXoc").find(parts.conversion) == std::string_view::npos) return std::nullopt;
    // Literal text from here on belongs after the conversion.
    literal = &parts.suffix;
  }
  return parts;
}

Kind kindOf(char conversion) {
  return std::string_view("fFeEgGaA").find(conversion) != std::string_view::npos ? Kind::Double : Kind::Integer;
}

std::string build(const FormatParts& s, std::string_view length) {
  std::string out = s.prefix;
  if (s.conversion) {
    out += '%';
    out += s.flags;
    out += s.width;
    out += s.precision;
    out += length;
    out += s.conversion;
  }
  out += s.suffix;
  return out;
}

// Formats in the "C" locale, whatever the process's locale is.
template <typename T>
std::string formatC(const std::string& format, T value) {
  static locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
  // uselocale changes the calling thread only, and the old locale has to be put back before
  // returning. Without the switch, a decimal point could come out as a comma.
  locale_t old = uselocale(cLocale);
  char buf[kMaxFormattedChars + 1];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  // Longer results are cut to kMaxFormattedChars characters.
  int n = std::snprintf(buf, sizeof buf, format.c_str(), value);
#pragma GCC diagnostic pop
  uselocale(old);
  if (n < 0) return {};
  return buf;
}

std::string_view lengthText(Length l) {
  switch (l) {
    case Length::Short: return "h";
    case Length::Char: return "hh";
    // Long is dropped too: the argument is passed as a 32-bit unsigned int, and "%lu" would read a
    // long, which can be wider.
    default: return "";
  }
}

}  // namespace

// Returns 0 for anything that is not a number as a whole: empty text, "12a", a sign, or a value
// beyond 32 bits. " 0x1F " in base 16 gives 31, so a caller cannot tell a real 0 from a failure.
std::uint32_t parseUnsigned(std::string_view text, int base) {
  std::string_view s = trim(text);
  if (base == 16 && s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
  std::uint32_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, base);
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size()) return 0;
  return v;
}

std::optional<float> parseFloat(std::string_view text) {
  std::string_view s = trim(text);
  float v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars also reads "inf" and "nan", so these have to be refused separately.
  if (s.empty() || ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::string> formatDouble(std::string_view format, double value) {
  auto parts = parseFormat(format);
  if (!parts) return std::nullopt;
  // A format without a conversion is plain text; the 0 is an extra argument that snprintf ignores.
  if (!parts->conversion) return formatC(build(*parts, ""), 0);
  if (kindOf(parts->conversion) != Kind::Double) return std::nullopt;
  if (parts->length != Length::None && parts->length != Length::Long) return std::nullopt;
  return formatC(build(*parts, ""), value);
}

std::optional<std::string> formatUnsigned32(std::string_view format, std::uint32_t value) {
  auto parts = parseFormat(format);
  if (!parts) return std::nullopt;
  if (!parts->conversion) return formatC(build(*parts, ""), 0);
  // A 64-bit length is refused, because the argument passed below has only 32 bits.
  if (kindOf(parts->conversion) != Kind::Integer || parts->length == Length::LongLong) return std::nullopt;
  return formatC(build(*parts, lengthText(parts->length)), static_cast<unsigned int>(value));
}

std::optional<std::string> formatUnsigned64(std::string_view format, std::uint64_t value) {
  auto parts = parseFormat(format);
  if (!parts) return std::nullopt;
  if (!parts->conversion) return formatC(build(*parts, ""), 0);
  if (kindOf(parts->conversion) != Kind::Integer) return std::nullopt;
  if (parts->length == Length::LongLong)
    return formatC(build(*parts, "ll"), static_cast<unsigned long long>(value));
  // Without a 64-bit length only the low 32 bits are shown: 4294967297 with "%u" gives "1".
  return formatC(build(*parts, lengthText(parts->length)), static_cast<unsigned int>(value));
}

}  // namespace lpx
