#include "sim/raid/disk_image.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sim::raid {

namespace {
std::string why() { return std::strerror(errno); }

// Whether n bytes are all zero: the first, and each equal to the one before.
bool allZero(const std::byte* p, std::size_t n) { return n == 0 || (p[0] == std::byte{0} && std::memcmp(p, p + 1, n - 1) == 0); }

void pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}
}  // namespace

// The image's own thread for writes handed over with writePiecesLater: one
// write at a time, made by pwritev like any other. A write the thread has
// not begun when it is settled is made by the settling thread itself, so a
// busy machine, where the thread waits for a processor, costs no more than
// writing at once.
class DiskImage::Writer {
 public:
  explicit Writer(const DiskImage& image) : image_(image), thread_([this] { run(); }) {}
  ~Writer() {
    try {
      settle();
    } catch (...) {
      // Nothing is left to report a failure to: the disk is gone.
    }
    state_.store(State::Stop);
    state_.notify_all();
    thread_.join();
  }
  Writer(const Writer&) = delete;
  Writer& operator=(const Writer&) = delete;

  void post(std::uint64_t offset, std::span<const std::span<std::byte>> pieces) {
    offset_ = offset;
    pieces_.assign(pieces.begin(), pieces.end());
    state_.store(State::Posted);
    if (sleepers_.load() != 0) state_.notify_all();
  }
  // Ends the write posted last; its failure, if any, is thrown.
  void settle() {
    State expected = State::Posted;
    if (state_.compare_exchange_strong(expected, State::Running)) {
      make();
    } else if (expected == State::Running) {
      waitWhile(State::Running, kSettleSpin);
    }
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  enum class State { Idle, Posted, Running, Stop };
  // How long a thread spins before it sleeps: a write of a request takes
  // some microseconds, and the next one for this disk follows as soon as the
  // driver has seen the last one end; waking a sleeping thread costs more.
  static constexpr std::chrono::microseconds kSettleSpin{500}, kIdleSpin{100};

  // Waits until the state leaves `from`, spinning for `spin` first.
  State waitWhile(State from, std::chrono::microseconds spin) {
    auto until = std::chrono::steady_clock::now() + spin;
    for (unsigned round = 1;; ++round) {
      State now = state_.load();
      if (now != from) return now;
      if (round % 64 == 0 && std::chrono::steady_clock::now() > until) break;
      pause();
    }
    for (;;) {
      // Counted as a sleeper before the state is read again: whoever
      // changes it after that read sees the count and wakes this thread.
      sleepers_.fetch_add(1);
      if (state_.load() == from) state_.wait(from);
      sleepers_.fetch_sub(1);
      State now = state_.load();
      if (now != from) return now;
    }
  }
  // The write itself, on whichever thread took it from Posted to Running.
  void make() {
    try {
      image_.pieces(false, offset_, pieces_);
    } catch (...) {
      failure_ = std::current_exception();
    }
    state_.store(State::Idle);
    if (sleepers_.load() != 0) state_.notify_all();
  }
  void run() {
    for (;;) {
      State now = waitWhile(State::Idle, kIdleSpin);
      if (now == State::Stop) return;
      State expected = State::Posted;
      if (now == State::Posted && state_.compare_exchange_strong(expected, State::Running))
        make();
      else
        waitWhile(State::Running, kSettleSpin);  // the settling thread makes it
    }
  }

  const DiskImage& image_;
  // Written by the poster before Posted and read by the thread that takes
  // the write; the failure is written before Idle and read after it: the
  // state's stores and loads order them.
  std::uint64_t offset_ = 0;
  std::vector<std::span<std::byte>> pieces_;
  std::exception_ptr failure_;
  std::atomic<State> state_{State::Idle};
  // Threads sleeping on the state: whoever changes it wakes them.
  std::atomic<unsigned> sleepers_{0};
  std::thread thread_;
};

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
  if (!path.empty()) {
    std::ifstream marks(marksPath());
    std::string line;
    while (marks && std::getline(marks, line)) {
      if (line.empty()) continue;
      std::size_t used = 0;
      std::uint64_t lba = 0;
      try {
        lba = std::stoull(line, &used);
      } catch (const std::exception&) {
        used = 0;
      }
      if (used != line.size() || lba >= sectors) {
        ::close(fd_);
        throw DiskImageError(marksPath().string() + ": \"" + line + "\" is no sector of the disk");
      }
      unreadable_.insert(lba);
    }
  }
}

std::filesystem::path DiskImage::marksPath() const {
  if (path_.empty()) return {};
  std::filesystem::path p = path_;
  p += ".unc";
  return p;
}

void DiskImage::markUnreadable(std::uint64_t first, std::uint64_t count) {
  checkRange(first * kSectorBytes, std::size_t(count * kSectorBytes));
  for (std::uint64_t s = first; s < first + count; ++s) unreadable_.insert(s);
  saveMarks();
}

void DiskImage::clearUnreadable(std::uint64_t first, std::uint64_t count) {
  auto from = unreadable_.lower_bound(first), to = unreadable_.lower_bound(first + count);
  if (from == to) return;
  unreadable_.erase(from, to);
  saveMarks();
}

std::optional<std::uint64_t> DiskImage::firstUnreadable(std::uint64_t first, std::uint64_t count) const {
  auto it = unreadable_.lower_bound(first);
  if (it == unreadable_.end() || *it >= first + count) return std::nullopt;
  return *it;
}

