/*
 * Carries out transfers between host memory and a store held whole in bytes_. Address, offset and
 * length must be written first, because writing the command byte runs the transfer before
 * writeByte returns; the status byte then tells the outcome. used_ links memory and file: persist
 * saves that many bytes, and the constructor sets it from the size it loads.
 */
#include "sim/raid/nonvolatile_store.h"

#include <fstream>
#include <stdexcept>
#include <string>

#include "sim/raid/controller.h"

namespace sim::raid {

namespace {

std::uint32_t dword(const std::array<std::uint8_t, NonVolatileStore::kBlockBytes>& r, std::uint32_t at) {
  return std::uint32_t(r[at]) | std::uint32_t(r[at + 1]) << 8 | std::uint32_t(r[at + 2]) << 16 |
         std::uint32_t(r[at + 3]) << 24;
}

}  // namespace

NonVolatileStore::NonVolatileStore(Controller& chip, std::filesystem::path file)
    : chip_(chip), file_(std::move(file)), bytes_(kBytes, 0) {
  std::error_code ec;
  // No name or no file yet means a store of zeros, not an error. A file shorter than the store
  // likewise leaves the rest zero.
  if (file_.empty() || !std::filesystem::exists(file_, ec)) return;
  auto size = std::filesystem::file_size(file_, ec);
  if (ec || size > kBytes)
    throw std::invalid_argument(file_.string() + ": not a controller's non-volatile store (larger than " +
                                std::to_string(kBytes) + " bytes)");
  std::ifstream in(file_, std::ios::binary);
  in.read(reinterpret_cast<char*>(bytes_.data()), std::streamsize(size));
  if (!in) throw std::invalid_argument(file_.string() + ": the non-volatile store cannot be read");
  used_ = std::uint32_t(size);
}

std::uint8_t NonVolatileStore::readByte(std::uint32_t offset) const {
  return offset == kCommand ? 0 : regs_.at(offset);
}

void NonVolatileStore::writeByte(std::uint32_t offset, std::uint8_t value) {
  if (offset == kStatus) return;  // read-only
  if (offset == kCommand) return run(value);
  regs_.at(offset) = value;
}

void NonVolatileStore::run(std::uint8_t command) {
  std::uint32_t address = dword(regs_, kAddress), at = dword(regs_, kOffset), length = dword(regs_, kLength);
  // Written as a subtraction because at + length can wrap: 0x10 + 0xFFFFFFF8 is 8 in 32 bits and
  // would pass.
  bool inside = at <= kBytes && length <= kBytes - at;
  if (!inside || (command != kRead && command != kWrite) || (command == kWrite && refuseWrites_)) {
    regs_[kStatus] = kRefused;
    return;
  }
  std::span<std::uint8_t> range(bytes_.data() + at, length);
  if (command == kRead) {
    if (!chip_.memory().isMapped(address, length)) chip_.fault("the store's copy goes to unmapped memory");
    chip_.memory().write(address, std::as_bytes(range));
  } else {
    chip_.dmaRead(address, std::as_writable_bytes(range));
    // Must precede persist, which saves used_ bytes. It never shrinks: 16 bytes written at 0x100
    // of an empty store make it 0x110, and a later write at 0 keeps that.
    used_ = std::max(used_, at + length);
    persist();
    ++writes_;
  }
  regs_[kStatus] = kDone;
}

void NonVolatileStore::persist() {
  if (file_.empty()) return;
  std::filesystem::path temp = file_;
  temp += ".new";
  {
    // The inner scope closes the stream before the rename, and the flush brings write errors out
    // while the old file is still untouched.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes_.data()), std::streamsize(used_));
    out.flush();
    if (!out) chip_.fault("the non-volatile store cannot be written to " + temp.string());
  }
  std::error_code ec;
  std::filesystem::rename(temp, file_, ec);
  if (ec) chip_.fault("the non-volatile store cannot be renamed to " + file_.string() + ": " + ec.message());
}

}  // namespace sim::raid
