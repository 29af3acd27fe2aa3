// The port-access driver's device ("\\.\VanoGIO"), which hands every request
// to the board. It opens only while its gate allows: on the machine, while
// the kernel-driver service whose image is this board's driver runs.
#pragma once

#include <functional>
#include <memory>

#include "platform/win/devices.h"
#include "sim/board/board.h"

namespace sim::board {

inline constexpr const char* kGioDeviceName = "VanoGIO";

class GioDevice final : public platform::win::Device {
 public:
  // `present` false: a driver that is missing, whose device never opens.
  GioDevice(std::shared_ptr<Board> board, std::function<bool()> gate, bool present = true)
      : board_(std::move(board)), gate_(std::move(gate)), present_(present) {}
  ~GioDevice() override;

  platform::win::DWORD open() override;
  platform::win::DWORD control(platform::win::DWORD code, std::span<const platform::win::BYTE> in,
                               std::span<platform::win::BYTE> out, platform::win::DWORD* returned) override;
  const std::shared_ptr<Board>& board() const { return board_; }

 private:
  std::shared_ptr<Board> board_;
  std::function<bool()> gate_;
  bool present_;
};

// The board a machine's driver made, found through the process's device
// namespace of that machine (null when the board's driver is not loaded).
// The entry lasts as long as the device.
void registerBoard(platform::win::DeviceNamespace& devices, GioDevice* device);
std::shared_ptr<Board> boardOf(platform::win::DeviceNamespace& devices);

}  // namespace sim::board
