// Command lines as the system reads them.
//
// ParseCommandLine splits arguments as the system's runtime splits one:
// blanks and tabs separate arguments, double quotes group blanks into one,
// 2n backslashes before a quote are n backslashes and the quote groups,
// 2n + 1 are n backslashes and a literal quote, other backslashes are
// literal.
//
// SplitCommandLine finds the program a command line starts, as the system's
// process start does when it is given only the line: a program name in
// double quotes is taken as it stands; an unquoted one may hold blanks, so
// the line is tried up to each blank in turn ("C:\Program", then
// "C:\Program Files\Burn\burn.exe", ...) and the first that names a program
// is it. A name without an extension is tried with ".exe". What follows the
// program is split by ParseCommandLine. The tuning panel's test program is
// started from the result as an argument list, never through a shell.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ferrox {

std::vector<std::string> ParseCommandLine(std::string_view line);

struct ProgramCall {
  std::string program;
  std::vector<std::string> args;
  bool operator==(const ProgramCall&) const = default;
};

// `isProgram` says whether a name (with its extension) names a program that
// can be started. Nothing when the line is blank or, unquoted, names none.
std::optional<ProgramCall> SplitCommandLine(std::string_view line,
                                            const std::function<bool(const std::string&)>& isProgram);

}  // namespace ferrox
