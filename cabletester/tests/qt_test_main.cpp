// The main of the test binaries that need the widget toolkit: one
// application object for all their tests (the platform is offscreen).
#include <gtest/gtest.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/fonts/project_fonts.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // CTest lists the tests without the tests' environment.
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The widgets are measured in the project's fonts; without them no width
  // means anything, so the tests fail.
  const std::string fonts = platform::fonts::useProjectFonts();
  if (!fonts.empty() && !GTEST_FLAG_GET(list_tests)) {
    std::fprintf(stderr, "%s\n", fonts.c_str());
    return 1;
  }
  int qtArgc = 1;
  QApplication app(qtArgc, argv);
  return RUN_ALL_TESTS();
}
