// The adapter extension: 1,528 bytes per controller that the management
// program receives whole, so a byte format. Discovery writes the resources,
// initialisation the eight device records and presence bytes.
#pragma once

#include <array>
#include <cstddef>

#include "platform/scsiport/miniport.h"
#include "raiddriver/controller/controller_access.h"

namespace kalvport {

class ADAPTER_EXTENSION {
 public:
  static constexpr std::size_t kBytes = 1528;
  static constexpr std::size_t kIoBase0 = 0;
  static constexpr std::size_t kIoBase1 = 4;
  static constexpr std::size_t kIoBase2 = 8;
  static constexpr std::size_t kMemoryWindow = 12;  // the physical base, then the window's linear address
  static constexpr std::size_t kBar4 = 16;
  static constexpr std::size_t kInterruptLine = 36;
  static constexpr std::size_t kSlotNumber = 40;
  static constexpr std::size_t kRomBase = 44;
  static constexpr std::size_t kChannelCount = 72;
  static constexpr std::size_t kDeviceRecords = 76;
  static constexpr std::size_t kDeviceRecordBytes = 178;
  static constexpr std::size_t kDeviceSlots = 8;
  static constexpr std::size_t kPresence = 1500;
  static_assert(kDeviceRecords + kDeviceSlots * kDeviceRecordBytes == kPresence);
  static_assert(kPresence + kDeviceSlots <= kBytes);

  ULONG get32(std::size_t offset) const;
  USHORT get16(std::size_t offset) const;
  void put32(std::size_t offset, ULONG value);
  void put16(std::size_t offset, USHORT value);
  void clear() { bytes_.fill(0); }
  const std::array<UCHAR, kBytes>& bytes() const { return bytes_; }

  // The device record of slot (channel mod 4) x 2 + device, shaped like the
  // start of IDENTIFY DEVICE data, and its presence byte.
  void putDeviceRecord(unsigned slot, const DEV_INFO& device);
  void setPresent(unsigned slot, bool present) { bytes_.at(kPresence + slot) = present ? 1 : 0; }
  bool present(unsigned slot) const { return bytes_.at(kPresence + slot) != 0; }

 private:
  std::array<UCHAR, kBytes> bytes_{};
};

}  // namespace kalvport
