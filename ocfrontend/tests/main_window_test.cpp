// The main window on the offscreen platform against the fake libraries and
// recording dials: what its digit groups, bars and pictures show, the dials
// that take their pictures when the window is activated, the tray menu, the
// tuning panel kept beside the window and the power broadcast.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

#include <filesystem>

#include "ocfrontend/tests/support/fake_environment.h"
#include "ocfrontend/tests/support/led_reader.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/frm_ferrox.h"
#include "ocfrontend/ui/frm_tune.h"
#include "ocfrontend/ui/tray_icon.h"
#include "platform/win/messages.h"

using namespace ferrox;
using namespace ferrox::testing;

namespace {

std::string shown(TfrmFerrox& form, const QString& prefix, int width, char list) {
  return shownOn(form, prefix, width, form.GlyphLists.at(list));
}

class MainWindow : public ::testing::Test {
 protected:
  void start() {
    ASSERT_EQ(program->Start(""), FerroxProgram::Next::Run);
    form = program->frmFerrox;
    ASSERT_NE(form, nullptr);
  }
  FakeEnvironment fake;
  std::unique_ptr<FerroxProgram> program = std::make_unique<FerroxProgram>(fake.env);
  TfrmFerrox* form = nullptr;
};

TEST_F(MainWindow, TheCreationDrawsEveryReadoutInItsGroup) {
  fake.write("Config.ini", "[OC]\nOcType=0\n[Default]\nuiCpuExtFreqIdx=2\nuiMultipilerIdx=1\nuiMemVoltIdx=2\n"
                           "uiAgpVoltIdx=0\n");
  start();
  EXPECT_EQ(shown(*form, "imgCPU", 7, 'L'), "2800.00");
  EXPECT_EQ(shown(*form, "imgCPUExt", 7, 'M'), " 210.00");
  EXPECT_EQ(shown(*form, "imgFSB", 7, 'M'), " 840.00");
  EXPECT_EQ(shown(*form, "imgCPURatio", 4, 'M'), "11.0");
  EXPECT_EQ(shown(*form, "imgCPUTemp", 3, 'M'), " 45");
  EXPECT_EQ(shown(*form, "imgMBTemp", 3, 'M'), " 33");
  EXPECT_EQ(shown(*form, "imgCPUFan", 5, 'M'), " 3500");
  EXPECT_EQ(shown(*form, "imgPowerFan", 5, 'M'), " 2700");
  EXPECT_EQ(shown(*form, "imgChassisFan", 5, 'M'), " 2300");
  EXPECT_EQ(shown(*form, "imgMemoryVolt", 5, 'M'), " 2.75");
  EXPECT_EQ(shown(*form, "imgAGPVolt", 5, 'M'), " 1.50");
  // The gauge reports two processors: the mask over the second bar shows.
  EXPECT_TRUE(form->FindPicture("imgHTBarMask")->isVisibleTo(form));
  EXPECT_FALSE(form->FindPicture("imgHT")->isVisibleTo(form));
  EXPECT_EQ(form->FindPicture("imgCPUBar")->pos(), QPoint(140, 121));
}

TEST_F(MainWindow, TheMonitorTickDrawsUsageHealthAndTheCoreVoltage) {
  start();
  fakeAFerrox().health = THealthData{61, 35, 1456, 4100, 12, 2200, 2650};
  fake.timers.advance(3000);
  EXPECT_EQ(shown(*form, "imgCPU1Perf", 3, 'M'), " 10");
  EXPECT_EQ(shown(*form, "imgCPU2Perf", 3, 'M'), " 20");
  EXPECT_EQ(form->FindPicture("imgCPU1Perf")->Picture(), form->imglstCPUPerf.Image(2));
  EXPECT_EQ(form->FindPicture("imgCPU2Perf")->Picture(), form->imglstCPUPerf.Image(4));
  EXPECT_EQ(shown(*form, "imgCPUTemp", 3, 'M'), " 61");
  EXPECT_EQ(shown(*form, "imgCPUVolt", 5, 'M'), " 1.46");
  EXPECT_EQ(shown(*form, "imgCPUFan", 5, 'M'), " 4100");
  EXPECT_EQ(form->TaskbarHides(), 1) << "the first tick hides the taskbar button";
  EXPECT_EQ(form->imglstCPUPerf.Count(), 21);
}

TEST_F(MainWindow, TheOverclockBarLoadsItsPictureFromTheResFolder) {
  std::filesystem::create_directories(fake.file("RES"));
  QImage bar(220, 14, QImage::Format_RGB32);
  bar.fill(Qt::white);
  bar.setPixel(10, 5, qRgb(40, 200, 90));
  ASSERT_TRUE(bar.save(QString::fromStdString(fake.file("RES/bar_05.bmp").string()), "BMP"));
  start();
  PictureControl* control = form->FindPicture("imgCPUBar");
  EXPECT_EQ(control->Picture().pixel(10, 5) & 0xFFFFFF, qRgb(40, 200, 90) & 0xFFFFFF) << "05: the nominal clock";
  EXPECT_EQ(form->grab(QRect(140, 121, 1, 1)).toImage().pixel(0, 0) & 0xFFFFFF,
            form->imgBackground->Picture().pixel(140, 121) & 0xFFFFFF)
      << "white is transparent";
  // 10 % above nominal: the first tick is a jump and dropped, the second
  // shows it; without bar_10.bmp the picture stays as it was.
  fake.timers.advance(3000);  // the first monitor tick re-applies the setting and refreshes the clock
  program->CurCpuFreq = 308000;
  fake.timers.advance(7000);
  EXPECT_EQ(shown(*form, "imgCPU", 7, 'L'), "3080.00");
  EXPECT_EQ(control->Picture().pixel(10, 5) & 0xFFFFFF, qRgb(40, 200, 90) & 0xFFFFFF);
}

TEST_F(MainWindow, TheDialsArePlacedThenTakeTheirPicturesWhenTheWindowIsActivated) {
  start();
  ASSERT_NE(form->Dials(), nullptr);
  EXPECT_EQ(std::vector<std::string>(fake.dials.calls.begin(), fake.dials.calls.begin() + 3),
            (std::vector<std::string>{"Move 0 124 71", "Move 1 231 -47", "Move 2 -45 147"}));
  ASSERT_EQ(fake.dials.widgets.size(), 3u);
  EXPECT_EQ(fake.dials.widgets[0]->objectName(), "DialixCPUTemp");
  EXPECT_EQ(fake.dials.widgets[0]->focusPolicy(), Qt::StrongFocus);
  fake.dials.calls.clear();
  form->activateWindow();
  QApplication::setActiveWindow(form);
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), fake.dials.widgets[0]) << "the first dial is first in the focus chain";
  const std::vector<std::string> loaded = {
      "SetBkBmp 0 spin.bmp 0 mask.bmp dot.bmp",  "SetBkBmp 1 spin.bmp 0 s_mask.bmp s_dot.bmp",
      "SetBkBmp 2 s_spin.bmp 0 s_mask.bmp s_dot.bmp", "SpinToEx 0 124 71 120",
      "SpinToEx 1 231 47 84",                       "SpinToEx 2 45 147 106"};
  EXPECT_EQ(fake.dials.calls, loaded);
  // Each tick turns them with the health data.
  fake.dials.calls.clear();
  fakeAFerrox().health.CpuTemperature = 100;
  fake.timers.advance(3000);
  EXPECT_EQ(fake.dials.calls.front(), "SpinToEx 0 124 71 180");
}

