// The board's driver module: the board of section [board] joins the machine,
// with the port-access driver's device, which opens while the kernel-driver
// service whose image names this module runs.
#include "platform/win/driver_module.h"
#include "platform/win/machine_config.h"
#include "platform/win/services.h"
#include "sim/board/gio_device.h"

SIM_DRIVER_ENTRY {
  using namespace sim::board;
  BoardConfig config = readBoardConfig(context.config, "board");
  auto board = std::make_shared<Board>(config, platform::win::processClock(), context.machineDir);
  std::filesystem::path machine = context.machineDir;
  auto gate = [machine] { return platform::win::kernelDriverRunning(machine, "board"); };
  auto device = std::make_shared<GioDevice>(board, gate, config.portAccessDriver);
  registerBoard(context.devices, device.get());
  context.devices.add(kGioDeviceName, device);
  return true;
}
