#include "sim/board/cmos.h"

#include <fstream>
#include <string>

#include "platform/win/fs.h"

namespace sim::board {

Cmos::Cmos(std::filesystem::path file) : file_(std::move(file)) {}

bool Cmos::load() {
  if (file_.empty()) return false;
  auto bytes = platform::win::readFileCapped(file_, 256);
  if (!bytes || bytes->size() != 256) return false;
  for (int i = 0; i < 128; ++i) {
    standard_[i] = static_cast<std::uint8_t>((*bytes)[i]);
    extended_[i] = static_cast<std::uint8_t>((*bytes)[128 + i]);
  }
  return true;
}

void Cmos::save() const {
  if (file_.empty()) return;
  std::string bytes(256, '\0');
  for (int i = 0; i < 128; ++i) {
    bytes[i] = static_cast<char>(standard_[i]);
    bytes[128 + i] = static_cast<char>(extended_[i]);
  }
  // Replaced whole (a new file renamed over the old), so a reader never
  // finds half of it; not flushed to the disk on every byte, as the battery
  // of a real one needs no flush either.
  std::error_code ec;
  std::filesystem::create_directories(file_.parent_path(), ec);
  std::filesystem::path temp = file_;
  temp += ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) return;
  }
  std::filesystem::rename(temp, file_, ec);
}

void Cmos::setStandard(std::uint8_t index, std::uint8_t value) {
  standard_[index & 0x7F] = value;
  save();
}

void Cmos::setExtended(std::uint8_t index, std::uint8_t value) {
  extended_[index & 0x7F] = value;
  save();
}

std::uint8_t Cmos::in8(std::uint16_t port) {
  switch (port) {
    case kStandardIndex + 1: return standard_[standardIndex_];
    case kExtendedIndex + 1: return extended_[extendedIndex_];
    default: return 0xFF;  // the index ports are write-only
  }
}

void Cmos::out8(std::uint16_t port, std::uint8_t value) {
  switch (port) {
    case kStandardIndex: standardIndex_ = value & 0x7F; break;
    case kExtendedIndex: extendedIndex_ = value & 0x7F; break;
    case kStandardIndex + 1:
      ++writes_;
      setStandard(standardIndex_, value);
      break;
    case kExtendedIndex + 1:
      ++writes_;
      setExtended(extendedIndex_, value);
      break;
    default: break;
  }
}

}  // namespace sim::board
