// Device files of the machine: "\\.\NAME" opens a device that one of the
// machine's drivers provides, and its handle takes device control requests.
// The simulators are such drivers: they add their devices to the namespace.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/errors.h"
#include "platform/win/text.h"
#include "platform/win/types.h"

namespace platform::win {

class Device {
 public:
  virtual ~Device() = default;
  // Called for each open. An error refuses the open (a disabled device).
  virtual DWORD open() { return ERROR_SUCCESS; }
  // Called when a handle that open() accepted is closed.
  virtual void close() {}
  // One device control request. On success the device sets *returned to the
  // number of bytes it wrote to `out` (never more than out.size()).
  virtual DWORD control(DWORD code, std::span<const BYTE> in, std::span<BYTE> out, DWORD* returned) = 0;
};

class DeviceNamespace {
 public:
  DeviceNamespace() = default;
  DeviceNamespace(const DeviceNamespace&) = delete;
  DeviceNamespace& operator=(const DeviceNamespace&) = delete;

  // Names are case-blind, as the object names of device files are.
  void add(std::string_view name, std::shared_ptr<Device> device);
  bool remove(std::string_view name);
  bool has(std::string_view name);
  std::vector<std::string> names();

  // CreateFile on a device path. Fails with INVALID_HANDLE_VALUE and the last
  // error: ERROR_FILE_NOT_FOUND for an unknown device, ERROR_INVALID_NAME for
  // a path that is not "\\.\NAME", or the error the device's open gave.
  HANDLE createFile(std::string_view path);
  // DeviceIoControl, synchronous. FALSE sets the last error.
  BOOL deviceIoControl(HANDLE handle, DWORD code, const void* in, DWORD inBytes, void* out, DWORD outBytes,
                       DWORD* returned);
  BOOL closeHandle(HANDLE handle);
  std::size_t openHandleCount();

  // Run once, before the first lookup of a name: the machine loads its
  // drivers here.
  void setBootHook(std::function<void(DeviceNamespace&)> hook);

 private:
  void bootLocked(std::unique_lock<std::mutex>& lock);
  // The device a handle names, taken out of the table when `release`; null
  // with ERROR_INVALID_HANDLE for a handle that is not open.
  std::shared_ptr<Device> deviceOf(HANDLE handle, bool release);

  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<Device>, NoCaseLess> devices_;
  std::map<std::uintptr_t, std::shared_ptr<Device>> handles_;
  std::uintptr_t nextToken_ = 0x1000;
  std::function<void(DeviceNamespace&)> bootHook_;
  bool booted_ = false;
};

}  // namespace platform::win
