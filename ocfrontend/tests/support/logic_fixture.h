// The fixture of the core's logic tests: a program folder of its own, the
// fake libraries loaded from it, a virtual clock and the program's state.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "ocfrontend/core/libraries.h"
#include "ocfrontend/core/program_state.h"
#include "ocfrontend/tests/support/fake_libraries.h"
#include "ocfrontend/tests/support/virtual_timers.h"
#include "platform/win/tests/test_dir.h"

namespace ferrox::testing {

class LogicTest : public ::testing::Test {
 protected:
  LogicTest() { loadFakeLibraries(loader, libs); }
  void writeConfig(const std::string& text) const { std::ofstream(folder.path() / "Config.ini") << text; }
  std::string config() const {
    std::ifstream in(folder.path() / "Config.ini");
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  TestDir folder;
  FakeModuleLoader loader;
  FerroxLibraries libs{loader, folder.path()};
  VirtualTimers timers;
  ProgramState state;
};

}  // namespace ferrox::testing
