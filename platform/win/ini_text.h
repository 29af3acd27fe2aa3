// The line structure of INI text, shared by the profile files of the tools and
// the machine's own description. It keeps every line, so an editor can change
// one value and write the rest back untouched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::win {

struct IniLine {
  enum class Kind { Blank, Comment, Section, Pair, Other };
  Kind kind = Kind::Blank;
  std::string raw;      // the line as it stands, without its line break
  std::string section;  // Section: the name; Pair/Other: the section it lies in
  std::string key;      // Pair: the key, trimmed
  std::string value;    // Pair: the value, trimmed, quotes kept
  int number = 0;       // 1-based line number
};

struct IniProblem {
  int line = 0;
  std::string what;
  // A malformed line (a NUL byte, a section header without ']'). The other
  // problems are lines that Windows passes over but a strict reader refuses.
  bool malformed = false;
};

struct IniDocument {
  std::vector<IniLine> lines;
  std::vector<IniProblem> problems;  // lines a strict reader refuses
  bool endsWithNewline = true;
};

// Never fails: what cannot be read is kept as an Other line and reported.
IniDocument parseIni(std::string_view text);
std::string renderIni(const IniDocument& doc);

}  // namespace platform::win
