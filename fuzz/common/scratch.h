// The one scratch folder of a fuzzing process, made on first use in the
// temporary folder (scripts/fuzz points TMPDIR at a folder of its own in
// memory) and removed when the process ends normally. Targets write their
// files there afresh for every input.
#pragma once

#include "platform/win/tests/test_dir.h"

namespace sdfuzz {

inline TestDir& scratch() {
  static TestDir dir;
  return dir;
}

}  // namespace sdfuzz
