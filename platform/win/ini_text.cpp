/*
 * Reads INI text into typed lines in one forward pass and joins them again. parseIni stores the
 * raw text and break of a line beside the trimmed section, key and value taken from it. renderIni
 * looks only at raw and ending, so an editor that changes a value must rewrite raw too. Unreadable
 * lines do not stop the pass: they go into problems in line order, and the caller decides how
 * strict to be.
 */
#include "platform/win/ini_text.h"

#include "platform/win/text.h"

namespace platform::win {

IniDocument parseIni(std::string_view text) {
  IniDocument doc;
  std::string current;
  int number = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    std::string_view rawView = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    std::size_t breakLength = 0;
    // CR LF counts as one break: in "a\r\nb" end is 1, the break takes 2 and pos becomes 3. The
    // bounds test lets a CR at the very end stand alone.
    if (end != std::string_view::npos)
      breakLength = text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n' ? 2 : 1;
    pos = end == std::string_view::npos ? text.size() : end + breakLength;
    IniLine line;
    line.raw = std::string(rawView);
    if (breakLength) line.ending = std::string(text.substr(end, breakLength));
    if (number == 0 && breakLength) doc.newline = line.ending;
    line.number = ++number;
    line.section = current;
    std::string_view t = trimBlanks(rawView);
    // Tested first, so a NUL makes even a comment or a header malformed.
    if (rawView.find('\0') != std::string_view::npos) {
      line.kind = IniLine::Kind::Other;
      doc.problems.push_back({number, "NUL byte in line", true});
    } else if (t.empty()) {
      line.kind = IniLine::Kind::Blank;
    } else if (t.front() == ';' || t.front() == '#') {
      line.kind = IniLine::Kind::Comment;
    } else if (t.front() == '[') {
      std::size_t close = t.find(']');
      // current stays as it was, so pairs after a broken header fall into the section before it.
      if (close == std::string_view::npos) {
        line.kind = IniLine::Kind::Other;
        doc.problems.push_back({number, "section header without ']'", true});
      } else {
        line.kind = IniLine::Kind::Section;
        line.section = std::string(trimBlanks(t.substr(1, close - 1)));
        current = line.section;
        if (!trimBlanks(t.substr(close + 1)).empty())
          doc.problems.push_back({number, "text after the section header"});
      }
    } else {
      std::size_t eq = t.find('=');
      if (eq == std::string_view::npos) {
        line.kind = IniLine::Kind::Other;
        doc.problems.push_back({number, "line is neither a section, a key = value pair nor a comment"});
      } else {
        line.kind = IniLine::Kind::Pair;
        // Only the first '=' splits: "a = b=c" gives key "a" and value "b=c".
        line.key = std::string(trimBlanks(t.substr(0, eq)));
        line.value = std::string(trimBlanks(t.substr(eq + 1)));
        if (line.key.empty()) doc.problems.push_back({number, "empty key"});
      }
    }
    doc.lines.push_back(std::move(line));
  }
  return doc;
}

std::string renderIni(const IniDocument& doc) {
  std::string out;
  for (const IniLine& line : doc.lines) {
    out += line.raw;
    out += line.ending;
  }
  return out;
}

}  // namespace platform::win
