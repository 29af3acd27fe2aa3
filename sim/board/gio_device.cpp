#include "sim/board/gio_device.h"

#include <map>
#include <mutex>

namespace sim::board {

namespace {
std::mutex gBoardsMutex;
// Plain pointers: an entry holds nothing of the board, whose code may go
// with its driver module.
// Never destroyed: devices may go after this file's statics at the end of a
// process.
std::map<platform::win::DeviceNamespace*, GioDevice*>& boards() {
  static auto* map = new std::map<platform::win::DeviceNamespace*, GioDevice*>;
  return *map;
}
}  // namespace

platform::win::DWORD GioDevice::open() {
  if (!present_ || (gate_ && !gate_())) return platform::win::ERROR_FILE_NOT_FOUND;
  return platform::win::ERROR_SUCCESS;
}

platform::win::DWORD GioDevice::control(platform::win::DWORD code, std::span<const platform::win::BYTE> in,
                                        std::span<platform::win::BYTE> out, platform::win::DWORD* returned) {
  return board_->control(code, in, out, returned);
}

GioDevice::~GioDevice() {
  std::lock_guard lock(gBoardsMutex);
  std::erase_if(boards(), [this](const auto& entry) { return entry.second == this; });
}

void registerBoard(platform::win::DeviceNamespace& devices, GioDevice* device) {
  std::lock_guard lock(gBoardsMutex);
  boards()[&devices] = device;
}

std::shared_ptr<Board> boardOf(platform::win::DeviceNamespace& devices) {
  std::lock_guard lock(gBoardsMutex);
  auto it = boards().find(&devices);
  return it == boards().end() ? nullptr : it->second->board();
}

}  // namespace sim::board
