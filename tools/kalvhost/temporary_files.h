// The temporary files of a run (a read's new file beside the file it will
// replace): each is listed in the machine's state/kalvhost.temporary from
// just after it is made until it is renamed into place or removed, so that
// the next run on the machine, which holds the machine's lock as this one
// did, finds what a killed run (SIGKILL, a crash: nothing of it can clean
// up) left and removes it. SIGINT and SIGTERM end a run in order, and its
// files are removed then.
#pragma once

#include <filesystem>
#include <vector>

namespace raidhost {

// The files the list names that are still there, removed (only the names a
// run makes: ".NAME.kalvhost-XXXXXX"); the list is emptied. Returns them.
std::vector<std::filesystem::path> removeLeftoverFiles(const std::filesystem::path& machineDir);
void listTemporaryFile(const std::filesystem::path& machineDir, const std::filesystem::path& file);
void unlistTemporaryFile(const std::filesystem::path& machineDir, const std::filesystem::path& file);

}  // namespace raidhost
