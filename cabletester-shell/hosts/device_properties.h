// The device manager's side of a network adapter's properties: the adapter's
// registry key names its property-page provider ("EnumPropPages32" =
// "<library>,<export>", the library in C:\Windows\System32), which is asked
// for its pages for the sheet.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/win/library.h"
#include "platform/win/property_sheet.h"
#include "platform/win/system.h"

namespace lpx::shell {

class DeviceProperties {
 public:
  DeviceProperties() = default;
  DeviceProperties(const DeviceProperties&) = delete;
  DeviceProperties& operator=(const DeviceProperties&) = delete;

  // The adapter under the network adapter class key ("0000"). False, with
  // the reason, when it has no provider or the provider cannot be loaded.
  bool load(platform::win::System& system, const std::string& subkey, std::string* why = nullptr);
  const std::string& description() const { return description_; }

  // Calls the provider with a request of that kind; its pages go to the sheet.
  platform::win::BOOL requestPages(platform::win::PropertySheet& sheet,
                                   platform::win::DWORD kind = platform::win::SPPSR_ENUM_ADV_DEVICE_PROPERTIES);

 private:
  std::unique_ptr<platform::win::Library> library_;
  platform::win::LPFNPROPPAGEPROVIDER provider_ = nullptr;
  std::string description_;
  // Stand-ins for the device installer's records of the device.
  int deviceInfoSet_ = 0;
  platform::win::SP_DEVINFO_DATA deviceInfo_;
};

// The first adapter that names a property-page provider, if any.
std::optional<std::string> firstAdapterWithPages(platform::win::System& system);

}  // namespace lpx::shell
