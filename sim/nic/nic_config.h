// Reading one adapter's section of the machine description:
//
//   [nic.0]
//   driver = nic
//   device = {2C5B6E0A-7A1D-4E43-9F5B-1D8C3A2E7B41}   the NetCfgInstanceId
//   enabled = yes                 no: the driver is disabled, opening fails
//   link = 1000                   1000, 100, 10 or down
//   dsp = yes                     cable-length estimate while up at 1000
//   length_class = 1              0..4 (any byte is sent as it is)
//   pair12 = normal               normal, short, open, failed, mismatch or 0..255,
//   pair36 = open 12345             then the distance to the fault in mm
//   test_polls = 2                status polls that report running
//   link_drops_during_test = yes
//   fail.status = 31              a query (start, link, speed, status,
//   reply_bytes.result = 3          result) fails, or answers fewer bytes
#pragma once

#include <string_view>

#include "platform/win/machine_config.h"
#include "sim/nic/nic_device.h"

namespace sim::nic {

// Throws platform::win::ConfigError naming the line of a bad value.
NicSettings readNicSettings(const platform::win::MachineConfig& config, std::string_view section);

}  // namespace sim::nic
