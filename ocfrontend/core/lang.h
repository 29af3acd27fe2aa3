// The language texts: every visible text is looked up in the optional file
// "Language.ini" beside the program, by the window's section and the English
// text as the key; the English text is the default. A TLang is made just
// before a window sets its texts and dropped right after, so a file made or
// changed meanwhile is seen by the windows created later.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/profile/profile_file.h"

namespace ferrox {

inline constexpr const char* kLanguageFile = "Language.ini";

class TLang {
 public:
  // The file ExeFolder + "Language.ini", found case-blind.
  explicit TLang(const std::filesystem::path& exeFolder);

  bool Present() const { return file_.has_value(); }
  void SetSection(std::string_view section) { section_ = section; }
  const std::string& Section() const { return section_; }

  // The translation of `english` in the current section. The key is the
  // English text without its leading and trailing blanks and control
  // characters; a miss gives `english` exactly as passed, blanks and all.
  // Texts are UTF-8; a value that is not valid UTF-8 is read as Latin-1.
  std::string Lookup(std::string_view english) const;

 private:
  std::optional<platform::profile::ProfileFile> file_;
  std::string section_;
};

// The English text as the lookup key: trimmed of characters up to 0x20.
std::string_view languageKey(std::string_view english);

// Latin-1 to UTF-8 for a text that is not UTF-8 already.
std::string utf8OrLatin1(std::string_view text);

}  // namespace ferrox
