// A device that answers every request with the bytes a test gives it, or
// with an error, and remembers what it was asked; and the bytes of such
// replies.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/win/devices.h"

namespace lpx::test {

// A 32-bit value as the driver sends it, little-endian.
inline std::vector<platform::win::BYTE> le32(std::uint32_t v) {
  return {static_cast<platform::win::BYTE>(v), static_cast<platform::win::BYTE>(v >> 8),
          static_cast<platform::win::BYTE>(v >> 16), static_cast<platform::win::BYTE>(v >> 24)};
}

class BytesDevice : public platform::win::Device {
 public:
  std::vector<platform::win::BYTE> reply;
  platform::win::DWORD error = 0;
  struct Request {
    platform::win::DWORD code;
    std::vector<platform::win::BYTE> input;
    std::size_t outputLength;
  };
  std::vector<Request> requests;

  platform::win::DWORD control(platform::win::DWORD code, std::span<const platform::win::BYTE> in,
                               std::span<platform::win::BYTE> out, platform::win::DWORD* returned) override {
    requests.push_back({code, {in.begin(), in.end()}, out.size()});
    if (error) return error;
    std::size_t n = std::min(reply.size(), out.size());
    if (n) std::memcpy(out.data(), reply.data(), n);
    *returned = static_cast<platform::win::DWORD>(n);
    return 0;
  }
};

// A namespace holding one such device, opened.
struct OpenDevice {
  platform::win::DeviceNamespace devices;
  std::shared_ptr<BytesDevice> device = std::make_shared<BytesDevice>();
  platform::win::HANDLE handle;
  OpenDevice() {
    devices.add("{TEST}", device);
    handle = devices.createFile("\\\\.\\{TEST}");
  }
  ~OpenDevice() { devices.closeHandle(handle); }
};

}  // namespace lpx::test
