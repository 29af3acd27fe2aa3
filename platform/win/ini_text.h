// The line structure of INI text, shared by the profile files of the tools and
// the machine's own description. It keeps every line with its own line break
// (LF, CR LF or a lone CR, as the file has it; the last line may have none),
// so an editor can change one value and write the rest back byte for byte.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::win {

struct IniLine {
  enum class Kind { Blank, Comment, Section, Pair, Other };
  Kind kind = Kind::Blank;
  std::string raw;      // the line as it stands, without its line break
  std::string ending;   // its line break: "\n", "\r\n", "\r", or "" for a last line without one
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
  // The line break a new line takes: the file's first, or LF for a file
  // that has none.
  std::string newline = "\n";
};

// Never fails: what cannot be read is kept as an Other line and reported.
// A line ends at LF, at CR LF, or at a CR that no LF follows.
IniDocument parseIni(std::string_view text);
// The lines with their own breaks: renderIni(parseIni(t)) == t.
std::string renderIni(const IniDocument& doc);

}  // namespace platform::win
