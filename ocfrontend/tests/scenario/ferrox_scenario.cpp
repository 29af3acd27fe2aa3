// ferrox_scenario: Ferrox's windows with the real AFerrox, the real Dialix
// and the simulated board of the machine it runs on, on a virtual clock, so
// that minutes of monitoring cost no real time. It plays a script, and
// writes what the windows show (the digit groups read back from their
// pictures), what the board does and what the dials look like to a report.
//
//   ferrox_scenario --report <file> [--script monitor|preset|restart|after|lists|panel|windows|fade|drag|browse]
//                   [--grab <png> | --grab-root <png>] [--grab-dir <folder>]
//
// --grab takes the main window, --grab-root the whole screen. The windows
// script shows every window in turn and takes the screen with each into
// --grab-dir (<window>.png), reporting where the window lies on it and how
// each of its texts fits its control.
//
// The end-to-end tests copy it into a machine's Ferrox folder: AFerrox and
// Dialix find their files beside the program that loads them.
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QRegion>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <QTreeView>
#include <QWidget>

#include <dlfcn.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>

#include "ocfrontend/core/list_choice.h"
#include "ocfrontend/core/module_loader.h"
#include "ocfrontend/tests/support/fake_environment.h"
#include "ocfrontend/tests/support/led_reader.h"
#include "ocfrontend/tests/support/virtual_timers.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/frm_confirm_s.h"
#include "ocfrontend/ui/frm_ferrox.h"
#include "ocfrontend/ui/frm_list.h"
#include "ocfrontend/ui/frm_prefer.h"
#include "ocfrontend/ui/frm_save.h"
#include "ocfrontend/ui/frm_tune.h"
#include "platform/com/qt/qt_ui.h"
#include "platform/win/clock.h"
#include "platform/win/messages.h"
#include "platform/win/process.h"
#include "platform/win/system.h"
#include "sim/board/gio_device.h"
#include "platform/fonts/project_fonts.h"

namespace fs = std::filesystem;
using namespace ferrox;

namespace {

// The machine's clock and the windows' timers move together; the worker
// thread waits on the same clock.
class Time : public TimerFactory {
 public:
  std::unique_ptr<Timer> newTimer() override { return timers_.newTimer(); }
  void sleep(unsigned ms) override {
    timers_.sleep(ms);
    clock.advance(ms);
    wake();
  }
  // Moves both on, a second at a time, and lets the window system catch up.
  void advance(unsigned ms) {
    for (unsigned done = 0; done < ms; done += 1000) {
      const unsigned step = std::min(1000u, ms - done);
      clock.advance(step);
      wake();
      timers_.advance(step);
      QCoreApplication::processEvents();
      platform::win::MessageQueue::instance().dispatchPending();
    }
  }
  void wake() {
    std::lock_guard lock(mutex);
    cv.notify_all();
  }

  platform::win::VirtualClock clock{1000};
  std::mutex mutex;
  std::condition_variable cv;

 private:
  testing::VirtualTimers timers_;
};

Time& time() {
  static Time t;  // outlives the board, which keeps the clock
  return t;
}

class ClockPacer : public Pacer {
 public:
  void wait(std::chrono::milliseconds period) override {
    Time& t = time();
    const std::uint64_t until = t.clock.nowMs() + static_cast<std::uint64_t>(period.count());
    std::unique_lock lock(t.mutex);
    t.cv.wait(lock, [&] { return interrupted_ || t.clock.nowMs() >= until; });
  }
  void interrupt() override {
    {
      std::lock_guard lock(time().mutex);
      interrupted_ = true;
    }
    time().cv.notify_all();
  }

 private:
  bool interrupted_ = false;
};

// Written by the GUI thread and, for the clock readings, the worker.
class Report {
 public:
  explicit Report(const std::string& file) : out_(file) {}
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    out_ << text << '\n';
    out_.flush();
  }

 private:
  std::mutex mutex_;
  std::ofstream out_;
};