void DiskImage::saveMarks() const {
  if (path_.empty()) return;
  const std::filesystem::path file = marksPath();
  std::error_code ec;
  if (unreadable_.empty()) {
    std::filesystem::remove(file, ec);
    if (ec) throw DiskImageIoError(file.string() + ": cannot be removed: " + ec.message(), 0);
    return;
  }
  std::filesystem::path temp = file;
  temp += ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    for (std::uint64_t s : unreadable_) out << s << '\n';
    out.flush();
    if (!out) throw DiskImageIoError(temp.string() + ": cannot be written", 0);
  }
  std::filesystem::rename(temp, file, ec);
  if (ec) throw DiskImageIoError(file.string() + ": cannot be renamed into place: " + ec.message(), 0);
}

DiskImage::~DiskImage() {
  writer_.reset();  // a write in flight ends first (its failure has no one to reach)
  if (fd_ >= 0) ::close(fd_);
}

void DiskImage::settle() const {
  if (writer_) writer_->settle();
}

void DiskImage::writePiecesLater(std::uint64_t offset, std::span<const std::span<std::byte>> p) {
  settle();
  std::size_t total = 0;
  for (const auto& piece : p) total += piece.size();
  checkRange(offset, total);
  if (!writer_) writer_ = std::make_unique<Writer>(*this);
  writer_->post(offset, p);
}

void DiskImage::checkRange(std::uint64_t offset, std::size_t bytes) const {
  if (offset > sectors_ * kSectorBytes || bytes > sectors_ * kSectorBytes - offset)
    throw std::out_of_range(path_.string() + ": an access past the end of the disk");
}

void DiskImage::read(std::uint64_t offset, std::span<std::byte> out) const {
  settle();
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
  settle();
  std::span<std::byte> one(const_cast<std::byte*>(in.data()), in.size());  // only read from
  pieces(false, offset, std::span<const std::span<std::byte>>(&one, 1));
}

void DiskImage::readPieces(std::uint64_t offset, std::span<const std::span<std::byte>> p) const {
  settle();
  pieces(true, offset, p);
}

void DiskImage::writePieces(std::uint64_t offset, std::span<const std::span<std::byte>> p) {
  settle();
  pieces(false, offset, p);
}

void DiskImage::pieces(bool read, std::uint64_t offset, std::span<const std::span<std::byte>> p) const {
  std::vector<iovec> iov;
  std::size_t total = 0;
  for (const auto& piece : p) {
    iov.push_back({piece.data(), piece.size()});
    total += piece.size();
  }
  checkRange(offset, total);
  if (read) {
    transfer(true, offset, iov);
    return;
  }
  // A write goes out in units of the file system's blocks, by their place in
  // the file (the first and the last may be partial): a unit of zeros is
  // punched out of the file, so that it is a hole and takes no space (a hole
  // reads as zeros), the others are written. Runs of units of one kind go in
  // one call each. A disk's blocks of zeros (a rebuild or a clear of sectors
  // never written) thus cost the host nothing.
  std::vector<iovec> run, unit;
  std::uint64_t runAt = offset;
  bool runZero = false;
  auto flush = [&](std::uint64_t end) {
    // Without holes on the file system a run of zeros is written as it is.
    if (end > runAt && !(runZero && punchHole(runAt, end - runAt))) transfer(false, runAt, run);
    run.clear();
    runAt = end;
  };
  std::uint64_t at = offset;
  std::size_t piece = 0, within = 0;
  while (at < offset + total) {
    const std::uint64_t unitEnd = std::min<std::uint64_t>((at / kUnitBytes + 1) * kUnitBytes, offset + total);
    // The unit's slices of the pieces, and whether all their bytes are zero.
    unit.clear();
    bool zero = punches_;
    for (std::uint64_t left = unitEnd - at; left > 0;) {
      while (iov[piece].iov_len == within) {
        ++piece;
        within = 0;
      }
      auto n = std::size_t(std::min<std::uint64_t>(left, iov[piece].iov_len - within));
      auto* bytes = static_cast<std::byte*>(iov[piece].iov_base) + within;
      zero = zero && allZero(bytes, n);
      unit.push_back({bytes, n});
      within += n;
      left -= n;
    }
    if (zero != runZero) flush(at);
    runZero = zero;
    for (const iovec& slice : unit) {
      if (!run.empty() && static_cast<std::byte*>(run.back().iov_base) + run.back().iov_len == slice.iov_base)
        run.back().iov_len += slice.iov_len;
      else
        run.push_back(slice);
    }
    at = unitEnd;
  }
  flush(offset + total);
}

bool DiskImage::punchHole(std::uint64_t offset, std::uint64_t bytes) const {
  if (!punches_) return false;
  for (;;) {
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, off_t(offset), off_t(bytes)) == 0) return true;
    if (errno == EINTR) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS) {
      punches_ = false;
      return false;
    }
    throw DiskImageIoError(path_.string() + ": write failed: " + why(), offset);
  }
}

void DiskImage::transfer(bool read, std::uint64_t offset, std::vector<iovec> iov) const {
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

void DiskImage::flush() {
  settle();
  ::fdatasync(fd_);
}

}  // namespace sim::raid
