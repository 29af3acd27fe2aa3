// The processor: its identification (CPUID leaf 1 and the frequency-ID
// registers) and the ratios it offers. The chipset's straps and timing
// register are chipset.h's.
#pragma once

#include <cstdint>
#include <vector>

#include "oclib/gio.h"
#include "oclib/ocapi.h"

namespace aferrox {

// CPUID and the frequency-ID register into `info`. The ratio fields of an
// unknown processor keep what `info` held. False without the device or on a
// failed request.
bool IdentifyCpu(GioClient& gio, TCpuInfo& info);

// The offered ratios of a CPU record, or empty when the ratio is locked.
std::vector<std::uint16_t> MultiplierList(const TCpuInfo& info);

}  // namespace aferrox
