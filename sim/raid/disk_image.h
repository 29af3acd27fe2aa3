// The contents of a simulated disk: a sparse image file in the machine's
// state folder (created on first use), or, with no path, an anonymous
// in-memory file for tests. Sectors are 512 bytes. The image stays sparse:
// the blocks of zeros a write brings become holes (they read as zeros and
// take no space), whether the file held data there or not, so a disk costs
// the host what it holds, not what was written to it.
//
// A write can also be handed to a thread of the image's own
// (writePiecesLater), so that the disks of an array take their bytes at the
// same time, as real disks do; whoever started it settles it before the disk
// reports the command done. Every other access, and the image's end, settle
// it first, so nothing ever sees the image without it.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

namespace sim::raid {

inline constexpr std::uint32_t kSectorBytes = 512;

// A disk image that cannot serve as described: not a whole number of
// sectors, another size than the description says, not readable.
class DiskImageError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A read or write of the image file that failed: `offset` is the first byte
// it did not move.
class DiskImageIoError : public std::runtime_error {
 public:
  DiskImageIoError(const std::string& what, std::uint64_t offset) : std::runtime_error(what), offset_(offset) {}
  std::uint64_t offset() const { return offset_; }

 private:
  std::uint64_t offset_;
};

class DiskImage {
 public:
  DiskImage(const std::filesystem::path& path, std::uint64_t sectors);
  ~DiskImage();
  DiskImage(const DiskImage&) = delete;
  DiskImage& operator=(const DiskImage&) = delete;

  std::uint64_t sectors() const { return sectors_; }
  const std::filesystem::path& path() const { return path_; }
  // Byte offsets; the range must lie inside the image.
  void read(std::uint64_t offset, std::span<std::byte> out) const;
  void write(std::uint64_t offset, std::span<const std::byte> in);
  // The same over several host pieces in one call, in order from `offset`.
  void readPieces(std::uint64_t offset, std::span<const std::span<std::byte>> pieces) const;
  void writePieces(std::uint64_t offset, std::span<const std::span<std::byte>> pieces);
  // The same write made on the image's own thread; the pieces' bytes must
  // stay alive and unchanged until settle(). A write still in flight is
  // settled first. The range is checked here.
  void writePiecesLater(std::uint64_t offset, std::span<const std::span<std::byte>> pieces);
  // Waits for the write in flight, if any, to end (or makes it here when the
  // image's thread has not begun it yet), and throws its failure.
  void settle() const;
  void flush();

  // Sectors marked unreadable (the disk's WRITE UNCORRECTABLE): their reads
  // fail until they are written again. An image file keeps its marks beside
  // it, in `<image>.unc` (one sector number a line, rewritten whole through a
  // temporary file and a rename), so that they outlast a restart; an
  // in-memory image keeps them in memory.
  void markUnreadable(std::uint64_t first, std::uint64_t count);
  void clearUnreadable(std::uint64_t first, std::uint64_t count);
  // The first marked sector in [first, first + count), if any.
  std::optional<std::uint64_t> firstUnreadable(std::uint64_t first, std::uint64_t count) const;
  std::filesystem::path marksPath() const;

 private:
  class Writer;
  void checkRange(std::uint64_t offset, std::size_t bytes) const;
  void pieces(bool read, std::uint64_t offset, std::span<const std::span<std::byte>> pieces) const;
  // One preadv or pwritev loop over the slices.
  void transfer(bool read, std::uint64_t offset, std::vector<iovec> slices) const;
  // Makes the range a hole; false when the file system keeps no holes.
  bool punchHole(std::uint64_t offset, std::uint64_t bytes) const;
  // The unit in which zeros become holes: a file system block.
  static constexpr std::uint64_t kUnitBytes = 4096;
  mutable bool punches_ = true;  // until the file system says it cannot
  std::filesystem::path path_;
  std::uint64_t sectors_;
  int fd_ = -1;
  std::unique_ptr<Writer> writer_;  // made with the first write handed to it
  std::set<std::uint64_t> unreadable_;
  void saveMarks() const;
};

}  // namespace sim::raid
