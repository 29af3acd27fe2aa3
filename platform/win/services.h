// The machine's service control manager, for kernel-driver services: create,
// open, start, query, stop (control), delete.
//
// A service's configuration lives where Windows keeps it, in the registry key
// HKLM\SYSTEM\CurrentControlSet\Services\<name> ("Type", "Start",
// "ErrorControl", "ImagePath", "DisplayName", and "DeleteFlag" once it is
// marked for deletion), so a service left behind by an earlier run is simply
// there. Its run state is machine-wide too: a file per service in the
// machine's state folder ("state/services/"), changed under a lock.
//
// Starting a kernel driver never runs a host program. Its image file (the
// ImagePath inside the machine) is a small text file whose first line is
// "sim-driver: <module>"; starting the service loads that simulated driver
// module into the process (System::loadDriver) and marks the service running.
// A driver's device refuses to open while its service is not running
// (kernelDriverRunning below), so "\\.\NAME" opens only while it runs.
//
// Fault knobs, in machine.ini, section [service.<name>]:
//   start  = running | pending | pending <n> | fail <error>
//   stop   = stopped | pending | pending <n> | fail <error>
//   create = fail <error>
// "pending" keeps the service start- or stop-pending for ever, "pending <n>"
// for n status queries; "fail" makes the call fail with that Windows error.
// A missing image file makes the start fail with ERROR_FILE_NOT_FOUND.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/win/errors.h"
#include "platform/win/types.h"

namespace platform::win {

class System;
struct ServiceRunState;

struct ScHandleTag;
using SC_HANDLE = ScHandleTag*;

inline constexpr DWORD GENERIC_READ = 0x80000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD DELETE = 0x00010000;

inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;

inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

inline constexpr DWORD SERVICE_KERNEL_DRIVER = 0x00000001;
inline constexpr DWORD SERVICE_AUTO_START = 0x00000002;
inline constexpr DWORD SERVICE_DEMAND_START = 0x00000003;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 0x00000001;

inline constexpr DWORD SERVICE_CONTROL_STOP = 0x00000001;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 0x00000004;

inline constexpr DWORD SERVICE_STOPPED = 0x00000001;
inline constexpr DWORD SERVICE_START_PENDING = 0x00000002;
inline constexpr DWORD SERVICE_STOP_PENDING = 0x00000003;
inline constexpr DWORD SERVICE_RUNNING = 0x00000004;

inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x00000001;

inline constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr DWORD ERROR_SERVICE_REQUEST_TIMEOUT = 1053;
inline constexpr DWORD ERROR_SERVICE_ALREADY_RUNNING = 1056;
inline constexpr DWORD ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr DWORD ERROR_SERVICE_CANNOT_ACCEPT_CTRL = 1061;
inline constexpr DWORD ERROR_SERVICE_NOT_ACTIVE = 1062;
inline constexpr DWORD ERROR_SERVICE_MARKED_FOR_DELETE = 1072;
inline constexpr DWORD ERROR_SERVICE_EXISTS = 1073;

struct SERVICE_STATUS {
  DWORD dwServiceType = 0;
  DWORD dwCurrentState = 0;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
};

inline constexpr const char* kServicesKey = "HKLM\\SYSTEM\\CurrentControlSet\\Services";
inline constexpr const char* kDriverImageTag = "sim-driver:";

class ServiceManager {
 public:
  explicit ServiceManager(System& system);
  ~ServiceManager();
  ServiceManager(const ServiceManager&) = delete;
  ServiceManager& operator=(const ServiceManager&) = delete;

  // OpenSCManager on the local machine's active database. Null on failure
  // with the last error set, like every call below.
  SC_HANDLE openManager(DWORD access);
  // CreateService, for kernel drivers: no group, tag, dependencies, account
  // or password. The binary path is a Windows path of the machine.
  SC_HANDLE createService(SC_HANDLE manager, std::string_view name, std::string_view displayName, DWORD access,
                          DWORD serviceType, DWORD startType, DWORD errorControl, std::string_view binaryPath);
  SC_HANDLE openService(SC_HANDLE manager, std::string_view name, DWORD access);
  // StartService without arguments.
  BOOL startService(SC_HANDLE service);
  BOOL queryServiceStatus(SC_HANDLE service, SERVICE_STATUS* status);
  BOOL controlService(SC_HANDLE service, DWORD control, SERVICE_STATUS* status);
  BOOL deleteService(SC_HANDLE service);
  BOOL closeServiceHandle(SC_HANDLE handle);

  std::size_t openHandleCount() const;

 private:
  struct Handle {
    bool manager = false;
    std::string name;  // the service's name as it was opened
    DWORD access = 0;
  };
  std::optional<Handle> lookup(SC_HANDLE handle, bool wantManager);
  // A service handle with `right`, whose service still exists.
  std::optional<Handle> serviceWith(SC_HANDLE handle, DWORD right);
  bool markedForDelete(const Handle& service);
  // Stores a new run state; a stopped service marked for deletion goes.
  void saveAndSettle(const Handle& service, const ServiceRunState& state);
  SC_HANDLE newHandle(Handle handle);

  System& system_;
  mutable std::mutex mutex_;
  std::map<std::uintptr_t, Handle> handles_;
  std::uintptr_t nextToken_ = 0x5C00;
};

// Whether a service whose image names `module` runs on the machine in
// `machineDir`: what a kernel driver's device asks before it lets a handle
// open.
bool kernelDriverRunning(const std::filesystem::path& machineDir, std::string_view module);

// The module an image file names ("sim-driver: board" gives "board"), or
// nullopt when the text is no driver image.
std::optional<std::string> driverModuleOfImage(std::string_view imageText);

}  // namespace platform::win
