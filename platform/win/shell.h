// The shell's "open" verb (ShellExecute), as the tools use it: open a file of
// the machine, or a web address, with the program the machine names for it.
//
// The machine's description names that program in "[shell] opener = <host
// program>" (a bare name is looked up in PATH, e.g. xdg-open); without one, or
// with "none", a request is only recorded. Every request that is accepted is
// recorded in "state/shell.log", one line each. The opener is started with the
// target as its one argument, never through a shell. An opener that ends with
// a failure within kOpenerVerdictMs could not open the target (xdg-open, for
// one, ends at once when nothing on the desktop opens that kind of target):
// the request fails with SE_ERR_NOASSOC. One still running then, or ended
// well, has taken it over. A request that was accepted but could not be
// handed on (no opener found, or one that cannot be started, or fails)
// leaves a "failed" line after its "open" line: the target and why.
#pragma once

#include <string_view>

namespace platform::win {

class System;

// ShellExecute's results: above 32 is success, else one of these.
inline constexpr int SE_ERR_FNF = 2;            // the file does not exist
inline constexpr int SE_ERR_PNF = 3;            // not a path of the machine
inline constexpr int SE_ERR_ACCESSDENIED = 5;   // the opener cannot be run
inline constexpr int SE_ERR_NOASSOC = 31;       // no verb, or a target this shell does not open
inline constexpr int kShellExecuteSuccess = 42;

inline constexpr const char* kShellLogFile = "shell.log";
inline constexpr int kOpenerVerdictMs = 2000;

// `verb` "open" (or empty, which means open). `target` is a Windows path of
// the machine ("C:\...\manual\index.htm"), an absolute host path inside the
// machine directory, or an http:// or https:// address of printable
// characters without blanks. Anything else is refused with SE_ERR_NOASSOC.
int shellExecute(System& system, std::string_view verb, std::string_view target);

// A start the shell was asked for that failed, in the same log: "failed", a
// tab, what was to be started, a tab, why. The tools' other program starts
// (a command line a user typed) record their failures here too.
void recordShellFailure(System& system, std::string_view target, std::string_view why);

}  // namespace platform::win
