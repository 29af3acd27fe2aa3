// The network driver module: one device per "[nic.N]" section whose driver
// is "nic".
#include <memory>

#include "platform/win/devices.h"
#include "platform/win/driver_module.h"
#include "platform/win/machine_config.h"
#include "platform/win/text.h"
#include "sim/nic/nic_config.h"

SIM_DRIVER_ENTRY {
  for (const std::string& section : context.config.sections("nic.")) {
    auto driver = context.config.value(section, "driver");
    // A section with no driver key is skipped, the same as one that names another driver.
    if (!driver || !platform::win::equalsNoCase(*driver, "nic")) continue;
    sim::nic::NicSettings settings = sim::nic::readNicSettings(context.config, section);
    // The name is copied out first because the settings are moved within the same call, and C++
    // leaves the order of evaluating arguments unspecified.
    std::string name = settings.device;
    context.devices.add(name, std::make_shared<sim::nic::NicDevice>(std::move(settings)));
  }
  return true;
}
