// One application object for every test of a binary that shows widgets.
#include <QApplication>

#include <gtest/gtest.h>

#include <string>

#include "platform/fonts/project_fonts.h"

namespace {

class QtApplicationEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // QApplication keeps referring to argc and argv while it lives, so they must outlast this
    // call.
    static int argc = 1;
    static char name[] = "ferrox_tests";
    static char* argv[] = {name, nullptr};
    // A returned text is an error: it fails the run, but the application is still made.
    const std::string fonts = platform::fonts::useProjectFonts();
    if (!fonts.empty()) ADD_FAILURE() << fonts;
    app_ = new QApplication(argc, argv);
    // Closing one test's last window must not quit the application the next test uses.
    QApplication::setQuitOnLastWindowClosed(false);
  }
  void TearDown() override {
    delete app_;
    app_ = nullptr;
  }

 private:
  QApplication* app_ = nullptr;
};

// Registered during static initialization; googletest takes ownership of the object.
[[maybe_unused]] auto* const gQtEnvironment = ::testing::AddGlobalTestEnvironment(new QtApplicationEnvironment);

}  // namespace