class ReportBoxes : public MessageBoxes {
 public:
  explicit ReportBoxes(Report& r) : r_(r) {}
  void Plain(const std::string& c, const std::string& t) override { r_.line("box Plain " + c + ": " + t); }
  void System(const std::string& c, const std::string& t) override { r_.line("box System " + c + ": " + t); }
  void Exception(const std::string& c, const std::string& t) override { r_.line("box Exception " + c + ": " + t); }
  void Timed(const std::string& c, const std::string& t, unsigned) override { r_.line("box Timed " + c + ": " + t); }

 private:
  Report& r_;
};

// A dialog shown modally plays the script's next answer for it: the user
// waits for the fade in, acts (clicks, chooses a row), and the dialog fades
// out; one with no answer left is closed by the window system.
class ScriptLoops : public Loops {
 public:
  explicit ScriptLoops(Report& r) : report_(r) {}
  void Run() override {}
  void Quit() override { quit = true; }
  void RunModal(SkinnedForm& form) override;
  std::deque<std::function<void(SkinnedForm&)>> answers;
  bool quit = false;

 private:
  Report& report_;
};

void ScriptLoops::RunModal(SkinnedForm& form) {
  form.show();
  time().advance(1000);
  report_.line("modal " + form.objectName().toStdString());
  if (answers.empty()) {
    form.close();
  } else {
    auto answer = std::move(answers.front());
    answers.pop_front();
    answer(form);
  }
  time().advance(1000);
}

void click(QWidget* control) {
  if (!control) return;
  QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(2, 2));
  QCoreApplication::processEvents();
}

void clickOn(SkinnedForm& form, const char* name) { click(form.FindPicture(name)); }

struct Group {
  const char* prefix;
  int width;
  char list;
};
const Group kGroups[] = {
    {"imgCPU", 7, 'L'},        {"imgCPUExt", 7, 'M'},     {"imgFSB", 7, 'M'},       {"imgCPURatio", 4, 'M'},
    {"imgCPUTemp", 3, 'M'},    {"imgMBTemp", 3, 'M'},     {"imgCPUFan", 5, 'M'},    {"imgPowerFan", 5, 'M'},
    {"imgChassisFan", 5, 'M'}, {"imgCPUVolt", 5, 'M'},    {"imgMemoryVolt", 5, 'M'}, {"imgAGPVolt", 5, 'M'},
    {"imgCPU1Perf", 3, 'M'},   {"imgCPU2Perf", 3, 'M'},
};

std::string trimmed(std::string s) {
  s.erase(0, s.find_first_not_of(' '));
  return s;
}

std::string readouts(TfrmFerrox& form) {
  std::string out;
  for (const Group& g : kGroups) {
    out += std::string(out.empty() ? "" : " ") + g.prefix + "=" +
           trimmed(testing::shownOn(form, g.prefix, g.width, form.GlyphLists.at(g.list)));
  }
  return out;
}

// A dial as the window system shapes it: its place and outline.
std::string dialShape(TfrmFerrox& form, int i) {
  SpinDialControl* dial = form.Dials() ? form.Dials()->Dial(i) : nullptr;
  QWidget* w = dial ? dial->Widget() : nullptr;
  if (!w) return "none";
  std::uint64_t hash = 1469598103934665603ull;
  for (const QRect& r : w->mask()) {
    for (int v : {r.x(), r.y(), r.width(), r.height()}) hash = (hash ^ static_cast<std::uint32_t>(v)) * 1099511628211ull;
  }
  std::ostringstream s;
  s << w->x() << "," << w->y() << "," << w->width() << "x" << w->height() << "#" << std::hex << hash;
  return s.str();
}

std::string boardState() {
  auto board = sim::board::boardOf(platform::win::System::current().devices());
  if (!board) return "board=none";
  auto lock = board->lock();
  const int g = board->monitor().reg(0, 0x03) >> 4;  // the grade the library was sent
  std::ostringstream s;
  s << "grade=" << g << " load=" << board->cpuLoad() << " sensed=" << static_cast<int>(board->monitor().thermal().cpuTemperature())
    << " clock=" << board->cpuFrequency() << " ratio=" << static_cast<int>(board->cpu().ratio())
    << " boot=" << board->lastBoot();
  return s.str();
}

