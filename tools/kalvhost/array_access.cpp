/*
 * Turns the driver's answers about one target into an ArrayView, and moves sectors between that
 * array and a file in double-buffered batches. A probe fills the view by a chain of commands, and
 * the state words, the listing and the copies then work from the view alone. Both copies share one
 * scheme: Batch owns two buffers and the current requests, the calling thread runs the port over
 * one buffer, and Overlap's thread does the file work on the other. The buffers swap after each
 * batch, so the waits in Overlap are what keep the two threads off the same memory. A read reaches
 * its final name through Output's commit, and leaving early by an exception removes the temporary
 * file.
 */
#include "tools/kalvhost/array_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "tools/kalvhost/interrupt.h"
#include "tools/kalvhost/temporary_files.h"

namespace raidhost {

namespace {

using platform::scsiport::RequestBlock;

constexpr std::uint32_t kSector = 512;
// READ(10) and WRITE(10) count sectors in 16 bits.
constexpr std::uint32_t kMostSectorsPerCommand = 0xFFFF;
// Requests submitted together: the driver takes them into its slots at once
// and keeps every member disk busy, and the port is run once per batch.
constexpr unsigned kRequestsTogether = 16;
constexpr UCHAR kMemberPage = 0xC0;
constexpr ULONG kMemberPageBytes = 240;

// The mask drops the two top bits, the frozen-queue and autosense-valid flags, which may be set
// beside the status code itself.
bool good(const Reply& r) { return (r.srbStatus & 0x3F) == SRB_STATUS_SUCCESS; }

// Sense bytes count only with a check condition and the autosense flag set. The key is the low
// four bits of byte 2, and the size test of 14 makes byte 13 readable.
bool notReadySense(const Reply& r) {
  return r.scsiStatus == SCSISTAT_CHECK_CONDITION && (r.srbStatus & SRB_STATUS_AUTOSENSE_VALID) && r.sense.size() >= 14 &&
         (r.sense[2] & 0x0F) == 2 && r.sense[12] == 0x04 && r.sense[13] == 0x03;
}

std::string text(const std::vector<UCHAR>& data, std::size_t at, std::size_t n) {
  std::string t;
  for (std::size_t i = at; i < at + n && i < data.size(); ++i) t += char(data[i]);
  return t;
}

// The caller must know that four bytes lie at `at`; there is no bounds check here. Bytes 00 01 00
// 00 give 65536.
std::uint32_t be32(const std::vector<UCHAR>& d, std::size_t at) {
  return std::uint32_t(d[at]) << 24 | std::uint32_t(d[at + 1]) << 16 | std::uint32_t(d[at + 2]) << 8 | d[at + 3];
}

// The layout from the product name: the data members' digit, then the
// name of the mode.
std::string layoutOf(const std::string& product, unsigned width) {
  // The order decides for a name holding several of these words: Mirror is tested first, and the
  // width then tells a mirrored stripe from a plain mirror.
  if (product.find("Mirror") != std::string::npos) return width > 1 ? "mirrored stripe" : "mirror";
  if (product.find("Stripe") != std::string::npos) return "stripe";
  if (product.find("Span") != std::string::npos) return "span";
  if (product.find("RAID3") != std::string::npos) return "parity";
  if (product.find("RAID5") != std::string::npos) return "rotating parity";
  return "unknown (\"" + product + "\")";
}

// State bytes of the member page, shared by memberState, memberWord and arrayState so that the
// listing and the one-word states agree.
constexpr UCHAR kGoodDisk = 0x07;
constexpr UCHAR kRebuildingDisk = 0x27;

std::string memberState(const ArrayMember& m) {
  if (!m.found) return "missing";
  switch (m.state) {
    case kGoodDisk: return "good";
    case kRebuildingDisk: return "being rebuilt";
    default: {
      char t[32];
      std::snprintf(t, sizeof t, "state 0x%02X", m.state);
      return t;
    }
  }
}

// Sector and count go in big-endian: lba 0x00012345 becomes 00 01 23 45 in bytes 2 to 5. A count
// above 0xFFFF would lose its high bits, which Batch prevents by its cap. sectorsOf reads bytes 7
// and 8 back.
void rw10(RequestBlock& r, UCHAR op, std::uint32_t lba, std::uint32_t count) {
  const UCHAR cdb[10] = {op, 0, UCHAR(lba >> 24), UCHAR(lba >> 16), UCHAR(lba >> 8), UCHAR(lba), 0, UCHAR(count >> 8),
                         UCHAR(count), 0};
  std::copy(std::begin(cdb), std::end(cdb), r.srb.Cdb);
  r.srb.CdbLength = sizeof cdb;
}

std::string where(const ArrayView& a) { return "array " + std::to_string(a.adapter) + "." + std::to_string(a.target); }

void checkRange(const ArrayView& a, std::uint64_t lba, std::uint64_t count) {
  if (count == 0) throw HostError("no sectors to move");
  // Written as a subtraction so that a huge count cannot wrap round the sum. With a capacity of
  // 1000, sector 990 and count 10 pass, since 10 is not more than 1000 - 990, while count 11 is
  // refused. A capacity of 0 refuses every range.
  if (lba >= a.capacity || count > a.capacity - lba)
    throw HostError("sectors " + std::to_string(lba) + " to " + std::to_string(lba + count - 1) + " lie past the end of " +
                    where(a) + " (" + std::to_string(a.capacity) + " sectors, the last is " +
                    std::to_string(a.capacity - 1) + ")");
}

void checkReply(const ArrayView& a, const RequestBlock& r, const char* what, std::uint64_t lba) {
  // The request's result is put in the form of a Reply so that good and statusText serve batched
  // requests as well as single commands.
  Reply reply{r.srb.SrbStatus, r.srb.ScsiStatus, {}, r.sense};
  if (!good(reply))
    throw CommandFailed(std::string(what) + " of " + where(a) + " at sector " + std::to_string(lba) +
                    " failed: " + statusText(reply));
}

std::string systemError() { return std::strerror(errno); }

// What a path is, when it is not a regular file.
std::string kindOf(const struct stat& st) {
  switch (st.st_mode & S_IFMT) {
    case S_IFDIR: return "a folder";
    case S_IFIFO: return "a FIFO (named pipe)";
    case S_IFCHR: return "a character device";
    case S_IFBLK: return "a block device";
    case S_IFSOCK: return "a socket";
    default: return "not a regular file";
  }
}

// A file descriptor closed with its owner.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Gives up ownership without closing, so that commit can close the descriptor itself and see the
  // result; the destructor then finds -1 and does not close it twice.
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// The copy's requests over two buffers the driver moves the sectors into or
// out of, one batch of requests each; nothing is zero-filled or copied
// between a buffer and a request. While the driver moves one buffer's batch,
// the file side of the copy works on the other (Overlap).
struct Batch {
  std::uint32_t sectorsPerRequest = 0;
  std::unique_ptr<UCHAR[]> buffers[2];
  std::vector<std::unique_ptr<RequestBlock>> requests;

