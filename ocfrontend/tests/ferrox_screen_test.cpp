// Ferrox's main window on a real X server (Xvfb), with the real libraries
// and dials after a few minutes of monitoring on the virtual clock:
// ImageMagick's import takes the window from the server, and its digit
// groups read back from the screenshot as the report says they show, with
// the three dials turned at their gauges.
#include <gtest/gtest.h>

#include <QImage>

#include <signal.h>

#include <chrono>
#include <map>
#include <sstream>
#include <thread>

#include "ocfrontend/tests/support/led_reader.h"
#include "ocfrontend/tests/support/scenario_run.h"
#include "ocfrontend/ui/image_list.h"
#include "ocfrontend/ui/layout.h"
#include "platform/win/process.h"

using namespace ferrox;
using namespace ferrox::testing;

namespace {

// Pixels of a colour (within a little) inside a box of the picture.
int pixelsNear(const QImage& image, const QRect& box, QRgb colour) {
  int n = 0;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    for (int x = box.left(); x <= box.right(); ++x) {
      if (!image.valid(x, y)) continue;
      QRgb p = image.pixel(x, y);
      if (std::abs(qRed(p) - qRed(colour)) < 12 && std::abs(qGreen(p) - qGreen(colour)) < 12 &&
          std::abs(qBlue(p) - qBlue(colour)) < 12)
        ++n;
    }
  }
  return n;
}

// A "window <form> x y w h" line of the scenario's report: the form, where
// its skin lies on the screen, and the screen taken with it (kept in the
// folder `keep` names, when that is set).
struct ShownWindow {
  std::string name;
  QRect skin;
  QImage screen;
};
ShownWindow shownWindow(const std::string& line, const std::filesystem::path& folder, const char* keep) {
  std::istringstream in(line.substr(line.find(' ') + 1));
  ShownWindow out;
  int x = 0, y = 0, w = 0, h = 0;
  in >> out.name >> x >> y >> w >> h;
  out.skin = QRect(x, y, w, h);
  out.screen = QImage(QString::fromStdString((folder / (out.name + ".png")).string()));
  if (const char* to = std::getenv(keep))
    out.screen.save(QString::fromStdString((std::filesystem::path(to) / (out.name + ".png")).string()));
  return out;
}

TEST(FerroxScreen, TheMainWindowShowsItsReadoutsAndThreeTurnedDials) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  ScenarioRun run;
  const std::filesystem::path shot = run.machine().dir() / "ferrox-main.png";
  ASSERT_EQ(run.run({"--script", "monitor", "--grab", shot.string()}), 0) << run.output();
  QImage grabbed(QString::fromStdString(shot.string()));
  ASSERT_FALSE(grabbed.isNull()) << run.output();
  EXPECT_EQ(grabbed.size(), QSize(504, 313));
  if (const char* keep = std::getenv("FERROX_SCREENSHOT")) grabbed.save(keep);

  auto last = fields(run.starting("tick ").back());
  ImageList large = ImageList::FromResource(":/ferrox/led/imglstNumL.png", 22, 27);
  ImageList medium = ImageList::FromResource(":/ferrox/led/imglstNumM.png", 9, 12);
  ASSERT_EQ(large.Count(), 12);
  auto trimmed = [](std::string s) { return s.erase(0, s.find_first_not_of(' ')); };
  EXPECT_EQ(trimmed(shownIn(grabbed, 290, 26, 7, large)), last["imgCPU"]);
  EXPECT_EQ(trimmed(shownIn(grabbed, 110, 95, 3, medium)), last["imgCPUTemp"]);
  EXPECT_EQ(trimmed(shownIn(grabbed, 20, 182, 5, medium)), last["imgCPUFan"]);
  EXPECT_EQ(trimmed(shownIn(grabbed, 208, 70, 5, medium)), last["imgCPUVolt"]);
  for (const auto& r : layout::kMainReadouts) {
    if (std::string(r.prefix) == "imgMemoryVolt" || std::string(r.prefix) == "imgAGPVolt") {
      EXPECT_EQ(trimmed(shownIn(grabbed, r.left, r.top, r.width, medium)), last[r.prefix]) << r.prefix;
    }
  }

  // The dials' windows over their gauges: the picture there is not the
  // skin's, and it holds the needle's colour (the large dial's on the
  // temperature and voltage gauges, the small one's on the fan gauge).
  const QImage skin(":/ferrox/main/imgBackground.png");
  auto differing = [&](const QRect& box) {
    int n = 0;
    for (int y = box.top(); y <= box.bottom(); ++y)
      for (int x = box.left(); x <= box.right(); ++x) n += (grabbed.pixel(x, y) & 0xFFFFFF) != (skin.pixel(x, y) & 0xFFFFFF);
    return n;
  };
  const QRgb needle = qRgb(255, 90, 40), smallNeedle = qRgb(255, 200, 40);
  const QRect temperature(92, 39, 64, 64), voltage(199, 15, 64, 64), fan(21, 123, 48, 48);
  for (const QRect& box : {temperature, voltage, fan}) EXPECT_GT(differing(box), 150) << box.x() << "," << box.y();
  EXPECT_GT(pixelsNear(grabbed, temperature, needle), 20);
  EXPECT_GT(pixelsNear(grabbed, voltage, needle), 20);
  EXPECT_GT(pixelsNear(grabbed, fan, smallNeedle), 4);
  EXPECT_EQ(pixelsNear(grabbed, QRect(300, 200, 150, 100), needle), 0) << "nothing of a dial elsewhere";
  EXPECT_EQ(differing(QRect(300, 90, 60, 20)), 0) << "the skin elsewhere as it is";
}

