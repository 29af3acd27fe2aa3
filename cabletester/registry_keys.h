// The registry key under which Windows keeps the network adapters: one
// subkey per adapter, with its ComponentId, DriverDesc and NetCfgInstanceId.
#pragma once

namespace lpx {

// Under HKEY_LOCAL_MACHINE.
inline constexpr const char* kNetClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

}  // namespace lpx
