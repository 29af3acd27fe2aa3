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
// What a define or undefine did: the lines for a person, the JSON object
// for a script.
struct ArrayChangeReport {
  std::vector<std::string> lines;
  std::string json;
};
// Runs the command; the caller holds the machine's lock (no driver runs on
// the machine). Throws UsageError for bad words and HostError for a refusal
// (nothing is written then either way).
ArrayChangeReport changeArrays(const std::filesystem::path& machineDir, const std::vector<std::string>& command);

}  // namespace raidhost