// The tuning panel opened from the main window: on the screen, beside the
// window at (237, 156), its skin where no control lies, over the main
// window's; and its CPU value reads the multiplier one lower.
TEST(FerroxScreen, TheTuningPanelShowsBesideTheMainWindow) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  ScenarioRun run;
  const std::filesystem::path shot = run.machine().dir() / "ferrox-panel.png";
  ASSERT_EQ(run.run({"--script", "panel", "--grab-root", shot.string()}), 0) << run.output();
  EXPECT_EQ(run.starting("panel "), (std::vector<std::string>{"panel at 237,156 shown"}));
  QImage screen(QString::fromStdString(shot.string()));
  ASSERT_FALSE(screen.isNull()) << run.output();
  if (const char* keep = std::getenv("FERROX_PANEL_SCREENSHOT")) screen.save(keep);
  const QImage panel(":/ferrox/tune/imgBackground.png");
  ASSERT_FALSE(panel.isNull());
  // The title strip and the lower margin of the panel's skin, where no
  // control lies, as they stand on the screen.
  int same = 0, seen = 0;
  for (const QRect& box : {QRect(150, 12, 150, 6), QRect(40, 177, 150, 6)}) {
    for (int y = box.top(); y <= box.bottom(); ++y) {
      for (int x = box.left(); x <= box.right(); ++x) {
        ++seen;
        same += (screen.pixel(237 + x, 156 + y) & 0xFFFFFF) == (panel.pixel(x, y) & 0xFFFFFF);
      }
    }
  }
  EXPECT_GT(same, seen * 9 / 10) << same << " of " << seen;
  ImageList medium = ImageList::FromResource(":/ferrox/led/imglstNumM.png", 9, 12);
  const std::string cpu = shownIn(screen, 237 + layout::kTuneReadouts[0].left, 156 + layout::kTuneReadouts[0].top, 6, medium);
  EXPECT_EQ(cpu.substr(cpu.find_first_not_of(' ')), "13");
}

