// The SMBus host controller at I/O base 0x400: block read, block write and
// byte read. Each transaction holds the lock "VANOSmbEvent" (and, for the
// threads of this process, a mutex) from its first access to its last, so
// transactions of all threads and processes never overlap on the
// controller. Every wait is bounded and fails with the transaction's
// failure result.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "oclib/gio.h"
#include "platform/win/named_lock.h"

namespace aferrox {

inline constexpr std::uint8_t kClockGenSlave = 0xD2;
inline constexpr std::uint8_t kSpdSlaves[4] = {0xA0, 0xA2, 0xA4, 0xA6};
// Polls of a status bit, and reissues of a byte read that lost the in-use
// semaphore, before a transaction gives up.
inline constexpr int kSmbusMaxPolls = 99999;
inline constexpr int kSmbusMaxReissues = 100;
// How long a transaction waits for another process's transaction.
inline constexpr int kSmbusLockWaitMs = 10000;

// The SMBus block maximum, and a block as a device may send it: up to 255
// bytes.
inline constexpr std::uint8_t kSmbusBlockMax = 32;
using SmbusBlock = std::array<std::uint8_t, 256>;

class Smbus {
 public:
  // `lock` gives the machine-wide lock, or null when there is none yet.
  Smbus(GioClient& gio, std::function<platform::win::NamedLock*()> lock) : gio_(gio), lock_(std::move(lock)) {}

  // 1 done, 0 device error. The count is the device's; the block holds it.
  std::uint8_t SmbReadBlock(std::uint8_t slave, std::uint8_t* count, SmbusBlock& data, std::uint8_t command);
  // Always 1: the device's answer is not read.
  std::uint8_t SmbWriteBlock(std::uint8_t slave, std::uint8_t length, const std::uint8_t* data,
                             std::uint8_t command);
  // The byte, or 0xFF on failure (a data byte 0xFF reads the same).
  std::uint8_t SmbReadByte(std::uint8_t slave, std::uint8_t command);

 private:
  class Transaction;
  std::uint8_t Status();
  void Out(std::uint32_t offset, std::uint8_t value);
  std::uint8_t In(std::uint32_t offset);
  bool ClearStatus();  // false when bit 7 never cleared

  GioClient& gio_;
  std::function<platform::win::NamedLock*()> lock_;
  std::mutex mutex_;
};

}  // namespace aferrox
