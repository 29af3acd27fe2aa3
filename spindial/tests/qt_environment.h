// A Qt application for the whole of a test binary, made before its first
// test and gone after its last (widgets and QBitmap need one).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/fonts/project_fonts.h"

namespace spindial::testing {

template <typename App>
class QtEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    static int argc = 1;
    static char name[] = "spindial_test";
    static char* argv[] = {name, nullptr};
    const std::string fonts = platform::fonts::useProjectFonts();
    if (!fonts.empty()) ADD_FAILURE() << fonts;
    app_ = std::make_unique<App>(argc, argv);
  }
  void TearDown() override { app_.reset(); }

 private:
  std::unique_ptr<App> app_;
};

}  // namespace spindial::testing