  Batch(HostSession& s, const ArrayView& a) {
    ULONG most = s.maximumTransfer(a.adapter) / kSector;
    if (most == 0) throw HostError("the driver takes no transfer of a whole sector on adapter " + std::to_string(a.adapter));
    // The adapter's limit in whole sectors, capped by the command's 16-bit count. A limit of 65536
    // bytes gives 128 sectors a request, so 2048 sectors or 1 MiB for each buffer.
    sectorsPerRequest = std::uint32_t(std::min<ULONG>(most, kMostSectorsPerCommand));
    for (auto& b : buffers) b.reset(new UCHAR[std::size_t(sectors()) * kSector]);
  }
  std::uint64_t sectors() const { return std::uint64_t(sectorsPerRequest) * kRequestsTogether; }
  UCHAR* buffer(unsigned which) { return buffers[which].get(); }
  // Sets up the requests for `count` sectors from `lba` on (at most a
  // batch's worth) over the buffer; returns the requests made.
  std::vector<RequestBlock*> prepare(const ArrayView& a, UCHAR op, std::uint64_t lba, std::uint64_t count,
                                     unsigned which) {
    // Ends the requests of the batch before, so the pointers returned earlier are dead from here
    // on. Only the requests go: the other buffer may still be in use by the Overlap job.
    requests.clear();
    std::vector<RequestBlock*> out;
    UCHAR* at = buffer(which);
    // Splits the range into consecutive requests over consecutive parts of the buffer. At 128
    // sectors a request, 300 sectors become 128, 128 and 44.
    for (unsigned k = 0; k < kRequestsTogether && count > 0; ++k) {
      auto n = std::uint32_t(std::min<std::uint64_t>(sectorsPerRequest, count));
      std::span<UCHAR> bytes(at, std::size_t(n) * kSector);
      auto r = RequestBlock::onBuffer(a.target, 0, {}, bytes, op == 0x28 ? SRB_FLAGS_DATA_IN : SRB_FLAGS_DATA_OUT);
      // The sector fits 32 bits because checkRange has held the range below a capacity that is
      // itself 32 bits wide.
      rw10(*r, op, std::uint32_t(lba), n);
      requests.push_back(std::move(r));
      out.push_back(requests.back().get());
      at += bytes.size();
      lba += n;
      count -= n;
    }
    return out;
  }
};

// One job at a time on a thread of its own: reading a write's next batch
// from its file, or writing a read's last batch to its file, while the
// driver moves the current one. A job's failure comes back from wait().
class Overlap {
 public:
  Overlap() : thread_([this] { loop(); }) {}
  // A job already started is still run to its end before the join, so whatever it refers to must
  // outlive this object. A failure that no wait() has collected is dropped here, as when the copy
  // is already leaving by another exception.
  ~Overlap() {
    {
      std::lock_guard<std::mutex> hold(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Overlap(const Overlap&) = delete;
  Overlap& operator=(const Overlap&) = delete;

  void start(std::function<void()> job) {
    // Waits for the job before, and throws its failure, in which case the new job is not taken.
    wait();
    {
      std::lock_guard<std::mutex> hold(m_);
      job_ = std::move(job);
      busy_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> hold(m_);
    cv_.wait(hold, [this] { return !busy_; });
    // The exchange clears the failure as it is thrown, so it is reported once and the object can
    // take another job.
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> hold(m_);
    for (;;) {
      cv_.wait(hold, [this] { return stop_ || busy_; });
      // Tests busy_ and not stop_, so a job handed over just before the stop is still done.
      if (!busy_) return;  // stopped with no job left
      std::function<void()> job = std::move(job_);
      // The job runs without the lock; holding it would block start() and wait() in the mutex for
      // as long as the file work lasts.
      hold.unlock();
      std::exception_ptr failure;
      try {
        job();
      } catch (...) {
        // An exception leaving a thread's function would end the process, so it is kept for the
        // thread that calls wait().
        failure = std::current_exception();
      }
      hold.lock();
      // Stored under the same lock and before busy_ falls, so a waiter that sees the job done also
      // sees how it ended.
      failure_ = failure;
      busy_ = false;
      cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  std::function<void()> job_;
  bool busy_ = false, stop_ = false;
  std::exception_ptr failure_;
  // Declared last so that the mutex, the condition and the flags exist before loop() starts to use
  // them.
  std::thread thread_;
};

std::uint32_t sectorsOf(const RequestBlock& r) { return std::uint32_t(r.srb.Cdb[7]) << 8 | r.srb.Cdb[8]; }

// Where a read's sectors go: a new file beside the target, renamed over it
// once complete (listed as the machine's temporary file meanwhile); a FIFO
// or device is written in place.
class Output {
 public:
  Output(const std::filesystem::path& file, const std::filesystem::path& machineDir)
      : shown_(file), machineDir_(machineDir) {
    struct stat st {};
    std::filesystem::path target = file;
    if (::stat(file.c_str(), &st) == 0) {
      std::error_code ec;
      target = std::filesystem::canonical(file, ec);  // a link is followed: its target is replaced
      if (ec) target = file;
      if (S_ISDIR(st.st_mode)) throw HostError(file.string() + " is a folder: name a file to read into");
      if (!S_ISREG(st.st_mode)) {
        // Neither created nor truncated, as the path exists. Opening a FIFO for writing waits here
        // until something reads it.
        fd_.reset(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
        if (fd_.get() < 0) throw HostError(file.string() + ": cannot be written: " + systemError());
        inPlace_ = true;
        return;
      }
      // An existing file's permissions are carried over to the file that replaces it.
      mode_ = st.st_mode & 07777;
    } else {
      mode_t mask = ::umask(0);
      ::umask(mask);
      // mkostemp makes its file for the owner alone, so the mode an ordinary new file would get is
      // worked out here and set by commit: with a mask of 022 it is 0644.
      mode_ = 0666 & ~mask;
    }
    final_ = target;
    // The temporary file lies in the target's own folder, since rename works only within one file
    // system and replaces the target in one step.
    std::string pattern = (target.parent_path() / ("." + target.filename().string() + ".kalvhost-XXXXXX")).string();
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) throw HostError(file.string() + ": cannot be written");
    fd_.reset(fd);
    temporary_ = name.data();
    listTemporaryFile(machineDir_, temporary_);
  }
  ~Output() {
    // An empty name means there is nothing to remove: the output is written in place, or commit
    // has finished. Otherwise the copy failed and its partial file goes.
    if (temporary_.empty()) return;
    ::unlink(temporary_.c_str());
    unlistTemporaryFile(machineDir_, temporary_);
  }
  // Goes on after short writes until all n bytes are out. A regular file is written at its offset,
  // but in place the offset is ignored, so the calls must come in the order of the data; Overlap's
  // one job at a time gives that.
  void write(const UCHAR* bytes, std::size_t n, std::uint64_t offset) {
    for (std::size_t done = 0; done < n;) {
      ssize_t got = inPlace_ ? ::write(fd_.get(), bytes + done, n - done)
                             : ::pwrite(fd_.get(), bytes + done, n - done, off_t(offset + done));
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw CommandFailed(shown_.string() + ": writing it failed: " + systemError());
      done += std::size_t(got);
    }
  }
  // Puts the complete file in place.
  void commit() {
    if (inPlace_) {
      // close can report a write error that came late, so its result counts as part of the copy.
      if (::close(fd_.release()) != 0) throw CommandFailed(shown_.string() + ": writing it failed: " + systemError());
      return;
    }
    // The mode is set while the descriptor is still open, and the file is closed before it gets
    // its final name.
    if (::fchmod(fd_.get(), mode_) != 0 || ::close(fd_.release()) != 0)
      throw CommandFailed(shown_.string() + ": writing it failed: " + systemError());
    if (::rename(temporary_.c_str(), final_.c_str()) != 0)
      throw CommandFailed(shown_.string() + ": cannot be replaced: " + systemError());
    unlistTemporaryFile(machineDir_, temporary_);
    // Tells the destructor that the file now belongs to its final name. If the rename throws, the
    // name is still set and the temporary file is removed.
    temporary_.clear();
  }

 private:
  std::filesystem::path shown_, machineDir_, final_, temporary_;
  Fd fd_;
  bool inPlace_ = false;
  mode_t mode_ = 0644;
};

}  // namespace

std::string memberWord(const ArrayMember& m) {
  if (!m.found) return "missing";
  return m.state == kGoodDisk ? "good" : m.state == kRebuildingDisk ? "rebuilding" : "other";
}

std::string sizeText(std::uint64_t sectors) {
  char t[48];
  // 2048 sectors give 1.0 MiB and 16777216 give 8.0 GiB; the unit changes at 1024 MiB.
  double mib = double(sectors) * kSector / (1024.0 * 1024.0);
  if (mib >= 1024) std::snprintf(t, sizeof t, "%.1f GiB", mib / 1024);
  else std::snprintf(t, sizeof t, "%.1f MiB", mib);
  return t;
}

// The tests run from the least usable state to the most, and the first that holds names the array.
// An offline view has its other fields at their defaults, so it must be recognised before they are
// looked at.
std::string arrayState(const std::optional<ArrayView>& a) {
  if (!a) return "absent";
  if (a->offline) return "offline";
  if (!a->ready) return "not-ready";
  if (!a->readFailure.empty()) return "no-io";
  bool missing = false, rebuilding = false;
  for (const ArrayMember& m : a->members) {
    missing = missing || !m.found;
    rebuilding = rebuilding || (m.found && m.state == kRebuildingDisk);
  }
  // A missing member outweighs a rebuild: an array with both is degraded.
  return missing ? "degraded" : rebuilding ? "rebuilding" : "ready";
}

std::optional<ArrayView> findArray(HostSession& s, unsigned adapter, UCHAR target) {
  Reply inquiry = s.inquiry(adapter, target);
  // Comes before the general test for success, which would otherwise report an offline array as no
  // array at all.
  if (notReadySense(inquiry)) {
    ArrayView a;
    a.adapter = adapter;
    a.target = target;
    a.offline = true;
    a.offlineStatus = statusText(inquiry);
    return a;
  }
  // 36 bytes are the standard INQUIRY data; the product name read next fills bytes 16 to 31 of it.
  if (!good(inquiry) || inquiry.data.size() < 36) return std::nullopt;
  std::string product = text(inquiry.data, 16, 16);
  if (product.find("Pseudo") != std::string::npos) return std::nullopt;
  ArrayView a;
  a.adapter = adapter;
  a.target = target;
  // The name's leading digit is the width: a name starting with 4 gives 4, and one without a digit
  // gives 0.
  a.width = unsigned(product[0] >= '0' && product[0] <= '9' ? product[0] - '0' : 0);
  a.layout = layoutOf(product, a.width);
  Reply capacity = s.transfer(adapter, target, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 8);
  // READ CAPACITY answers with the number of the last sector, hence the added one: 1999 means 2000
  // sectors. When it fails the capacity stays 0, and checkRange then refuses any copy.
  if (good(capacity) && capacity.data.size() >= 8) a.capacity = be32(capacity.data, 0) + 1;
  Reply page = s.transfer(adapter, target, {0x12, 1, kMemberPage, 0, UCHAR(kMemberPageBytes), 0}, kMemberPageBytes);
  if (good(page) && page.data.size() >= 6) {
    // The page's own count is held to 8 entries. They start at byte 6 and take 28 bytes each, so
    // the eighth ends at byte 230, within the 240 asked for.
    unsigned count = std::min<unsigned>(page.data[4], 8);
    for (unsigned m = 0; m < count; ++m) {
      std::size_t e = 6 + m * 28;
      // A reply shorter than its count promises yields only the entries that are whole.
      if (e + 28 > page.data.size()) break;
      ArrayMember member;
      member.state = page.data[e];
      // A state byte of zero means that the driver has no disk for this place; the entry is still
      // kept, so the member numbers in the listing match the page.
      member.found = member.state != 0;
      member.channel = page.data[e + 1];
      member.device = page.data[e + 2];
      member.usable = be32(page.data, e + 4);
      a.members.push_back(member);
    }
  }
  Reply unit = s.testUnitReady(adapter, target);
  a.ready = good(unit);
  a.unitStatus = statusText(unit);
  // Without a known capacity no sector is tried, and readFailure stays empty.
  if (a.ready && a.capacity > 0) {
    // An array can answer and still be unable to move data (a layout the
    // driver does not serve): its first sector tells.
    Reply first = s.transfer(adapter, target, {0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, kSector);
    if (!good(first)) a.readFailure = statusText(first);
  }
  return a;
}

std::vector<std::string> describeArray(const ArrayView& a) {
  std::vector<std::string> lines;
  if (a.offline) {
    lines.push_back("  " + where(a) + ": offline (INQUIRY: " + a.offlineStatus +
                    "): the driver holds its definition but does not serve it");
    return lines;
  }
  std::string state = arrayState(a);
  // Offline has returned above and the view exists, so the last case stands for ready alone.
  std::string shown = state == "not-ready"  ? "not ready (TEST UNIT READY: " + a.unitStatus + ")"
                      : state == "no-io"    ? "cannot serve I/O (READ of sector 0: " + a.readFailure + ")"
                      : state == "degraded" ? "ready, degraded"
                      : state == "rebuilding" ? "ready, rebuilding"
                                              : "ready";
  lines.push_back("  " + where(a) + ": " + a.layout + " of " + std::to_string(a.members.size()) + " disks, " +
                  std::to_string(a.capacity) + " sectors (" + sizeText(a.capacity) + "), " + shown);
  for (std::size_t m = 0; m < a.members.size(); ++m) {
    const ArrayMember& member = a.members[m];
    std::string line = "    member " + std::to_string(m) + ": ";
    if (member.found)
      line += "channel " + std::to_string(member.channel) + " device " + std::to_string(member.device) + ", " +
              std::to_string(member.usable) + " usable sectors, ";
    lines.push_back(line + memberState(member));
  }
  return lines;
}

// Stops for an absent or an offline array. Not-ready and a failed first read are left in the view
// and do not stop it here.
ArrayView arrayForCopy(HostSession& s, unsigned adapter, UCHAR target) {
  std::string at = std::to_string(adapter) + "." + std::to_string(target);
  std::optional<ArrayView> a = findArray(s, adapter, target);
  if (!a) throw HostError("there is no array at " + at);
  if (a->offline) throw CommandFailed("array " + at + " is offline (INQUIRY: " + a->offlineStatus + ")");
  return *a;
}

std::uint64_t readSectors(HostSession& s, const ArrayView& a, std::uint64_t lba, std::uint64_t count,
                          const std::filesystem::path& file, const ProgressHook& progress) {
  // Checked before Output is made, so a bad range creates no temporary file.
  checkRange(a, lba, count);
  Output out(file, s.machineDir());
  Batch batch(s, a);
  Overlap writer;  // after the buffers and the output: it ends first
  unsigned which = 0;
  for (std::uint64_t done = 0; done < count;) {
    checkStop();
    std::vector<RequestBlock*> requests = batch.prepare(a, 0x28, lba + done, count - done, which);
    s.runTogether(a.adapter, requests);
    std::uint64_t sectors = 0;
    for (RequestBlock* r : requests) {
      // Adding the sectors of the requests before it makes the message name the failing request's
      // own first sector.
      checkReply(a, *r, "READ", lba + done + sectors);
      sectors += sectorsOf(*r);
    }
    // The batch's sectors lie in order in its buffer: one write for all,
    // made while the next batch is read.
    UCHAR* bytes = batch.buffer(which);
    // The buffer, size and offset are captured by value because the loop changes them while the
    // job runs. start() first waits for the write before it: starting batch 1's write from buffer
    // 1 ends batch 0's from buffer 0, which is then free for batch 2.
    writer.start([&out, bytes, sectors, done] { out.write(bytes, std::size_t(sectors) * kSector, done * kSector); });
    done += sectors;
    which ^= 1;
    // Counts what has come from the array; this batch's write to the file may still be under way.
    if (progress) progress(done * kSector);
  }
  // Without this wait the last batch could still be unwritten at the commit, and its failure would
  // go unseen.
  writer.wait();
  out.commit();
  return count;
}

std::uint64_t fileBytes(const std::filesystem::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? std::uint64_t(st.st_size) : 0;
}

std::uint64_t writeSectors(HostSession& s, const ArrayView& a, std::uint64_t lba, const std::filesystem::path& file,
                           const ProgressHook& progress) {
  // What the file is, before it is opened: opening a FIFO would wait for a writer.
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) {
    if (errno == ENOENT) throw HostError(file.string() + ": no such file");
    throw HostError(file.string() + ": cannot be read: " + systemError());
  }
  if (!S_ISREG(st.st_mode))
    throw HostError(file.string() + " is " + kindOf(st) +
                    ", not a regular file: write copies a file whose size says how many sectors it fills");
  // O_NONBLOCK keeps the open from waiting should the path have become a FIFO since the stat. The
  // fstat then judges the file really opened, and its size is the one used.
  Fd in(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (in.get() < 0 || ::fstat(in.get(), &st) != 0) throw HostError(file.string() + ": cannot be read: " + systemError());
  if (!S_ISREG(st.st_mode)) throw HostError(file.string() + " is " + kindOf(st) + ", not a regular file");
  auto bytes = std::uint64_t(st.st_size);
  // Rounds up to whole sectors: a file of 1000 bytes fills 2, the second with 24 bytes of zeros at
  // its end.
  std::uint64_t count = (bytes + kSector - 1) / kSector;
  if (count == 0) throw HostError(file.string() + " is empty: no sectors to write");
  checkRange(a, lba, count);
  Batch batch(s, a);
  // The file's bytes go straight into a batch's buffer, one read for the
  // batch, made while the driver moves the batch before; only the last
  // sector's tail past the end of the file is zeroed.
  auto fill = [&batch, &in, &file, bytes](unsigned which, std::uint64_t at, std::uint64_t sectors) {
    UCHAR* into = batch.buffer(which);
    std::size_t want = std::size_t(sectors) * kSector, got = 0;
    // Short reads are continued until the batch is full or the size taken at the start is reached.
    // Bytes added to the file later are not copied.
    while (got < want && at + got < bytes) {
      ssize_t n = ::pread(in.get(), into + got, std::size_t(std::min<std::uint64_t>(want - got, bytes - at - got)),
                          off_t(at + got));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw HostError(file.string() + ": reading it failed: " + systemError());
      if (n == 0) throw HostError(file.string() + ": it became shorter while it was being written");
      got += std::size_t(n);
    }
    // The buffers start uninitialised and are used again, so without this the padding would carry
    // stray bytes to the disk. For a batch that the file fills, the length is zero.
    std::memset(into + got, 0, want - got);
  };
  Overlap reader;  // after the buffers: it ends first
  unsigned which = 0;
  // The first batch has none before it to overlap with, so it is read on this thread.
  fill(which, 0, std::min(batch.sectors(), count));
  for (std::uint64_t done = 0; done < count;) {
    checkStop();
    std::uint64_t sectors = std::min(batch.sectors(), count - done);
    std::vector<RequestBlock*> requests = batch.prepare(a, 0x2A, lba + done, sectors, which);
    std::uint64_t next = done + sectors;
    // The next batch is read into the other buffer while the port runs this one; the last batch
    // has none to follow it.
    if (next < count) {
      std::uint64_t more = std::min(batch.sectors(), count - next);
      reader.start([&fill, which, next, more] { fill(which ^ 1, next * kSector, more); });
    }
    s.runTogether(a.adapter, requests);
    for (RequestBlock* r : requests) checkReply(a, *r, "WRITE", lba + done);
    // The next batch must be whole before the buffers swap, and a failed file read is thrown here,
    // before any of its sectors are sent. Batches already written stay on the array.
    reader.wait();
    done = next;
    which ^= 1;
    // Held to the file's size, since the last sector may be padded: 1000 bytes report 1000, not
    // 1024.
    if (progress) progress(std::min(done * kSector, bytes));
  }
  return count;
}

}  // namespace raidhost
