/*
 * Translates texts through an optional file. Lookup trims the English text to a key, asks the file
 * for it in the current section and passes a found value through utf8OrLatin1, so callers get
 * UTF-8 from a file in either encoding.
 */
#include "ocfrontend/core/lang.h"

#include "platform/win/fs.h"

namespace ferrox {

namespace {

bool validUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    std::size_t extra;
    if (c < 0x80) {
      // Lead bytes 0x80 to 0xC1 are refused as stray continuation bytes or overlong forms, and
      // those above 0xF4 as beyond the Unicode range.
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    // Catches a sequence cut off by the end of the text: a lone 0xC3 needs index 1 in a text of
    // size 1.
    if (i + extra >= s.size()) return false;
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    i += extra + 1;
  }
  return true;
}

}  // namespace

// The result is a view into the argument and lives no longer than its text.
std::string_view languageKey(std::string_view english) {
  while (!english.empty() && static_cast<unsigned char>(english.front()) <= 0x20) english.remove_prefix(1);
  while (!english.empty() && static_cast<unsigned char>(english.back()) <= 0x20) english.remove_suffix(1);
  return english;
}

std::string utf8OrLatin1(std::string_view text) {
  // The choice is made for the whole text, so one invalid byte makes every byte count as Latin-1.
  // There 0xE9 becomes 0xC3 0xA9.
  if (validUtf8(text)) return std::string(text);
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

TLang::TLang(const std::filesystem::path& exeFolder) {
  std::filesystem::path file = platform::win::resolveNoCase(exeFolder, kLanguageFile);
  std::error_code ec;
  // The error code form keeps a missing or unreadable path from throwing; file_ then stays empty
  // and Lookup returns the English text.
  if (std::filesystem::is_regular_file(file, ec)) file_.emplace(file);
}

std::string TLang::Lookup(std::string_view english) const {
  if (!file_) return std::string(english);
  auto value = file_->value(section_, languageKey(english));
  if (!value) return std::string(english);
  return utf8OrLatin1(*value);
}

}  // namespace ferrox
