// How a simulated driver joins the machine. A driver is a shared library
// "libsimdrv_<name>.so" in the machine's driver folder that exports
//
//   SIM_DRIVER_ENTRY { ...add devices to context.devices...; return true; }
//
// When a process first opens a device, the machine loads the driver named by
// the "driver" key of each section of its description ("[nic.0]" with
// "driver = nic" loads libsimdrv_nic.so once); the service manager loads a
// kernel driver's module when its service starts.
#pragma once

#include <filesystem>
#include <string>

namespace platform::win {

class MachineConfig;
class DeviceNamespace;
class Registry;

struct DriverContext {
  const MachineConfig& config;
  std::filesystem::path machineDir;
  DeviceNamespace& devices;
  Registry& registry;
  std::string error;  // why the entry returned false
};

using DriverEntryFn = bool (*)(DriverContext&);
inline constexpr const char* kDriverEntryName = "simDriverEntry";

}  // namespace platform::win

#define SIM_DRIVER_ENTRY \
  extern "C" __attribute__((visibility("default"))) bool simDriverEntry(::platform::win::DriverContext& context)
