/*
 * Maps device names to Device objects, and open handles to the devices behind them. createFile()
 * looks a name up, lets the device accept or refuse the open and hands out a token;
 * deviceIoControl() and closeHandle() turn the token back into the device through deviceOf(). The
 * boot hook fills the name table on the first lookup. mutex_ guards the tables and is not held
 * while the hook or a device's methods run, so these may call back into the namespace.
 */
#include "platform/win/devices.h"

#include <cassert>
#include <cstdio>

namespace platform::win {

namespace {
constexpr std::string_view kDevicePrefix = "\\\\.\\";
}

void DeviceNamespace::setBootHook(std::function<void(DeviceNamespace&)> hook) {
  std::lock_guard lock(mutex_);
  bootHook_ = std::move(hook);
  // A new hook runs at the next lookup even if an earlier one has run.
  booted_ = false;
}

void DeviceNamespace::bootLocked(std::unique_lock<std::mutex>& lock) {
  if (booted_ || !bootHook_) return;
  // Set before the hook runs, so a lookup made by the hook does not start it again. The copy keeps
  // the running hook intact if setBootHook() replaces it meanwhile.
  booted_ = true;
  auto hook = bootHook_;
  lock.unlock();  // drivers add their devices through add()
  hook(*this);
  lock.lock();
}

void DeviceNamespace::add(std::string_view name, std::shared_ptr<Device> device) {
  std::lock_guard lock(mutex_);
  // Replaces a device already under that name; handles opened before keep the old one through
  // their own shared_ptr.
  devices_[std::string(name)] = std::move(device);
}

bool DeviceNamespace::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(name);
  if (it == devices_.end()) return false;
  devices_.erase(it);
  return true;
}

bool DeviceNamespace::has(std::string_view name) {
  std::unique_lock lock(mutex_);
  bootLocked(lock);
  return devices_.find(name) != devices_.end();
}

std::vector<std::string> DeviceNamespace::names() {
  std::unique_lock lock(mutex_);
  bootLocked(lock);
  std::vector<std::string> out;
  for (const auto& [n, d] : devices_) out.push_back(n);
  return out;
}

HANDLE DeviceNamespace::createFile(std::string_view path) {
  // Takes exactly one name after the prefix: \\.\NIC0 gives NIC0, while the bare prefix and
  // \\.\NIC0\x are refused.
  if (path.size() <= kDevicePrefix.size() || path.substr(0, kDevicePrefix.size()) != kDevicePrefix ||
      path.find_first_of("\\/", kDevicePrefix.size()) != std::string_view::npos) {
    setLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  std::string_view name = path.substr(kDevicePrefix.size());
  std::shared_ptr<Device> device;
  {
    std::unique_lock lock(mutex_);
    bootLocked(lock);
    auto it = devices_.find(name);
    if (it == devices_.end()) {
      setLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    device = it->second;
  }
  DWORD rc = device->open();
  if (rc != ERROR_SUCCESS) {
    setLastError(rc);
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard lock(mutex_);
  // Tokens run 0x1000, 0x1004, 0x1008 and are not reused after a close, so an old handle does not
  // reach a newer device.
  std::uintptr_t token = nextToken_;
  nextToken_ += 4;
  handles_.emplace(token, std::move(device));
  setLastError(ERROR_SUCCESS);
  return handleFromToken(token);
}

BOOL DeviceNamespace::deviceIoControl(HANDLE handle, DWORD code, const void* in, DWORD inBytes, void* out,
                                      DWORD outBytes, DWORD* returned) {
  std::shared_ptr<Device> device = deviceOf(handle, false);
  if (!device) return FALSE;
  if ((!in && inBytes) || (!out && outBytes) || !returned) {
    setLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *returned = 0;
  DWORD got = 0;
  std::span<const BYTE> inSpan(static_cast<const BYTE*>(in), in ? inBytes : 0);
  std::span<BYTE> outSpan(static_cast<BYTE*>(out), out ? outBytes : 0);
  DWORD rc = device->control(code, inSpan, outSpan, &got);
  if (rc != ERROR_SUCCESS) {
    setLastError(rc);
    return FALSE;
  }
  if (got > outBytes) {
    std::fprintf(stderr, "devices: a driver claimed %u bytes for a %u-byte buffer\n", got, outBytes);
    assert(false && "driver reported more bytes than the buffer holds");
    // Where assert() is compiled out, a claim of 12 bytes for an 8-byte buffer is cut to 8.
    got = outBytes;
  }
  *returned = got;
  setLastError(ERROR_SUCCESS);
  return TRUE;
}

std::shared_ptr<Device> DeviceNamespace::deviceOf(HANDLE handle, bool release) {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(tokenFromHandle(handle));
  if (it == handles_.end()) {
    setLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  std::shared_ptr<Device> device = it->second;
  if (release) handles_.erase(it);
  return device;
}

BOOL DeviceNamespace::closeHandle(HANDLE handle) {
  // Lookup and removal share one lock, so of two closes of one handle only the first reaches
  // device->close().
  std::shared_ptr<Device> device = deviceOf(handle, true);
  if (!device) return FALSE;
  device->close();
  return TRUE;
}

std::size_t DeviceNamespace::openHandleCount() {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

}  // namespace platform::win