void setLoad(double percent) {
  if (auto board = sim::board::boardOf(platform::win::System::current().devices())) {
    auto lock = board->lock();
    board->setCpuLoad(percent);
  }
}

fs::path findProgram(const std::string& name) {
  std::stringstream dirs(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(dirs, dir, ':');) {
    fs::path p = fs::path(dir) / name;
    std::error_code ec;
    if (!dir.empty() && fs::is_regular_file(p, ec)) return p;
  }
  return {};
}

// ImageMagick's import takes the window from the X server, while this
// program keeps answering it.
bool grab(const std::string& window, const std::string& file, Report& report) {
  fs::path import = findProgram("import");
  if (import.empty()) {
    report.line("grab: import is not installed");
    return false;
  }
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(import, {"-window", window, file},
                                       fs::path(file).parent_path(), &error, fs::path(file + ".log"));
  if (!p) return false;
  for (int round = 0; round < 6000; ++round) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (auto code = p->wait(std::chrono::milliseconds(10))) {
      report.line("grab " + std::to_string(*code));
      return *code == 0;
    }
  }
  return false;
}

void monitorScript(TfrmFerrox& form, Report& report) {
  auto tick = [&](int n) {
    time().advance(3000);
    report.line("tick " + std::to_string(n) + " " + boardState() + " " + readouts(form) + " dial0=" +
                dialShape(form, 0) + " dial1=" + dialShape(form, 1) + " dial2=" + dialShape(form, 2));
  };
  int n = 0;
  setLoad(10);
  report.line("phase idle");
  for (int i = 0; i < 20; ++i) tick(++n);
  setLoad(100);
  report.line("phase busy");
  for (int i = 0; i < 40; ++i) tick(++n);
}

std::string state(TfrmFerrox& form) { return boardState() + " " + readouts(form); }

void ticks(TfrmFerrox& form, Report& report, int count, const char* what) {
  for (int i = 0; i < count; ++i) time().advance(3000);
  report.line(std::string(what) + " " + state(form));
}

// A performance preset from the main window's list: row `row`, confirmed.
void presetScript(FerroxProgram& program, ScriptLoops& loops, Report& report, int row) {
  TfrmFerrox& form = *program.frmFerrox;
  ticks(form, report, 2, "before");
  loops.answers.push_back([row](SkinnedForm& list) {
    static_cast<TfrmList&>(list).lstCommon->setCurrentRow(row);
    clickOn(list, "imgApply");
  });
  loops.answers.push_back([](SkinnedForm& confirm) { clickOn(confirm, "imgOK"); });
  loops.answers.push_back([](SkinnedForm& confirm) { clickOn(confirm, "imgNo"); });  // should it ask for a restart
  clickOn(form, "imgGame");
  ticks(form, report, 3, "after");
}

// The tuning panel opened beside the main window after a few ticks, with
// the multiplier chosen and one lower.
TfrmTune& multiplierOneLower(FerroxProgram& program, Report& report) {
  TfrmFerrox& form = *program.frmFerrox;
  ticks(form, report, 2, "before");
  clickOn(form, "imgT");
  time().advance(1000);
  TfrmTune& tune = *program.frmTune;
  clickOn(tune, "imgOpt1");
  clickOn(tune, "imgMinCPU");
  return tune;
}

// The multiplier one lower, applied, the restart answered Yes.
void restartScript(FerroxProgram& program, ScriptLoops& loops, Report& report) {
  TfrmTune& tune = multiplierOneLower(program, report);
  report.line("tuned imgCPUFreq=" + trimmed(testing::shownOn(tune, "imgCPUFreq", 6, tune.imglstNumM)));
  loops.answers.push_back([](SkinnedForm& confirm) { clickOn(confirm, "imgOK"); });
  loops.answers.push_back([](SkinnedForm& confirm) { clickOn(confirm, "imgYes"); });
  clickOn(tune, "imgApy");
  report.line(std::string("restarted ") + (loops.quit ? "yes" : "no"));
}

