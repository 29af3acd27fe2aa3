#include "sim/board/gio_device.h"

#include <map>
#include <mutex>

namespace sim::board {

namespace {
std::mutex gBoardsMutex;
std::map<platform::win::DeviceNamespace*, std::weak_ptr<Board>>& boards() {
  static std::map<platform::win::DeviceNamespace*, std::weak_ptr<Board>> map;
  return map;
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

void registerBoard(platform::win::DeviceNamespace& devices, const std::shared_ptr<Board>& board) {
  std::lock_guard lock(gBoardsMutex);
  auto& map = boards();
  std::erase_if(map, [](const auto& entry) { return entry.second.expired(); });
  map[&devices] = board;
}

std::shared_ptr<Board> boardOf(platform::win::DeviceNamespace& devices) {
  std::lock_guard lock(gBoardsMutex);
  auto it = boards().find(&devices);
  return it == boards().end() ? nullptr : it->second.lock();
}

}  // namespace sim::board
