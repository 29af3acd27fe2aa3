// Write access to SCSI emulation's record (Engine::scsi is a const view for every
// subject). Only raiddriver/scsi/'s own sources include this header.
// Tests and the rigs of raiddriver/testing/ include it too, to arrange the
// state a case starts from.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The record, writable.
inline ScsiEmulationState& editScsi(Engine& e) { return e.scsi_; }

}  // namespace kalvport
