// kalvhost's `define` and `undefine`: arrays made on, or cleared from, the
// machine's disk images by writing their configuration blocks directly, with
// the machine stopped (the driver is not loaded). Until the driver can be
// asked to make arrays, this is how a machine's disks get new ones.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace raidhost {

// `command` is the command line from its verb on:
//   define LAYOUT DISKS [--controller N] [--block SECTORS] [--name TEXT] [--slot K]
//   undefine DISKS [--controller N]
// DISKS are the numbers M of the [raid.N.disk.M] sections, in member order,
// separated by commas ("0,1").
// Checks the words alone (the machine is not read); throws UsageError.
void parseArrayChange(const std::vector<std::string>& command);
// Runs the command with the machine's lock held exclusive (refused while a
// driver runs on the machine). Returns the lines to print; throws
// UsageError for bad words and HostError for a refusal (nothing is written
// then either way).
std::vector<std::string> changeArrays(const std::filesystem::path& machineDir, const std::vector<std::string>& command);

}  // namespace raidhost
