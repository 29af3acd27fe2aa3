#include "sim/raid/disk_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace sim::raid {

namespace {
std::string why() { return std::strerror(errno); }
}  // namespace

DiskImage::DiskImage(const std::filesystem::path& path, std::uint64_t sectors) : path_(path), sectors_(sectors) {
  if (sectors == 0) throw DiskImageError("a disk of no sectors");
  const std::uint64_t bytes = sectors * kSectorBytes;
  if (path.empty()) {
    fd_ = memfd_create("simdisk", MFD_CLOEXEC);
    if (fd_ < 0) throw DiskImageError("no in-memory disk image: " + why());
  } else {
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd_ < 0) throw DiskImageError(path.string() + ": cannot be opened: " + why());
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    ::close(fd_);
    throw DiskImageError(path.string() + ": " + why());
  }
  auto have = std::uint64_t(st.st_size);
  if (have % kSectorBytes != 0) {
    ::close(fd_);
    throw DiskImageError(path.string() + ": its " + std::to_string(have) + " bytes are not a whole number of sectors");
  }
  if (have != 0 && have != bytes) {
    ::close(fd_);
    throw DiskImageError(path.string() + ": holds " + std::to_string(have / kSectorBytes) +
                         " sectors, but the disk is described with " + std::to_string(sectors));
  }
  // A new image is sparse: it takes no space until sectors are written.
  if (have == 0 && ::ftruncate(fd_, off_t(bytes)) != 0) {
    ::close(fd_);
    throw DiskImageError(path.string() + ": cannot be sized: " + why());
  }
}

DiskImage::~DiskImage() {
  if (fd_ >= 0) ::close(fd_);
}

void DiskImage::checkRange(std::uint64_t offset, std::size_t bytes) const {
  if (offset > sectors_ * kSectorBytes || bytes > sectors_ * kSectorBytes - offset)
    throw std::out_of_range(path_.string() + ": an access past the end of the disk");
}

void DiskImage::read(std::uint64_t offset, std::span<std::byte> out) const {
  checkRange(offset, out.size());
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::pread(fd_, out.data() + done, out.size() - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) throw std::runtime_error(path_.string() + ": read failed: " + why());
    if (n == 0) {  // past the end of a file shortened behind our back: blank
      std::memset(out.data() + done, 0, out.size() - done);
      return;
    }
    done += std::size_t(n);
  }
}

void DiskImage::write(std::uint64_t offset, std::span<const std::byte> in) {
  checkRange(offset, in.size());
  std::size_t done = 0;
  while (done < in.size()) {
    ssize_t n = ::pwrite(fd_, in.data() + done, in.size() - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error(path_.string() + ": write failed: " + why());
    done += std::size_t(n);
  }
}

void DiskImage::flush() { ::fdatasync(fd_); }

}  // namespace sim::raid
