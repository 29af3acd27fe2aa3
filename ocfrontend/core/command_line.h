// A command line split into its program and arguments as the system's
// runtime splits one: blanks and tabs separate arguments, double quotes
// group blanks into one, 2n backslashes before a quote are n backslashes
// and the quote groups, 2n + 1 are n backslashes and a literal quote, other
// backslashes are literal. The tuning panel's test program is started from
// these as an argument list, never through a shell.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace ferrox {

std::vector<std::string> ParseCommandLine(std::string_view line);

}  // namespace ferrox
