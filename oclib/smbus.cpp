/*
 * Runs one SMBus transaction at a time through the controller's I/O ports. Each transfer first
 * builds a Transaction, which takes the mutex and then the machine-wide lock; without the lock or
 * an open driver the call ends before it touches the controller. Command and address are set
 * before control, because the write to control starts the transfer. The two reads then poll the
 * status register a bounded number of times, while the block write only waits a fixed time.
 */
#include "oclib/smbus.h"

#include <chrono>

namespace aferrox {

namespace {
constexpr std::uint32_t kBase = 0x400;
constexpr std::uint32_t kStatus = 0, kControl = 2, kCommand = 3, kAddress = 4, kData0 = 5, kBlockData = 7;
constexpr std::uint8_t kByteBusy = 0x80, kInUse = 0x40, kDeviceError = 0x04, kCompleted = 0x02;
constexpr std::uint8_t kStartBlock = 0x54, kStartByteData = 0x48;
constexpr DWORD kBlockWaitMs = 10, kByteWaitMs = 20;
}  // namespace

// Holds the process's mutex and the machine's lock for one transaction.
class Smbus::Transaction {
 public:
  // Member order matters: guard_ is built before lock_, so the mutex is already held when the lock
  // is fetched, and it is let go only after the destructor body has released the lock. When there
  // is no lock, the mutex alone guards the transaction.
  explicit Transaction(Smbus& bus) : guard_(bus.mutex_), lock_(bus.lock_ ? bus.lock_() : nullptr) {
    held_ = !lock_ || lock_->acquire(std::chrono::milliseconds(kSmbusLockWaitMs));
  }
  ~Transaction() {
    if (lock_ && held_) lock_->release();
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  bool held() const { return held_; }

 private:
  std::lock_guard<std::mutex> guard_;
  platform::win::NamedLock* lock_;
  bool held_ = false;
};

std::uint8_t Smbus::In(std::uint32_t offset) { return gio_.ReadPortByte(kBase + offset); }
void Smbus::Out(std::uint32_t offset, std::uint8_t value) { gio_.WritePortByte(kBase + offset, value); }
std::uint8_t Smbus::Status() { return In(kStatus); }

bool Smbus::ClearStatus() {
  for (int poll = 0; poll < kSmbusMaxPolls; ++poll) {
    // Status flags are cleared by writing 1 to them; the busy bit is then read back to see whether
    // the controller is idle.
    Out(kStatus, 0xFF);
    if (!(Status() & kByteBusy)) return true;
  }
  return false;
}

std::uint8_t Smbus::SmbReadBlock(std::uint8_t slave, std::uint8_t* count, SmbusBlock& data, std::uint8_t command) {
  Transaction t(*this);
  // Without the driver every read gives 0: no wait could ever end.
  if (!t.held() || !gio_.deviceOpen()) return 0;
  if (!ClearStatus()) return 0;
  In(kControl);  // resets the block pointer
  gio_.clock().sleepMs(kBlockWaitMs);
  Out(kCommand, command);
  Out(kAddress, static_cast<std::uint8_t>(slave | 1));
  Out(kControl, kStartBlock);
  std::uint8_t status = 0;
  int poll = 0;
  for (; poll < kSmbusMaxPolls; ++poll) {
    status = Status();
    if (status & (kCompleted | kDeviceError)) break;
  }
  if (poll == kSmbusMaxPolls || (status & kDeviceError)) return 0;
  *count = In(kData0);
  // The count is one byte, at most 255, so it cannot run past the 256-byte block.
  for (int i = 0; i < *count; ++i) data[i] = In(kBlockData);
  Out(kStatus, static_cast<std::uint8_t>(Status() | kInUse));
  return 1;
}

std::uint8_t Smbus::SmbWriteBlock(std::uint8_t slave, std::uint8_t length, const std::uint8_t* data,
                                  std::uint8_t command) {
  Transaction t(*this);
  if (!t.held() || !gio_.deviceOpen()) return 1;
  if (!ClearStatus()) return 1;
  In(kControl);
  gio_.clock().sleepMs(kBlockWaitMs);
  Out(kCommand, command);
  Out(kAddress, slave);
  Out(kData0, length);
  for (int i = 0; i < length; ++i) Out(kBlockData, data[i]);
  Out(kControl, kStartBlock);
  gio_.clock().sleepMs(kBlockWaitMs);
  return 1;
}

std::uint8_t Smbus::SmbReadByte(std::uint8_t slave, std::uint8_t command) {
  Transaction t(*this);
  if (!t.held() || !gio_.deviceOpen()) return 0xFF;
  int attempts = 0;  // counts over the whole call, reissues included
  for (int issue = 0; issue < kSmbusMaxReissues; ++issue) {
    Out(kCommand, command);
    Out(kAddress, static_cast<std::uint8_t>(slave | 1));
    Out(kStatus, 0xFF);
    Out(kControl, kStartByteData);
    Status();
    gio_.clock().sleepMs(kByteWaitMs);
    bool lost = false;
    std::uint8_t status = 0;
    while (attempts < kSmbusMaxPolls) {
      status = Status();
      if (!(status & kInUse)) {
        lost = true;
        break;
      }
      ++attempts;
      if (status & (kCompleted | kDeviceError)) break;
    }
    if (lost) continue;
    if ((status & kDeviceError) || attempts >= kSmbusMaxPolls) return 0xFF;
    std::uint8_t value = In(kData0);
    // The in-use bit is tested again after the data is read: if it is gone, the byte may belong to
    // another transfer, so it is dropped and the command reissued.
    if (!(Status() & kInUse)) continue;
    return value;
  }
  return 0xFF;
}

}  // namespace aferrox