// Every window as a user opens it, taken from the screen: no pixel of a key
// colour (the dialogs' RGB 255,189,255, the main window's magenta) shows
// anywhere on it, around its buttons included; and every text fits its
// control: each label's and check box's text its room, each list's widest
// row its viewport, with no horizontal scroll bar. The screen pictures
// stay in FERROX_WINDOWS_SCREENSHOTS, when it names a folder.
TEST(FerroxScreen, NoWindowShowsAKeyColourAndEveryTextFits) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  ScenarioRun run;
  const std::filesystem::path folder = run.machine().dir() / "windows";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(run.run({"--script", "windows", "--grab-dir", folder.string()}), 0) << run.output();
  const auto windows = run.starting("window ");
  ASSERT_EQ(windows.size(), 13u) << run.output();
  for (const std::string& line : windows) {
    const ShownWindow win = shownWindow(line, folder, "FERROX_WINDOWS_SCREENSHOTS");
    SCOPED_TRACE(win.name);
    ASSERT_FALSE(win.screen.isNull());
    const QImage shown = win.screen.copy(win.skin);
    int key = 0;
    for (int py = 0; py < shown.height(); ++py)
      for (int px = 0; px < shown.width(); ++px) {
        const QRgb p = shown.pixel(px, py) & 0xFFFFFF;
        key += p == 0xFFBDFF || p == 0xFF00FF;
      }
    EXPECT_EQ(key, 0) << "key-colour pixels";
  }
  const auto fits = run.starting("fit ");
  ASSERT_GT(fits.size(), 30u);
  for (const std::string& line : fits) {
    std::istringstream in(line.substr(4));
    std::string form, control, scrollbar;
    int text = 0, room = 0;
    in >> form >> control >> text >> room >> scrollbar;
    // A list's rows keep a pixel of room at either side.
    if (control == "lstCommon") text += 2;
    EXPECT_LE(text, room) << line;
    EXPECT_EQ(scrollbar, "") << line;
  }
}

// The tuning panel's open dialog on the screen: it opens on drive C, wholly
// on the screen; its first filter lists folders and programs, not the
// libraries beside Ferrox that carry the run bit too; every text of its
// details fits its column; a path off the machine typed into it is refused
// in the dialog, which says why; led off the drive it stays on it; and a
// program of the machine comes back under its Windows name. The screen
// pictures stay in FERROX_WINDOWS_SCREENSHOTS, when it names a folder.
TEST(FerroxScreen, TheOpenDialogListsTheMachinesProgramsInColumnsThatFit) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  ScenarioRun run;
  const std::filesystem::path folder = run.machine().dir() / "windows";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(run.run({"--script", "browse", "--grab-dir", folder.string()}), 0) << run.output();
  const std::string machine = std::filesystem::canonical(run.machine().dir()).string();
  EXPECT_EQ(run.starting("open dialog "),
            (std::vector<std::string>{"open dialog " + machine + "/drive_c",
                                      "open dialog " + machine + "/drive_c/Program Files/Ferrox"}));
  const auto listed = run.starting("listed ");
  ASSERT_EQ(listed.size(), 2u) << run.output();
  EXPECT_EQ(listed[0], "listed Program Files Temp Users Windows");
  EXPECT_EQ(listed[1], "listed Ferrox RES ferrox_scenario manual") << "no lib*.so";
  const auto columns = run.starting("column ");
  EXPECT_GT(columns.size(), 20u);
  for (const std::string& line : columns) {
    std::istringstream in(line.substr(7));
    int column = 0, text = 0, room = 0;
    in >> column >> text >> room;
    EXPECT_LE(text, room) << line;
  }
  for (const std::string& line : run.starting("dialog at ")) {
    std::istringstream in(line.substr(10));
    int x = 0, y = 0, w = 0, h = 0;
    in >> x >> y >> w >> h;
    EXPECT_TRUE(QRect(0, 0, 800, 600).contains(QRect(x, y, w, h))) << line;
  }
  EXPECT_EQ(run.starting("refused "),
            (std::vector<std::string>{
                "refused shown Only a program on this machine's drives can be run: /usr/bin/env is not on them."}));
  EXPECT_EQ(run.starting("led off "),
            (std::vector<std::string>{"led off " + machine + "/drive_c/Program Files/Ferrox"}));
  EXPECT_EQ(run.starting("chosen "), (std::vector<std::string>{"chosen closed"}));
  EXPECT_EQ(run.starting("browsed "), (std::vector<std::string>{"browsed C:\\Program Files\\Velmora\\LPX\\LPXWin.exe"}));
  if (const char* keep = std::getenv("FERROX_WINDOWS_SCREENSHOTS")) {
    for (const char* shot : {"open-dialog", "open-dialog-ferrox", "open-dialog-refused"})
      QImage(QString::fromStdString((folder / (std::string(shot) + ".png")).string()))
          .save(QString::fromStdString((std::filesystem::path(keep) / (std::string(shot) + ".png")).string()));
  }
}