TEST_F(MainWindow, WithoutDialsTheWindowStillRunsItsTicks) {
  fake.dials.make = false;
  start();
  EXPECT_EQ(form->Dials(), nullptr);
  fake.timers.advance(15000);
  EXPECT_EQ(shown(*form, "imgCPUTemp", 3, 'M'), " 45");
}

TEST_F(MainWindow, TheTrayMenuRestoresTheWindowOrEndsTheProgram) {
  start();
  form->hide();
  form->Restore1->trigger();
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->TaskbarHides(), 1) << "a restore hides the taskbar button again";
  form->TrayIconClk->Clicked(QSystemTrayIcon::Trigger);
  EXPECT_EQ(form->TaskbarHides(), 2) << "a left click on the icon restores too";
  EXPECT_EQ(form->TrayIconClk->Hint(), "Veltro");
  EXPECT_EQ(form->windowType(), Qt::Tool) << "never a taskbar button of its own";
  EXPECT_FALSE(program->application.Terminated());
  form->Close1->trigger();
  EXPECT_TRUE(program->application.Terminated());
}

TEST_F(MainWindow, TheTuningPanelFollowsTheWindowWhenItMoves) {
  start();
  QTest::mouseMove(form->imgBackground, QPoint(30, 30));  // the background remembers where the window is
  form->move(100, 80);
  QCoreApplication::processEvents();
  const QPoint before = form->pos();
  form->move(300, 200);
  QCoreApplication::processEvents();
  // The moving message places the panel by the position the window had when the move began.
  EXPECT_EQ(program->frmTune->pos(), before + QPoint(237, 156));
  // The next mouse move over the background docks it at the new position.
  QTest::mouseMove(form->imgBackground, QPoint(31, 30));
  EXPECT_EQ(program->frmTune->pos(), form->pos() + QPoint(237, 156));
}

