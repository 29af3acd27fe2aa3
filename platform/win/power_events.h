// The machine's power events as its programs see them. When the simulated
// machine resumes from a suspend, every program running on it is told once:
// signalResume() counts the resume in the machine's state folder, and each
// program polls a ResumeWatcher from its event loop and, for each resume it
// sees, broadcasts WM_POWERBROADCAST with PBT_APMRESUMESUSPEND to its windows
// (messages.h). This computer's own power state is never read or changed.
#pragma once

#include <cstdint>
#include <filesystem>

namespace platform::win {

class MessageQueue;

inline constexpr const char* kResumeCountFile = "power-resume";

// Counts one resume of the machine in `machineDir`. False when the state
// folder cannot be written.
bool signalResume(const std::filesystem::path& machineDir);

// The number of resumes the machine has counted so far (0 when none).
std::uint64_t resumeCount(const std::filesystem::path& machineDir);

class ResumeWatcher {
 public:
  // Resumes counted before the watcher was made are not reported.
  explicit ResumeWatcher(std::filesystem::path machineDir);
  // The resumes counted since the last poll (or since the watcher was made).
  std::uint64_t poll();
  // poll(), then one WM_POWERBROADCAST (PBT_APMRESUMESUSPEND) broadcast for
  // each resume seen. The number of resumes.
  std::uint64_t pollAndBroadcast(MessageQueue& queue);

 private:
  std::filesystem::path machineDir_;
  std::uint64_t seen_ = 0;
};

}  // namespace platform::win
