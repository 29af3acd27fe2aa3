// The test host on a real X server (Xvfb): three dials created by class id,
// turned, and shaped. The server's own picture of the window (ImageMagick's
// import) must equal the window tree as the model renders it, and the X
// shape of each dial's window (xwininfo) must be its window region.
#include <gtest/gtest.h>

#include "spindial/tests/qt_environment.h"

#include <QApplication>
#include <QImage>
#include <QThread>
#include <QWindow>
#include <regex>

#include "platform/com/qt/window_widget.h"
#include "platform/win/tests/test_dir.h"
#include "spindial/host/host_window.h"
#include "spindial/tests/dialix_fixture.h"
#include "spindial/tests/outside_tools.h"

using namespace spindial;
using namespace spindial::testing;
using namespace platform::com;

namespace {

const auto* const qtEnvironment = ::testing::AddGlobalTestEnvironment(new spindial::testing::QtEnvironment<QApplication>);

// Lets the event loop run until `done` holds (the server has shown what was
// asked), a bounded number of rounds.
template <typename Fn>
bool settle(Fn done) {
  for (int round = 0; round < 400; ++round) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    if (done()) return true;
    QThread::msleep(5);
  }
  return false;
}

class ScreenTest : public DialixTest {};

TEST_F(ScreenTest, ThreeTurnedShapedDialsOnTheXServer) {
  ASSERT_EQ(QGuiApplication::platformName(), "xcb") << "run under xvfb-run with QT_QPA_PLATFORM=xcb";
  TestDir work;
  host::HostWindow window(machine.system());
  std::string error;
  ASSERT_TRUE(window.createDials(&error)) << error;
  window.loadPictures();
  ASSERT_TRUE(window.turn({45, 90, 150}));
  window.show();
  ASSERT_TRUE(settle([&] { return window.windowHandle() && window.windowHandle()->isExposed(); }));

  // What the screen must show: the container's window tree, rendered.
  const platform::gdi::Bitmap expected = window.container().window().render(host::kHostBackground & 0x00FFFFFF);
  const fs::path expectedFile = work.path() / "expected.png";
  ASSERT_TRUE(platform::gdi::qt::toQImage(expected).save(QString::fromStdString(expectedFile.string())));

  const fs::path grabbed = work.path() / "grabbed.png";
  const std::string windowId = std::to_string(window.winId());
  long differing = -1;
  std::string out;
  settle([&] {
    auto run = runTool("import", {"-window", windowId, grabbed.string()}, work.path());
    if (run.code != 0) return false;
    differing = differingPixels(grabbed, expectedFile, work.path(), &out);
    return differing == 0;
  });
  EXPECT_EQ(differing, 0) << out << " (grabbed " << grabbed << ")";

  // Each dial is a window of its own, shaped by the X server to its region.
  for (std::size_t i = 0; i < host::kDials.size(); ++i) {
    Window* dial = window.dial(i)->window();
    ASSERT_TRUE(dial && dial->region());
    QWidget* widget = qt::widgetOf(*dial);
    ASSERT_TRUE(widget);
    auto run = runTool("xwininfo", {"-shape", "-id", std::to_string(widget->winId())}, work.path());
    ASSERT_EQ(run.code, 0) << run.output;
    // The server's shape extents are the bounds of the region we set.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(run.output, m, std::regex("Window shape extents:\\s*(\\d+)x(\\d+)\\+(-?\\d+)\\+(-?\\d+)")))
        << run.output;
    const Rect bounds = dial->region()->bounds();
    EXPECT_EQ(std::stoi(m[1]), bounds.width()) << host::kDials[i].name;
    EXPECT_EQ(std::stoi(m[2]), bounds.height()) << host::kDials[i].name;
    EXPECT_EQ(std::stoi(m[3]), bounds.left) << host::kDials[i].name;
    EXPECT_EQ(std::stoi(m[4]), bounds.top) << host::kDials[i].name;
    ASSERT_TRUE(std::regex_search(run.output, m, std::regex("Width:\\s*(\\d+)"))) << run.output;
    EXPECT_EQ(std::stoi(m[1]), dial->width());
  }
}

}  // namespace
