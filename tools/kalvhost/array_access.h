// kalvhost's arrays: what a target is, as the operating system learns it
// from the driver (INQUIRY, its member page, READ CAPACITY, TEST UNIT
// READY), and the copying of an array's sectors to and from files through
// READ(10) and WRITE(10).
#pragma once

#include <cstdint>
#include <filesystem>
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
  std::string layout;  // "stripe", "mirror", "mirrored stripe", "span", "parity"
  unsigned width = 0;  // data members
  std::uint32_t capacity = 0;  // sectors
  bool ready = false;
  std::string unitStatus;  // what TEST UNIT READY answered
  std::vector<ArrayMember> members;
};

// The array at the target; none when the target answers no INQUIRY or is
// the pseudo device of a controller without arrays. Throws HostError.
std::optional<ArrayView> findArray(HostSession& session, unsigned adapter, UCHAR target);
// The array's lines of the listing.
std::vector<std::string> describeArray(const ArrayView& array);

// Copies `count` sectors from `lba` on into the file (made or replaced);
// writes the whole file from `lba` on, its last sector padded with zeros.
// Both return the sectors moved; HostError for a range past the array's end,
// a file that cannot be read or written, or a request the driver fails.
std::uint64_t readSectors(HostSession& session, const ArrayView& array, std::uint64_t lba, std::uint64_t count,
                          const std::filesystem::path& file);
std::uint64_t writeSectors(HostSession& session, const ArrayView& array, std::uint64_t lba,
                           const std::filesystem::path& file);

}  // namespace raidhost
