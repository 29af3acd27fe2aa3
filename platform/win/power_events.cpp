/*
 * Counts resumes in a file and lets each watcher work out how many are new to it. signalResume
 * adds one to the stored count under a lock; a ResumeWatcher remembers the count it last saw and
 * reports the difference. Polling consumes nothing from the file, so watchers in different
 * programs do not take events from each other.
 */
#include "platform/win/power_events.h"

#include <charconv>
#include <string>
#include <system_error>

#include "platform/win/fs.h"
#include "platform/win/messages.h"
#include "platform/win/system.h"

namespace fs = std::filesystem;

namespace platform::win {

namespace {

fs::path countFile(const fs::path& machineDir) { return machineDir / kStateFolder / kResumeCountFile; }
fs::path lockFile(const fs::path& machineDir) {
  return machineDir / kStateFolder / (std::string(kResumeCountFile) + ".lock");
}

std::uint64_t readCount(const fs::path& file) {
  auto text = readFileCapped(file, 64);
  if (!text) return 0;
  std::uint64_t v = 0;
  const char* begin = text->data();
  const char* end = begin + text->size();
  while (end > begin && (end[-1] == '\n' || end[-1] == ' ')) --end;
  auto [ptr, ec] = std::from_chars(begin, end, v);
  // The whole text must be one number: "12\n" reads as 12, while "12x", an empty file or an
  // overflowing value reads as 0.
  if (ec != std::errc() || ptr != end) return 0;
  return v;
}

}  // namespace

bool signalResume(const fs::path& machineDir) {
  std::error_code ec;
  fs::create_directories(machineDir / kStateFolder, ec);
  FileLock lock(lockFile(machineDir), FileLock::Mode::Exclusive);
  // Without the lock, two signallers could both read 7 and both write 8, losing a resume, so
  // nothing is counted then.
  if (!lock.held()) return false;
  std::uint64_t next = readCount(countFile(machineDir)) + 1;
  return writeFileAtomic(countFile(machineDir), std::to_string(next) + "\n");
}

std::uint64_t resumeCount(const fs::path& machineDir) { return readCount(countFile(machineDir)); }

ResumeWatcher::ResumeWatcher(fs::path machineDir) : machineDir_(std::move(machineDir)) {
  // Reads through the member, as the parameter has been moved from.
  seen_ = resumeCount(machineDir_);
}

std::uint64_t ResumeWatcher::poll() {
  std::uint64_t now = resumeCount(machineDir_);
  // A machine whose state was reset counts from 0 again.
  std::uint64_t fresh = now >= seen_ ? now - seen_ : now;
  // With 5 seen, a count of 7 gives 2 new resumes, and a count of 2 after a reset also gives 2.
  // Storing the lower count lets the next poll go on from there.
  seen_ = now;
  return fresh;
}

std::uint64_t ResumeWatcher::pollAndBroadcast(MessageQueue& queue) {
  // poll() updates seen_ before anything is broadcast, so a poll made while a message is handled
  // does not report the same resumes again.
  std::uint64_t resumes = poll();
  for (std::uint64_t i = 0; i < resumes; ++i) queue.broadcast(WM_POWERBROADCAST, PBT_APMRESUMESUSPEND, 0);
  return resumes;
}

}  // namespace platform::win
