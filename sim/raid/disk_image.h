// The contents of a simulated disk: a sparse image file in the machine's
// state folder (created on first use), or, with no path, an anonymous
// in-memory file for tests. Sectors are 512 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <stdexcept>
#include <string>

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
  void flush();

 private:
  void checkRange(std::uint64_t offset, std::size_t bytes) const;
  void pieces(bool read, std::uint64_t offset, std::span<const std::span<std::byte>> pieces) const;
  std::filesystem::path path_;
  std::uint64_t sectors_;
  int fd_ = -1;
};

}  // namespace sim::raid
