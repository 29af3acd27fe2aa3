/*
 * Keeps the extension as little-endian bytes: the 32-bit accessors split into two 16-bit ones, low
 * half first, and those go through at(), so an offset past the end throws instead of touching
 * other memory. Device records are laid over the same array at fixed steps.
 */
#include "raiddriver/engine/base/adapter_extension.h"

#include <algorithm>
#include <cstring>

namespace kalvport {

ULONG ADAPTER_EXTENSION::get32(std::size_t offset) const {
  return ULONG(get16(offset)) | ULONG(get16(offset + 2)) << 16;
}

USHORT ADAPTER_EXTENSION::get16(std::size_t offset) const {
  return USHORT(bytes_.at(offset) | bytes_.at(offset + 1) << 8);
}

void ADAPTER_EXTENSION::put32(std::size_t offset, ULONG value) {
  put16(offset, USHORT(value));
  put16(offset + 2, USHORT(value >> 16));
}

void ADAPTER_EXTENSION::put16(std::size_t offset, USHORT value) {
  bytes_.at(offset) = UCHAR(value);
  bytes_.at(offset + 1) = UCHAR(value >> 8);
}

void ADAPTER_EXTENSION::putDeviceRecord(unsigned slot, const DEV_INFO& d) {
  // Slots wrap at eight: slot 9 gives 9 % 8 = 1, so its record starts at 76 + 178 = 254.
  std::size_t base = kDeviceRecords + std::size_t(slot % kDeviceSlots) * kDeviceRecordBytes;
  auto text = [&](std::size_t at, const char* from, std::size_t n) {
    std::memcpy(bytes_.data() + base + at, from, n);
  };
  put16(base + 2, d.Cylinders);
  put16(base + 6, d.Heads);
  put16(base + 12, d.SectorsPerTrack);
  text(20, d.Serial, 20);
  text(46, d.Firmware, 8);
  text(54, d.Model, 22);
  bytes_[base + 103] = d.PioMode;
  put16(base + 118, USHORT(d.CapacityLow));
  put16(base + 120, USHORT(d.CapacityLow >> 16));
  put16(base + 122, USHORT(d.CapacityHigh));
  put16(base + 126, d.MwdmaMode);
  // A zero mode leaves the word already stored there.
  if (d.UdmaMode) put16(base + 176, d.UdmaMode);
}

}  // namespace kalvport
