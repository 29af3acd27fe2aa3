// File helpers for the stand-ins: bounded reads, atomic replacement, advisory
// locks between processes, and the case-blind name lookup of the file system
// the tools were written for.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace platform::win {

// Reads a whole file of at most `cap` bytes. A missing file, a read error or a
// larger file give nullopt and a message naming the file.
std::optional<std::string> readFileCapped(const std::filesystem::path& file, std::size_t cap,
                                          std::string* error = nullptr);

// Replaces `file` with `content` so that a reader sees either the old file or
// the new one, never a part: the bytes go to a temporary file in the same
// folder, are flushed, and the temporary is renamed over the file.
bool writeFileAtomic(const std::filesystem::path& file, std::string_view content,
                     std::string* error = nullptr);

// Tests use this to stop a writer between writing the temporary file and
// renaming it, as a crash would. Empty to clear.
void setAtomicWriteInterruptForTest(std::function<void()> hook);

// An advisory lock (flock) on a lock file, held for the object's lifetime.
// The kernel frees it when the holding process dies.
class FileLock {
 public:
  enum class Mode { Shared, Exclusive };
  FileLock(const std::filesystem::path& lockFile, Mode mode);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Finds `name` in `folder` as a case-blind file system would: the exact name
// if it exists, else the one entry whose name differs only in ASCII case, else
// `folder / name` as given (for a file about to be created).
std::filesystem::path resolveNoCase(const std::filesystem::path& folder, std::string_view name);

// The same for a relative path of several components ("RES/bar_01.bmp").
std::filesystem::path resolvePathNoCase(const std::filesystem::path& base, std::string_view relative);

}  // namespace platform::win
