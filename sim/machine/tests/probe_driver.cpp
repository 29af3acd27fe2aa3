// A driver module for the machine's tests: adds one device, named by its
// section, that answers every request with the request's code.
#include <cstring>

#include "platform/win/devices.h"
#include "platform/win/driver_module.h"
#include "platform/win/machine_config.h"

namespace {
class CodeDevice : public platform::win::Device {
 public:
  platform::win::DWORD control(platform::win::DWORD code, std::span<const platform::win::BYTE>,
                               std::span<platform::win::BYTE> out, platform::win::DWORD* returned) override {
    if (out.size() < 4) return platform::win::ERROR_INSUFFICIENT_BUFFER;
    std::memcpy(out.data(), &code, 4);
    *returned = 4;
    return platform::win::ERROR_SUCCESS;
  }
};
}  // namespace

SIM_DRIVER_ENTRY {
  std::string name = context.config.text("probe", "name");
  if (name.empty()) {
    context.error = context.config.where("probe", "name") + ": [probe] needs a name";
    return false;
  }
  context.devices.add(name, std::make_shared<CodeDevice>());
  return true;
}
