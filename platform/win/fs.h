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

// When a replaced file reaches the disk. Either way the replacement is
// atomic and every process sees the new content at once; a crash of the
// writing process loses nothing (the kernel holds the bytes). What the two
// differ in is a crash of the whole computer:
//  - Now: the bytes and the rename are on the disk before the call returns.
//  - Deferred: the file is noted and flushed by flushDeferredWrites(), which
//    runs at the latest when the process exits normally; until then a power
//    loss may lose the latest contents. Stores that are written value by
//    value (the registry, profile files, service states) use this, so that
//    a run of writes costs no disk flush each.
enum class FileSync { Now, Deferred };

// Replaces `file` with `content` so that a reader sees either the old file or
// the new one, never a part: the bytes go to a temporary file in the same
// folder, and the temporary is renamed over the file.
bool writeFileAtomic(const std::filesystem::path& file, std::string_view content,
                     std::string* error = nullptr, FileSync sync = FileSync::Now);

// Flushes the files replaced with FileSync::Deferred (and their folders) to
// the disk: all of them, or only `file`. Files written once the process has
// begun to exit are flushed at once.
void flushDeferredWrites();
void flushDeferredWrite(const std::filesystem::path& file);

// Tests watch the flushes: the hook gets each file (or folder) as it is
// flushed. Empty to clear.
void setFileSyncObserverForTest(std::function<void(const std::filesystem::path&)> observer);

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
