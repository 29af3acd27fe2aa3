// kalvhost's arrays: what a target is, as the operating system learns it
// from the driver (INQUIRY, its member page, READ CAPACITY, TEST UNIT
// READY, a READ of its first sector), and the copying of an array's sectors
// to and from files through READ(10) and WRITE(10).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tools/kalvhost/host_session.h"

namespace raidhost {

struct ArrayMember {
  bool found = false;  // the driver has the member's disk
  unsigned channel = 0, device = 0;
  UCHAR state = 0;     // the disk's state byte
  std::uint32_t usable = 0;
};

struct ArrayView {
  unsigned adapter = 0;
  UCHAR target = 0;
  // The driver has the array's definition but does not serve it: its
  // INQUIRY ends with sense 2/04/03 (not ready). Nothing else is known then.
  bool offline = false;
  std::string offlineStatus;  // what INQUIRY answered
  std::string layout;  // "stripe", "mirror", "mirrored stripe", "span", "parity", "rotating parity"
  unsigned width = 0;  // data members
  std::uint32_t capacity = 0;  // sectors
  bool ready = false;
  std::string unitStatus;  // what TEST UNIT READY answered
  // A ready array whose READ of sector 0 fails: what it answered (the
  // array answers, but cannot serve I/O).
  std::string readFailure;
  std::vector<ArrayMember> members;
};

// What the array is, in one word, as `list` shows it and `wait` waits for:
// "ready" (serves I/O, every member good), "degraded" (serves I/O, a member
// missing), "rebuilding" (serves I/O, a member being rebuilt), "no-io"
// (answers but its reads fail), "not-ready" (TEST UNIT READY fails),
// "offline", or "absent" (no array at the target).
std::string arrayState(const std::optional<ArrayView>& array);
// A size of sectors for a person: "48.7 MiB", "8.0 GiB".
std::string sizeText(std::uint64_t sectors);
inline constexpr const char* kArrayStates[] = {"ready",     "degraded", "rebuilding", "no-io",
                                               "not-ready", "offline",  "absent"};
// The one vocabulary of array states of every command's JSON and of `wait`
// (which takes "ready" too, as `list` shows it): healthy (serves I/O, every
// member good, no chore), degraded (a member missing, no rebuild running),
// rebuilding, checking, resynchronising (the check a start runs by itself
// after an unclean stop), converting (the chore runs, its percent apart),
// paused (a chore paused), busy (a chore being stopped or not begun),
// offline (the driver holds it but does not serve it), not-ready, no-io (it
// answers but cannot move data), absent (no array there).
inline constexpr const char* kStateWords[] = {"healthy", "degraded", "rebuilding", "checking", "resynchronising", "converting", "paused",
                                              "busy",    "offline",  "not-ready",  "no-io",     "absent"};

// A member as the member page shows it, in the words of the JSON objects:
// good, rebuilding, missing, or other.
std::string memberWord(const ArrayMember& member);

// The array at the target; none when the target answers no INQUIRY or is
// the pseudo device of a controller without arrays. Throws HostError.
std::optional<ArrayView> findArray(HostSession& session, unsigned adapter, UCHAR target);
// The array's lines of the listing.
std::vector<std::string> describeArray(const ArrayView& array);
// The array at the target, ready for a copy; HostError naming what the
// target is otherwise (no array, an offline array).
ArrayView arrayForCopy(HostSession& session, unsigned adapter, UCHAR target);

// Told the bytes moved so far, after every batch of requests.
using ProgressHook = std::function<void(std::uint64_t bytesDone)>;

// Copies `count` sectors from `lba` on into the file. The sectors go to a
// new file beside it that replaces the file only once all of them have
// come (an existing file is left as it was when the read fails); a FIFO or
// device is written as it is. Returns the sectors moved.
std::uint64_t readSectors(HostSession& session, const ArrayView& array, std::uint64_t lba, std::uint64_t count,
                          const std::filesystem::path& file, const ProgressHook& progress = {});
// Writes the whole file from `lba` on, its last sector padded with zeros;
// the file must be a regular file (its size says how many sectors).
// Returns the sectors moved.
// Both throw HostError for a range past the array's end, a file that cannot
// be read or written, or a request the driver fails.
std::uint64_t writeSectors(HostSession& session, const ArrayView& array, std::uint64_t lba,
                           const std::filesystem::path& file, const ProgressHook& progress = {});

// The bytes a write of the file would move (its size), for a progress bar;
// 0 when it cannot be known.
std::uint64_t fileBytes(const std::filesystem::path& file);

}  // namespace raidhost
