// Text helpers shared by the platform layers: UTF-8/UTF-16 conversion and the
// case-blind comparisons that Windows names (keys, sections, file names) use.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::win {

// Invalid input never fails: a broken sequence becomes U+FFFD.
std::u16string utf8ToUtf16(std::string_view text);
std::string utf16ToUtf8(std::u16string_view text);

// Case folding for names. ASCII letters fold; other characters compare as
// they stand, which is what the tools' names need.
char foldCase(char c);
std::string foldCase(std::string_view text);
bool equalsNoCase(std::string_view a, std::string_view b);

struct NoCaseLess {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const;
};

// Windows trims spaces and tabs around profile keys and values.
std::string_view trimBlanks(std::string_view text);

// A whole number as the description and profile files write one: an optional
// sign, then decimal digits or "0x" and hexadecimal digits ("$" and
// hexadecimal digits too where `dollarHex`), and nothing else. Nullopt for
// other text or a magnitude beyond 64 bits; each reader applies its own range.
struct WholeNumber {
  bool negative = false;
  unsigned long long magnitude = 0;
  int base = 10;
};
std::optional<WholeNumber> parseWholeNumber(std::string_view text, bool dollarHex = false);

}  // namespace platform::win
