// The segmentation and layout hooks until their layer is built (see
// pending_parts.h).
#pragma once

#include "raiddriver/engine/engine.h"

namespace kalvport {

void installInterimLayouts(Engine& e);

}  // namespace kalvport