// A drag on the background or the bar moves the window by as much as the
// pointer moved, so the point taken stays under the pointer; a click that
// does not move starts no move.
TEST_F(MainWindow, DraggingMovesTheWindowByThePointersOffset) {
  start();
  for (const char* by : {"imgBackground", "imgCPUBar"}) {
    SCOPED_TRACE(by);
    form->move(100, 100);
    QCoreApplication::processEvents();
    PictureControl* c = form->FindPicture(by);
    ASSERT_NE(c, nullptr);
    const QPoint start = form->pos();
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(form->pos(), start) << "a click moves nothing";
    QTest::mousePress(c, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseMove(c, QPoint(25, 20));
    EXPECT_EQ(form->pos(), start + QPoint(20, 15));
    // The window moved under the pointer: the pointer is now 5 + 40 right of
    // where the button went down on the screen.
    QTest::mouseMove(c, QPoint(5 + 40 - 20, 5 - 10 - 15));
    EXPECT_EQ(form->pos(), start + QPoint(40, -10));
    EXPECT_EQ(program->frmTune->pos(), form->pos() + QPoint(237, 156)) << "the panel docks where the window went";
    QTest::mouseRelease(c, Qt::LeftButton, {}, QPoint(5, 5));
    const QPoint after = form->pos();
    QTest::mouseMove(c, QPoint(60, 60));
    EXPECT_EQ(form->pos(), after) << "released, the window stays";
  }
}

// Minimised, the tuning panel goes with the window and comes back docked
// beside it: into the tray where there is one, else to a taskbar button,
// so there is always a way back.
class Minimize : public MainWindow {
 protected:
  void TearDown() override { TrayIcon::SetAvailableForTest(std::nullopt); }
  void openPanel() {
    form->move(50, 40);
    QTest::mouseClick(form->FindPicture("imgT"), Qt::LeftButton, {}, QPoint(2, 2));
    fake.timers.advance(20 * 12);
    ASSERT_TRUE(program->frmTune->isVisible());
  }
  void minimize() { QTest::mouseClick(form->FindPicture("imgMin"), Qt::LeftButton, {}, QPoint(2, 2)); }
};

TEST_F(Minimize, IntoTheTrayAndBackWithThePanel) {
  TrayIcon::SetAvailableForTest(true);
  start();
  form->show();
  openPanel();
  minimize();
  EXPECT_FALSE(form->isVisible());
  EXPECT_FALSE(program->frmTune->isVisible()) << "the panel goes with the window";
  form->TrayIconClk->Clicked(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(form->isVisible());
  EXPECT_TRUE(program->frmTune->isVisible());
  EXPECT_EQ(program->frmTune->pos(), form->pos() + QPoint(237, 156));
  EXPECT_EQ(form->windowType(), Qt::Tool) << "with a tray, no taskbar button";
}

TEST_F(Minimize, WithoutATrayToATaskbarButtonAndBack) {
  TrayIcon::SetAvailableForTest(false);
  start();
  form->show();
  openPanel();
  minimize();
  EXPECT_EQ(form->windowType(), Qt::Window) << "a taskbar button brings it back";
  EXPECT_TRUE(form->isMinimized());
  EXPECT_FALSE(program->frmTune->isVisible());
  form->showNormal();
  QCoreApplication::processEvents();
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(form->isMinimized());
  EXPECT_TRUE(program->frmTune->isVisible());
  EXPECT_EQ(program->frmTune->pos(), form->pos() + QPoint(237, 156));
}

TEST_F(Minimize, AClosedPanelStaysClosed) {
  TrayIcon::SetAvailableForTest(true);
  start();
  form->show();
  minimize();
  form->TrayIconClk->Clicked(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(form->isVisible());
  EXPECT_FALSE(program->frmTune->isVisible());
}

// HELP and WEB open through the shell; a request that nothing on the
// machine can open is told in a box, not only logged.
TEST_F(MainWindow, HelpAndWebTellWhenNothingCanOpenThem) {
  start();
  for (const char* button : {"imgHelp", "imgWeb"}) {
    SCOPED_TRACE(button);
    fake.opened.clear();
    fake.shellResult = 42;
    const std::size_t boxes = fake.boxes.shown.size();
    QTest::mouseClick(form->FindPicture(button), Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_EQ(fake.opened.size(), 1u);
    EXPECT_EQ(fake.boxes.shown.size(), boxes) << "opened: nothing to tell";
    fake.shellResult = 31;  // no program for it
    QTest::mouseClick(form->FindPicture(button), Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_EQ(fake.boxes.shown.size(), boxes + 1);
    EXPECT_NE(fake.boxes.shown.back().text.find("Nothing on this machine could open it"), std::string::npos);
    EXPECT_NE(fake.boxes.shown.back().text.find(fake.opened.back()), std::string::npos) << "and what it was";
  }
  EXPECT_NE(fake.opened.front().find("http"), std::string::npos);
}

TEST_F(MainWindow, AResumeBroadcastReappliesTheLiveSettingAfterAManualApply) {
  fake.write("Config.ini", "[Default]\nuiCpuExtFreqIdx=2\nuiMultipilerIdx=3\nuiCpuVoltIdx=10\nuiAgpVoltIdx=1\n"
                           "uiMemVoltIdx=2\n");
  start();
  program->ManualApplied = true;
  trace().clear();
  platform::win::MessageQueue::instance().broadcast(platform::win::WM_POWERBROADCAST,
                                                    platform::win::PBT_APMRESUMESUSPEND, 0);
  platform::win::MessageQueue::instance().dispatchPending();
  EXPECT_EQ(traced("call OCAPI_Apply"), (std::vector<std::string>{"call OCAPI_Apply m=13 vco=2 cpu=10 agp=1 mem=2 bios=0"}));
}

TEST_F(MainWindow, TheWindowPlaysItsShowSoundWhenSoundsAreOn) {
  fake.write("Config.ini", "[Preference]\nSound=1\n");  // the preferences dialog reads it before the show
  start();
  EXPECT_EQ(traced("sound"), (std::vector<std::string>{"sound Dialog Pop Out 2000 1"}));
}

}  // namespace