// The same, not yet applied: the panel beside the main window.
void panelScript(FerroxProgram& program, Report& report) {
  TfrmTune& tune = multiplierOneLower(program, report);
  time().advance(1000);
  const TfrmFerrox& form = *program.frmFerrox;
  report.line("panel at " + std::to_string(tune.x() - form.x()) + "," + std::to_string(tune.y() - form.y()) +
              (tune.isVisible() ? " shown" : " hidden"));
}

// The rows a list dialog shows, joined by '|'.
std::string rowsOf(SkinnedForm& form) {
  QListWidget* list = static_cast<TfrmList&>(form).lstCommon;
  std::string out;
  for (int i = 0; i < list->count(); ++i) out += (i ? "|" : "") + list->item(i)->text().toStdString();
  return out;
}

// Every list the value chooser offers, each closed without a choice, and
// the library's own tables beside them, read from its exports.
void listsScript(FerroxProgram& program, ScriptLoops& loops, Report& report) {
  TfrmFerrox& form = *program.frmFerrox;
  auto shown = [&](const std::string& what, const std::function<void()>& open) {
    loops.answers.push_back([&report, what](SkinnedForm& list) {
      report.line("list " + what + " " + rowsOf(list));
      list.close();
    });
    open();
  };
  shown("performance", [&] { clickOn(form, "imgGame"); });
  shown("silent", [&] { clickOn(form, "imgQuiet"); });
  clickOn(form, "imgT");
  time().advance(1000);
  TfrmTune& tune = *program.frmTune;
  clickOn(tune, "imgOpt0");
  shown("vco", [&] { clickOn(tune, "imgShoCPU"); });
  clickOn(tune, "imgOpt1");
  shown("ratio", [&] { clickOn(tune, "imgShoCPU"); });
  for (const auto& [option, what] : {std::pair{"imgOpt2", "cpuvolt"}, std::pair{"imgOpt3", "agpvolt"},
                                     std::pair{"imgOpt4", "memvolt"}}) {
    clickOn(tune, option);
    shown(what, [&] { clickOn(tune, "imgShoVolt"); });
  }

  const OcApi& api = program.libraries.Api();
  auto names = [&](int kind) {
    std::vector<TPresetName> n(static_cast<std::size_t>(api.OCAPI_GetPresetList(kind, nullptr) >> 16));
    api.OCAPI_GetPresetList(kind, n.data());
    std::string out;
    for (const auto& name : n) out += (out.empty() ? "" : "|") + std::string(name.Name, strnlen(name.Name, sizeof name.Name));
    return out;
  };
  report.line("table performance " + names(2));
  report.line("table silent " + names(1));
  std::uint32_t rows = 0;
  const TsmValueT1* vco = api.OCAPI_GetVcoList(&rows);
  TCpuInfo cpu{};
  api.OCAPI_GetCpuInfo(&cpu);
  std::ostringstream v;
  v << "table vco divider=" << static_cast<int>(cpu.CpuDivider) << " mhz=";
  v.precision(9);
  for (std::uint32_t i = 0; vco && i < rows; ++i) v << (i ? "|" : "") << vco[i].MHz;
  report.line(v.str());
  // The ratios the library offers: its own export, which the front end
  // does not bind.
  using RatioList = std::int32_t (*)(std::uint16_t*);
  void* self = dlopen((program.env.exeFolder / "libAFerrox.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
  auto ratios = self ? reinterpret_cast<RatioList>(dlsym(self, "OCAPI_GetMultipilerList")) : nullptr;
  std::string r;
  if (ratios) {
    std::vector<std::uint16_t> list(static_cast<std::size_t>(ratios(nullptr)) / sizeof(std::uint16_t));
    ratios(list.data());
    for (std::uint16_t x : list) r += (r.empty() ? "" : "|") + std::to_string(x);
  }
  if (self) dlclose(self);
  report.line("table ratio " + r);
  auto volts = [&](const char* what, auto get, std::size_t count) {
    std::vector<TVoltageEntry> list(count);
    get(list.data());
    std::string out;
    for (TVoltageEntry e : list) out += (out.empty() ? "" : "|") + std::to_string(e);
    report.line(std::string("table ") + what + " " + out);
  };
  volts("cpuvolt", api.OCAPI_GetCpuVoltageList, kOcapiCpuVoltageCount);
  volts("agpvolt", api.OCAPI_GetAgpVoltageList, kOcapiAgpVoltageCount);
  volts("memvolt", api.OCAPI_GetMemoryVoltageList, kOcapiMemoryVoltageCount);
}

// How a form's texts fit: "fit <form> <control> <text width> <room>" for
// each label and check box with a text (the room is what the control has
// for its text), and for a list box its rows' widest text against its
// viewport and whether it shows a horizontal scroll bar.
void reportFit(SkinnedForm& form, Report& report) {
  const std::string name = form.objectName().toStdString();
  for (QLabel* l : form.findChildren<QLabel*>()) {
    if (l->text().isEmpty() || !l->isVisibleTo(&form)) continue;
    const int room = l->contentsRect().width() - 2 * l->margin() - std::max(0, l->indent());
    report.line("fit " + name + " " + l->objectName().toStdString() + " " +
                std::to_string(l->fontMetrics().horizontalAdvance(l->text())) + " " + std::to_string(room));
  }
  for (QCheckBox* c : form.findChildren<QCheckBox*>()) {
    if (c->text().isEmpty()) continue;
    report.line("fit " + name + " " + c->objectName().toStdString() + " " + std::to_string(c->sizeHint().width()) +
                " " + std::to_string(c->width()));
  }
  for (QListWidget* list : form.findChildren<QListWidget*>()) {
    int widest = 0;
    for (int i = 0; i < list->count(); ++i)
      widest = std::max(widest, list->fontMetrics().horizontalAdvance(list->item(i)->text()));
    report.line("fit " + name + " " + list->objectName().toStdString() + " " + std::to_string(widest) + " " +
                std::to_string(list->viewport()->width()) +
                (list->horizontalScrollBar()->isVisible() ? " scrollbar" : ""));
  }
}

// The screen with `form` on it, into `folder`/<form>.png, and where the
// form lies: "window <form> x y w h".
void grabWindow(SkinnedForm& form, const std::string& folder, Report& report) {
  // The window system maps and draws it in its own time.
  if (!QTest::qWaitForWindowExposed(&form, 5000)) report.line("not exposed " + form.objectName().toStdString());
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
  const std::string name = form.objectName().toStdString();
  const QPoint at = form.mapToGlobal(QPoint(0, 0));
  const QRect skin = form.imgBackground->geometry();
  report.line("window " + name + " " + std::to_string(at.x() + skin.x()) + " " + std::to_string(at.y() + skin.y()) +
              " " + std::to_string(skin.width()) + " " + std::to_string(skin.height()));
  grab("root", folder + "/" + name + ".png", report);
  reportFit(form, report);
}

// Every window in turn, as a user opens them: the main window, the tuning
// panel, the value chooser with the panel's CPU list (small skin) and the
// performance list (large where it has 8 names), the confirmation with each
// of its questions, the preset-save and the preferences dialogs.
void windowsScript(FerroxProgram& program, ScriptLoops& loops, Report& report, const std::string& folder) {
  TfrmFerrox& form = *program.frmFerrox;
  // Away from the screen's corner: the preferences dialog opens left of
  // its button by half its width.
  form.move(80, 40);
  ticks(form, report, 2, "before");
  grabWindow(form, folder, report);
  clickOn(form, "imgT");
  time().advance(1000);
  TfrmTune& tune = *program.frmTune;
  tune.move(form.x() + 237, form.y() + 156);
  grabWindow(tune, folder, report);
  tune.hide();
  auto shown = [&](const std::string& as, bool close) {
    return [&report, &folder, as, close](SkinnedForm& f) {
      f.setObjectName(QString::fromStdString(as));
      grabWindow(f, folder, report);
      if (close) f.close();
    };
  };
  const QString listName = program.frmList->objectName();
  loops.answers.push_back(shown("frmList-small", true));
  clickOn(tune, "imgShoCPU");
  loops.answers.push_back(shown("frmList-large", true));
  clickOn(form, "imgGame");
  program.frmList->setObjectName(listName);

  TfrmConfirmS& confirm = *program.frmConfirmS;
  const QString confirmName = confirm.objectName();
  const FerroxTexts& t = form.Texts;
  int question = 0;
  for (const std::string& text : {t.askDefault, t.askPerformance, t.askSilent, t.askUserPreset + "3?", t.needsRestart,
                                  t.askRestart, tune.Panel().Texts.askApply}) {
    program.ConfirmText1 = text;
    program.ConfirmText2 = "Performance preset 1";
    loops.answers.push_back(shown("frmConfirmS-" + std::to_string(++question), true));
    confirm.ShowConfirm(question % 3 + 1);
  }
  confirm.setObjectName(confirmName);
  loops.answers.push_back(shown("frmSave", true));
  program.frmSave->ShowModal();
  program.frmSave->setObjectName("frmSave");
  loops.answers.push_back(shown("frmPrefer", true));
  clickOn(form, "imgPrefer");
}

// The tuning panel's open dialog as a user meets it: where it opens, what
// its first filter lists ("listed <names>"), whether each column of the
// details holds its widest text ("column <n> <text> <room>"); then a path
// off the machine typed into it ("refused <shown> <why>"), the parent of a
// drive ("led off <folder>"), and a program of the machine chosen
// ("browsed <the run box>"). The screen with the dialog goes into
// --grab-dir as open-dialog.png and open-dialog-refused.png.
void browseScript(FerroxProgram& program, Report& report, const std::string& folder) {
  TfrmFerrox& form = *program.frmFerrox;
  form.move(80, 40);
  clickOn(form, "imgT");
  time().advance(1000);
  TfrmTune& tune = *program.frmTune;
  tune.move(form.x() + 237, form.y() + 156);
  const fs::path machine = platform::win::System::current().machineDir();
  QTimer::singleShot(0, [&report, &folder, machine] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (!dialog) {
      report.line("no open dialog");
      return;
    }
    if (!QTest::qWaitForWindowExposed(dialog, 5000)) report.line("not exposed open dialog");
    auto* view = dialog->findChild<QTreeView*>("treeView");
    auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
    auto* why = dialog->findChild<QLabel*>("why");
    auto settle = [&] {
      for (int i = 0; i < 100; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    };
    // What the dialog lists in its folder, and how its columns fit, with
    // the screen taken.
    auto look = [&](const std::string& shot) {
      settle();
      std::string listed;
      const QModelIndex root = view ? view->rootIndex() : QModelIndex();
      if (view) {
        for (int r = 0; r < view->model()->rowCount(root); ++r)
          listed += " " + view->model()->index(r, 0, root).data().toString().toStdString();
      }
      report.line("open dialog " + dialog->directory().absolutePath().toStdString());
      report.line("listed" + listed);
      // How wide each column's texts are drawn (the view's own measure,
      // with its icon and margins) beside the room the column has.
      for (int c = 0; view && c < view->header()->count(); ++c) {
        if (view->header()->isSectionHidden(c)) continue;
        for (int r = 0; r < view->model()->rowCount(root); ++r) {
          const QModelIndex index = view->model()->index(r, c, root);
          report.line("column " + std::to_string(c) + " " + std::to_string(view->sizeHintForIndex(index).width()) + " " +
                      std::to_string(view->header()->sectionSize(c)) + " " + index.data().toString().toStdString());
        }
      }
      const QRect at = dialog->frameGeometry();
      report.line("dialog at " + std::to_string(at.x()) + " " + std::to_string(at.y()) + " " +
                  std::to_string(at.width()) + " " + std::to_string(at.height()));
      if (!folder.empty()) grab("root", folder + "/" + shot + ".png", report);
    };
    look("open-dialog");
    dialog->setDirectory(QString::fromStdString(platform::win::System::current().paths().toHost(
        "C:\\Program Files\\Ferrox").value_or(machine).string()));
    look("open-dialog-ferrox");
    auto open = [&](const std::string& path) {
      if (name) name->setText(QString::fromStdString(path));
      if (name) QTest::keyClick(name, Qt::Key_Return);
      settle();
    };
    open("/usr/bin/env");
    report.line(std::string("refused ") + (dialog->isVisible() ? "shown" : "closed") + " " +
                (why && why->isVisible() ? why->text().toStdString() : std::string("-")));
    if (!folder.empty()) grab("root", folder + "/open-dialog-refused.png", report);
    dialog->setDirectory(QString::fromStdString(machine.string()));
    settle();
    report.line("led off " + dialog->directory().absolutePath().toStdString());
    open((machine / "drive_c/Program Files/Velmora/LPX/LPXWin").string());
    report.line(std::string("chosen ") + (dialog->isVisible() ? "shown" : "closed"));
  });
  clickOn(tune, "imgBwe");
  report.line("browsed " + tune.edtRunFile->text().toStdString());
}

// Dialogs in the middle of their fade in, over the main window's cut-out
// corner, under the screen's compositor: the confirmation, the tuning panel
// and the value chooser in turn, each shown, four ticks of its fade on
// ("fading <form> <alpha>"), the screen taken into --grab-dir.
void fadeScript(FerroxProgram& program, Report& report, const std::string& folder) {
  TfrmFerrox& form = *program.frmFerrox;
  form.move(80, 40);
  ticks(form, report, 1, "before");
  // The value chooser as the performance button shows it: its large skin.
  program.frmList->Fill({"a", "b", "c", "d", "e", "f", "g", "h"}, 0);
  program.frmList->SetSkin(kListLarge);
  for (SkinnedForm* dialog : {static_cast<SkinnedForm*>(program.frmConfirmS), static_cast<SkinnedForm*>(program.frmTune),
                              static_cast<SkinnedForm*>(program.frmList)}) {
    dialog->move(form.x() + 237, form.y() + 156);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog, 5000)) report.line("not exposed " + dialog->objectName().toStdString());
    for (int tick = 0; tick < 4; ++tick) time().advance(20);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    report.line("fading " + dialog->objectName().toStdString() + " " + std::to_string(dialog->Alpha()));
    grabWindow(*dialog, folder, report);
    time().advance(1000);
    dialog->hide();
    time().advance(1000);
  }
}

