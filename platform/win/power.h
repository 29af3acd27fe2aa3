// Restarting the simulated machine. A restart never reaches this computer:
// it is recorded in the machine's state folder ("state/power"), and the
// machine's simulated hardware takes it at its next boot, that is the next
// time a process (or a test's new System) starts on the machine and loads
// its drivers. Each simulator keeps the power generation it last booted at;
// a newer one tells it the machine was restarted, so it runs its power-on
// step (the board's BIOS applies its CMOS settings then).
//
// The calling program is not ended: on a real machine a forced restart would
// end it, so a program should quit once the request succeeds.
//
// As on Windows, a restart needs the shutdown privilege, which a process
// enables for itself first. A machine can refuse it:
//   [power]
//   shutdown_privilege = denied
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/win/errors.h"
#include "platform/win/types.h"

namespace platform::win {

class System;

inline constexpr UINT EWX_LOGOFF = 0x00000000;
inline constexpr UINT EWX_SHUTDOWN = 0x00000001;
inline constexpr UINT EWX_REBOOT = 0x00000002;
inline constexpr UINT EWX_FORCE = 0x00000004;
inline constexpr UINT EWX_POWEROFF = 0x00000008;
inline constexpr UINT EWX_FORCEIFHUNG = 0x00000010;

inline constexpr DWORD ERROR_NOT_ALL_ASSIGNED = 1300;
inline constexpr DWORD ERROR_PRIVILEGE_NOT_HELD = 1314;

inline constexpr const char* kShutdownPrivilege = "SeShutdownPrivilege";

// Enables or disables the shutdown privilege of this process (the whole of
// the token adjustment a program makes). Enabling on a machine that denies
// it returns TRUE with the last error ERROR_NOT_ALL_ASSIGNED, as Windows
// does; otherwise the last error is 0.
BOOL adjustShutdownPrivilege(System& system, bool enable);
bool shutdownPrivilegeEnabled();

// ExitWindowsEx for a restart or power-off of the machine. Needs the
// privilege (ERROR_PRIVILEGE_NOT_HELD); a log-off alone is not a power
// action and fails with ERROR_NOT_SUPPORTED. TRUE once the request is
// recorded.
BOOL exitWindowsEx(System& system, UINT flags, DWORD reason);

// The machine's side.
struct PowerRequest {
  std::uint64_t generation = 0;  // 0: never restarted since it was made
  std::string action;            // "restart" or "power-off"
};
// The last request recorded for the machine in `machineDir`.
PowerRequest lastPowerRequest(const std::filesystem::path& machineDir);

}  // namespace platform::win
