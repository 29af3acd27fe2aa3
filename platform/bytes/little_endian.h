// Little-endian fields in spans of bytes. The records that cross a boundary
// (a driver's requests and replies, firmware tables, region data, saved
// state) hold their 16-, 32- and 64-bit words so, whatever the host's own
// order. Every access is checked against its span: a field that does not lie
// wholly inside it throws std::out_of_range and touches nothing, so a wrong
// offset fails loudly instead of reading or writing past a buffer.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

namespace platform::bytes {

// Throws unless `width` bytes at `at` lie inside `size` bytes.
inline void checkField(std::size_t size, std::size_t at, std::size_t width) {
  if (at > size || size - at < width) {
    throw std::out_of_range("a field of " + std::to_string(width) + " bytes at offset " + std::to_string(at) +
                            " lies outside " + std::to_string(size) + " bytes");
  }
}

// `width` bytes (0 to 8) at `at`, the first the lowest.
inline std::uint64_t readLe(std::span<const std::uint8_t> bytes, std::size_t at, std::size_t width) {
  if (width > 8) throw std::out_of_range("a field of " + std::to_string(width) + " bytes is wider than 64 bits");
  checkField(bytes.size(), at, width);
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{bytes[at + i]} << (8 * i);
  return v;
}

template <std::unsigned_integral T>
void writeLe(std::span<std::uint8_t> bytes, std::size_t at, T v) {
  checkField(bytes.size(), at, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) bytes[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

inline std::uint16_t readLe16(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint16_t>(readLe(bytes, at, 2));
}
inline std::uint32_t readLe32(std::span<const std::uint8_t> bytes, std::size_t at) {
  return static_cast<std::uint32_t>(readLe(bytes, at, 4));
}
inline std::uint64_t readLe64(std::span<const std::uint8_t> bytes, std::size_t at) { return readLe(bytes, at, 8); }

// Buffers of std::byte (the bytes a bus master moves) read the same way.
inline std::span<const std::uint8_t> unsignedBytes(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()};
}
inline std::uint16_t readLe16(std::span<const std::byte> bytes, std::size_t at) {
  return readLe16(unsignedBytes(bytes), at);
}
inline std::uint32_t readLe32(std::span<const std::byte> bytes, std::size_t at) {
  return readLe32(unsignedBytes(bytes), at);
}

inline void writeLe16(std::span<std::uint8_t> bytes, std::size_t at, std::uint16_t v) { writeLe(bytes, at, v); }
inline void writeLe32(std::span<std::uint8_t> bytes, std::size_t at, std::uint32_t v) { writeLe(bytes, at, v); }
inline void writeLe64(std::span<std::uint8_t> bytes, std::size_t at, std::uint64_t v) { writeLe(bytes, at, v); }

}  // namespace platform::bytes