// The main window dragged with the X server's own pointer (xdotool): the
// button goes down on the background at (250, 12), the pointer moves by
// (40, 30) in two steps, the button goes up. "dragged <left> <top>" is
// where the window then is; it was at (80, 40).
void dragScript(FerroxProgram& program, Report& report) {
  TfrmFerrox& form = *program.frmFerrox;
  form.move(80, 40);
  if (!QTest::qWaitForWindowExposed(&form, 5000)) report.line("not exposed");
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  const fs::path xdotool = findProgram("xdotool");
  if (xdotool.empty()) {
    report.line("drag: xdotool is not installed");
    return;
  }
  const QPoint from = form.mapToGlobal(QPoint(250, 12));
  auto at = [](QPoint p) { return std::vector<std::string>{"mousemove", std::to_string(p.x()), std::to_string(p.y())}; };
  std::vector<std::string> args = at(from);
  for (const std::vector<std::string>& step :
       {std::vector<std::string>{"sleep", "0.3", "mousedown", "1", "sleep", "0.3"}, at(from + QPoint(15, 10)),
        std::vector<std::string>{"sleep", "0.3"}, at(from + QPoint(40, 30)),
        std::vector<std::string>{"sleep", "0.3", "mouseup", "1", "sleep", "0.3"}})
    args.insert(args.end(), step.begin(), step.end());
  platform::win::DWORD error = 0;
  auto p = platform::win::startProcess(xdotool, args, fs::current_path(), &error);
  if (!p) {
    report.line("drag: xdotool did not start");
    return;
  }
  for (int round = 0; round < 3000; ++round) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (p->wait(std::chrono::milliseconds(5))) break;
  }
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  report.line("dragged " + std::to_string(form.x()) + " " + std::to_string(form.y()));
}
}  // namespace

