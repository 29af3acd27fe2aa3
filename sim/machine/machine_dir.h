// Making machine directories: a copy of another machine (the staged default
// one, usually), and the default machine itself, assembled at build time from
// the description and registry fragments that each simulator contributes.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace sim::machine {

// The template of the default machine: the build stages it beside the default
// machine (platform::win::System::defaultMachineDir) with the same files, and
// nothing runs on it, so a copy of it is the machine as built, whatever the
// default machine has been through (disks with arrays, a warmer board, other
// settings).
std::filesystem::path templateMachineDir();

// Copies the machine in `from` to `to`, which must not exist yet. Programs
// and libraries are hard-linked where the file system allows it (nothing
// writes them in place); every other file is copied, sparse files (disk
// images) with their holes kept. Throws std::runtime_error.
void copyMachine(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes "machine.ini" and "registry.reg" of `to` from fragments: the .ini
// fragments are joined in the order given (a section may appear in one of
// them only), the .reg fragments merged. Creates the standard folders of the
// C: drive. Files already in the machine (staged programs, state) are kept.
// Throws platform::win::ConfigError or RegFormatError naming the fragment.
void assembleMachine(const std::filesystem::path& to, const std::vector<std::filesystem::path>& fragments);

// The standard folders of a machine's C: drive.
std::vector<std::string> standardFolders();

}  // namespace sim::machine
