/*
 * Splits a command line into arguments and picks out the program it starts. SplitCommandLine trims
 * leading blanks, finds where the program name ends and hands the rest to ParseCommandLine, which
 * builds each argument character by character. Neither keeps state between calls, and the caller's
 * predicate is asked only about unquoted names.
 */
#include "ocfrontend/core/command_line.h"

namespace ferrox {

std::vector<std::string> ParseCommandLine(std::string_view line) {
  std::vector<std::string> out;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (i < n) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      // The whole run is counted before anything is written, because its meaning depends on the
      // character after it. Before a quote, three backslashes give one backslash and a literal
      // quote; two give one backslash and leave the quote for the next pass, which toggles
      // `quoted`.
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') {
          ++slashes;
          ++i;
        }
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2 == 1) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (line[i] == '"') {
        // A doubled quote inside quotes stands for one quote.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // Pushed even when empty, so a bare pair of quotes yields an empty argument. An unclosed quote
    // runs to the end of the line.
    out.push_back(std::move(arg));
  }
  return out;
}

}  // namespace ferrox

namespace ferrox {

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The name the process start looks for: ".exe" added when the last part of
// the name has no extension.
std::string withExtension(std::string name) {
  const std::size_t slash = name.find_last_of("\\/");
  // The search starts after the last slash so that a dot in a folder name does not count:
  // "C:\a.b\burn" becomes "C:\a.b\burn.exe".
  const std::size_t dot = name.find('.', slash == std::string::npos ? 0 : slash + 1);
  if (dot == std::string::npos) name += ".exe";
  return name;
}

}  // namespace

std::optional<ProgramCall> SplitCommandLine(std::string_view line,
                                            const std::function<bool(const std::string&)>& isProgram) {
  std::size_t start = 0;
  while (start < line.size() && isBlank(line[start])) ++start;
  line.remove_prefix(start);
  if (line.empty()) return std::nullopt;
  if (line.front() == '"') {
    const std::size_t close = line.find('"', 1);
    const std::string_view name = line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    if (name.empty()) return std::nullopt;
    const std::string_view rest = close == std::string_view::npos ? std::string_view{} : line.substr(close + 1);
    return ProgramCall{withExtension(std::string(name)), ParseCommandLine(rest)};
  }
  // `end` may equal the line's length, so the whole line is the last candidate tried.
  for (std::size_t end = 0; end <= line.size(); ++end) {
    if (end < line.size() && !isBlank(line[end])) continue;
    // Only the end of a word is a place to cut: "a  b" is tried at "a" once.
    if (end > 0 && isBlank(line[end - 1])) continue;
    std::string candidate = withExtension(std::string(line.substr(0, end)));
    if (isProgram(candidate)) return ProgramCall{std::move(candidate), ParseCommandLine(line.substr(end))};
  }
  return std::nullopt;
}

}  // namespace ferrox