int main(int argc, char** argv) {
  std::string reportFile, script = "monitor", grabFile, grabDir;
  bool grabRoot = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string key = argv[i];
    if (key == "--report") reportFile = argv[i + 1];
    if (key == "--script") script = argv[i + 1];
    if (key == "--grab") grabFile = argv[i + 1];
    if (key == "--grab-root") grabFile = argv[i + 1], grabRoot = true;
    if (key == "--grab-dir") grabDir = argv[i + 1];
  }
  if (reportFile.empty()) {
    std::fprintf(stderr, "usage: ferrox_scenario --report <file> [--script monitor] [--grab <png>]\n");
    return 2;
  }
  static platform::win::ScopedClock useClock(time().clock);  // before the board is made
  platform::fonts::useProjectFontsOrSay("ferrox_scenario");
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  platform::com::qt::QtUi comUi;
  platform::com::ScopedUi comUiInstalled(&comUi);
  Report report(reportFile);

  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  PlatformModuleLoader modules;
  ReportBoxes boxes(report);
  ScriptLoops loops(report);
  auto& queue = platform::win::MessageQueue::instance();
  Environment env;
  env.exeFolder = self.parent_path();
  env.machineDir = platform::win::System::current().machineDir();
  env.modules = &modules;
  env.timers = &time();
  env.boxes = &boxes;
  env.loops = &loops;
  env.queue = &queue;
  env.displayDepth = [] { return 32; };
  env.newPacer = [] { return std::make_unique<ClockPacer>(); };
  env.newDials = MakeComDials;
  env.trace = [&report](const std::string& line) { report.line("trace " + line); };

  int code = 0;
  {
    FerroxProgram program(env);
    if (program.Start("") != FerroxProgram::Next::Run || !program.frmFerrox) {
      report.line("start failed");
      return 1;
    }
    TfrmFerrox& form = *program.frmFerrox;
    form.move(0, 0);
    form.activateWindow();
    QApplication::setActiveWindow(&form);
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    report.line("focus " + (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                                       : std::string("none")));
    report.line("start " + boardState() + " " + readouts(form) + " dial0=" + dialShape(form, 0) +
                " dial1=" + dialShape(form, 1) + " dial2=" + dialShape(form, 2));
    if (script == "monitor") monitorScript(form, report);
    if (script == "preset") presetScript(program, loops, report, 1);
    if (script == "restart") restartScript(program, loops, report);
    if (script == "after") ticks(form, report, 3, "after");
    if (script == "lists") listsScript(program, loops, report);
    if (script == "panel") panelScript(program, report);
    if (script == "windows") windowsScript(program, loops, report, grabDir);
    if (script == "fade") fadeScript(program, report, grabDir);
    if (script == "drag") dragScript(program, report);
    if (script == "browse") browseScript(program, report, grabDir);
    const std::string window = grabRoot ? std::string("root") : std::to_string(form.winId());
    if (!grabFile.empty() && !grab(window, grabFile, report)) code = 3;
    report.line("end");
    // The painter's pool threads (it draws large pictures in stripes) end
    // well before the process does, so none is still going at its exit.
    QThreadPool::globalInstance()->waitForDone();
  }
  QThreadPool::globalInstance()->waitForDone();
  return code;
}
