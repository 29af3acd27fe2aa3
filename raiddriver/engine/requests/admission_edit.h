// Write access to request admission's and the disk tasks' record (Engine::admission is a
// const view for every subject). Only requests/' own sources include this
// header.
// Tests and the rigs of raiddriver/testing/ include it too, to arrange the
// state a case starts from.
#pragma once

#include "raiddriver/engine/base/engine.h"

namespace kalvport {

// The record, writable.
inline AdmissionState& editAdmission(Engine& e) { return e.admission_; }

}  // namespace kalvport
