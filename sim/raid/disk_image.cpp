#include "sim/raid/disk_image.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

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
    if (n < 0) throw DiskImageIoError(path_.string() + ": read failed: " + why(), offset + done);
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
    if (n <= 0) throw DiskImageIoError(path_.string() + ": write failed: " + why(), offset + done);
    done += std::size_t(n);
  }
}

void DiskImage::readPieces(std::uint64_t offset, std::span<const std::span<std::byte>> p) const { pieces(true, offset, p); }

void DiskImage::writePieces(std::uint64_t offset, std::span<const std::span<std::byte>> p) { pieces(false, offset, p); }

void DiskImage::pieces(bool read, std::uint64_t offset, std::span<const std::span<std::byte>> p) const {
  std::vector<iovec> iov;
  std::size_t total = 0;
  for (const auto& piece : p) {
    iov.push_back({piece.data(), piece.size()});
    total += piece.size();
  }
  checkRange(offset, total);
  std::size_t first = 0;
  while (first < iov.size()) {
    int n = int(std::min<std::size_t>(iov.size() - first, IOV_MAX));
    ssize_t got = read ? ::preadv(fd_, iov.data() + first, n, off_t(offset)) : ::pwritev(fd_, iov.data() + first, n, off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (read && got == 0) {  // past the end of a file shortened behind our back: blank
        for (std::size_t i = first; i < iov.size(); ++i) std::memset(iov[i].iov_base, 0, iov[i].iov_len);
        return;
      }
      throw DiskImageIoError(path_.string() + (read ? ": read failed: " : ": write failed: ") + why(), offset);
    }
    offset += std::uint64_t(got);
    for (auto left = std::size_t(got); left && first < iov.size();) {
      std::size_t take = std::min(left, iov[first].iov_len);
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + take;
      iov[first].iov_len -= take;
      left -= take;
      if (iov[first].iov_len == 0) ++first;
    }
  }
}

void DiskImage::flush() { ::fdatasync(fd_); }

}  // namespace sim::raid