// Dialogs fading in under a compositor that draws windows' shadows
// (xcompmgr -c): where a dialog's window would reach past its skin (its
// design client area), the screen shows what lies behind, not a dark
// rectangle. Each dialog is caught four ticks into its fade in, docked over
// the main window's cut-out corner.
TEST(FerroxScreen, FadingDialogsDrawNothingOutsideTheirSkinsUnderACompositor) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  const std::filesystem::path compositor = "/usr/bin/xcompmgr";
  ASSERT_TRUE(std::filesystem::exists(compositor)) << "xcompmgr (scripts/install-deps) is missing";
  ScenarioRun run;
  platform::win::DWORD error = 0;
  auto composite = platform::win::startProcess(compositor, {"-c"}, run.machine().dir(), &error,
                                               run.machine().dir() / "xcompmgr.log");
  ASSERT_TRUE(composite) << error;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const std::filesystem::path folder = run.machine().dir() / "fade";
  std::filesystem::create_directories(folder);
  const int code = run.run({"--script", "fade", "--grab-dir", folder.string()});
  ::kill(composite->pid(), SIGTERM);
  composite->wait(std::chrono::seconds(10));
  ASSERT_EQ(code, 0) << run.output();
  const auto fading = run.starting("fading ");
  ASSERT_EQ(fading.size(), 3u) << run.output();
  for (const std::string& line : fading) EXPECT_LT(std::stoi(line.substr(line.rfind(' ') + 1)), 255) << line;

  // The design client areas, which the windows once had beyond their skins.
  const std::map<std::string, QSize> design = {
      {"frmConfirmS", QSize(353, 205)}, {"frmTune", QSize(588, 351)}, {"frmList", QSize(625, 190)}};
  for (const std::string& line : run.starting("window ")) {
    const ShownWindow win = shownWindow(line, folder, "FERROX_FADE_SCREENSHOTS");
    SCOPED_TRACE(win.name);
    ASSERT_FALSE(win.screen.isNull());
    const QImage& screen = win.screen;
    const std::string& name = win.name;
    const int x = win.skin.x(), y = win.skin.y(), w = win.skin.width(), h = win.skin.height();
    const QRgb behind = screen.pixel(screen.width() - 2, screen.height() - 2);
    // Beyond the skin to the right and below, clear of the skin's and the
    // main window's own shadows (the main window ends at 584, 353).
    const QRect past(x, y, design.at(name).width(), design.at(name).height());
    int dark = 0, seen = 0;
    for (int py = past.top(); py <= past.bottom(); ++py) {
      for (int px = past.left(); px <= past.right(); ++px) {
        const bool nearSkin = px < x + w + 30 && py < y + h + 30;
        const bool nearMain = px < 584 + 30 && py < 353 + 30;
        if (nearSkin || nearMain || !screen.valid(px, py)) continue;
        ++seen;
        dark += (screen.pixel(px, py) & 0xFFFFFF) != (behind & 0xFFFFFF);
      }
    }
    EXPECT_GT(seen, 0);
    EXPECT_EQ(dark, 0) << "of " << seen << " pixels past the skin";
  }
}

// The borderless main window dragged with the X server's own pointer, with
// no window manager on the screen: it moves by the pointer's offset.
TEST(FerroxScreen, TheMainWindowDragsByThePointersOffsetWithoutAWindowManager) {
  ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under xvfb-run";
  ScenarioRun run;
  ASSERT_EQ(run.run({"--script", "drag"}), 0) << run.output();
  EXPECT_EQ(run.starting("drag"), (std::vector<std::string>{"dragged 120 70"})) << run.output();
}

}  // namespace
