// The manual setting the library applies (TApplyParam), built from a tuning
// setting: the ratio at its multiplier index, its VCO row and its three
// voltage indexes. A setting with an index outside its table (a stale or
// edited "Config.ini", or the CPU voltage default 55 of a missing key)
// builds nothing, so no out-of-range value reaches the library.
#pragma once

#include <optional>

#include "oclib/ocapi.h"
#include "ocfrontend/core/front_data.h"
#include "ocfrontend/core/tune_config.h"

namespace ferrox {

std::optional<TApplyParam> BuildApplyParam(const tagTuneConfig& setting, const FrontData& data);

}  // namespace ferrox
