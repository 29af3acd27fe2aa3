// The controller's non-volatile memory (window + 0x1C0, 16 bytes): a store
// of kBytes that keeps what is written across power-offs, moved to and from
// host memory by the chip's DMA.
//   +0x00  dword: the physical address of the host buffer
//   +0x04  dword: the offset in the store
//   +0x08  dword: the length in bytes
//   +0x0C  byte: the command, carried out at once: 1 copies the store to
//          memory, 2 copies memory into the store and makes it durable
//          before the command ends; reads back 0
//   +0x0D  byte: the status of the last command: 0 done, 1 refused (a range
//          outside the store, an unknown command)
// The other bytes of the block are storage. The chip refuses (ChipFault) a
// transfer from or to unmapped memory.
//
// Kept in a file (the controller's in the machine's state/ folder), written
// whole on every write command to a temporary file beside it and renamed
// over it, so a machine stopped at any point finds the old contents or the
// new ones; with no file named, in memory (it lasts as long as the chip).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

namespace sim::raid {

class Controller;

class NonVolatileStore {
 public:
  static constexpr std::uint32_t kBlockBytes = 0x10;
  static constexpr std::uint32_t kAddress = 0x00, kOffset = 0x04, kLength = 0x08, kCommand = 0x0C, kStatus = 0x0D;
  static constexpr std::uint8_t kRead = 1, kWrite = 2;
  static constexpr std::uint8_t kDone = 0, kRefused = 1;
  static constexpr std::uint32_t kBytes = 0x100000;

  // Reads the file when it exists; one larger than the store is refused
  // (std::invalid_argument naming it).
  NonVolatileStore(Controller& chip, std::filesystem::path file);

  std::uint8_t readByte(std::uint32_t offset) const;
  void writeByte(std::uint32_t offset, std::uint8_t value);

  // What the store holds, for tests; written commands counted.
  std::span<const std::uint8_t> contents() const { return bytes_; }
  unsigned writes() const { return writes_; }
  const std::filesystem::path& file() const { return file_; }
  // A fault knob: while set, every write command ends refused and changes
  // nothing (a store gone bad).
  void refuseWrites(bool refuse) { refuseWrites_ = refuse; }

 private:
  void run(std::uint8_t command);
  void persist();

  Controller& chip_;
  std::filesystem::path file_;
  std::vector<std::uint8_t> bytes_;
  std::uint32_t used_ = 0;  // the bytes up to the last one ever written: what the file holds
  std::array<std::uint8_t, kBlockBytes> regs_{};
  unsigned writes_ = 0;
  bool refuseWrites_ = false;
};

}  // namespace sim::raid
