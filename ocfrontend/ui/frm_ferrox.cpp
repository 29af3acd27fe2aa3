#include "ocfrontend/ui/frm_ferrox.h"

#include <QEvent>
#include <QMoveEvent>
#include <QWindow>

#include "ocfrontend/core/lang.h"
#include "ocfrontend/core/sounds.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/frm_tune.h"
#include "ocfrontend/ui/lang_setters.h"
#include "ocfrontend/ui/layout.h"
#include "ocfrontend/ui/machine_services.h"
#include "ocfrontend/ui/show_led.h"
#include "ocfrontend/ui/startup_windows.h"
#include "ocfrontend/ui/window_region.h"
#include "platform/win/clock.h"

namespace ferrox {

namespace {

// The shell's "open" verb succeeded when its result is above this.
constexpr int kShellOpened = 32;

QString resource(const QString& path) { return ":/ferrox/" + path + ".png"; }

std::vector<QString> statesOf(const char* states) {
  std::vector<QString> out;
  for (const QString& s : QString(states).split(' ', Qt::SkipEmptyParts)) out.push_back(s);
  return out;
}

}  // namespace

TfrmFerrox::TfrmFerrox(FerroxProgram& program)
    : SkinnedForm(program.env, "frmFerrox", layout::kMainClientWidth, layout::kMainClientHeight),
      InteractiveStart(program.InteractiveStart),
      ManualApplied(program.ManualApplied),
      program_(program),
      buttons_(*this) {
  setWindowTitle("VANO OverClocking");
  // A tool window: the program keeps no taskbar button, only its tray icon.
  setWindowFlag(Qt::Tool, true);
  BuildControls();
  LoadLanguage();
  ManualApplied = false;
  BindAndCheck();

  // The window takes its skin's size and outline; the key is the skin's
  // first pixel.
  const QImage& skin = imgBackground->Picture();
  ShapeFromBackground(ColourAt(skin, 0, 0), 0);
  if (!skin.isNull()) resize(skin.width(), skin.height());

  // The worker starts before the creation event makes the library ready:
  // the clock export needs no other state of the library.
  auto read = program_.libraries.Api().OCAPI_GetCurrentCpuFrequency;
  auto trace = Env().trace;
  auto reading = [read, trace] {
    std::uint32_t clock = read ? read() : 0u;
    if (trace) trace("cpu clock " + std::to_string(clock));
    return clock;
  };
  CpuFreqThread = std::make_unique<TGetCPUFreq>(reading, program_.CurCpuFreq,
                                                Env().newPacer ? Env().newPacer() : std::make_unique<SteadyPacer>());
  CpuFreqThread->Resume();

  program_.AutoFlags = ReadListFlags(Env().exeFolder);

  main_ = std::make_unique<FerroxMain>(program_, program_.libraries, *Env().timers, *this, Env().exeFolder);
  main_->SetWorker(CpuFreqThread.get());
  preset_ = std::make_unique<PresetFlow>(program_, program_.libraries, *this, *program_.dialogs, program_.Power(), *main_,
                                         Texts, Env().exeFolder);
  main_->SetSettingFlow(preset_.get());
  BuildDials();
  WireMouse();
  Handle();  // the window takes posted messages and broadcasts from now on
}

TfrmFerrox::~TfrmFerrox() { FormDestroy(); }

void TfrmFerrox::FormCreate() { main_->FormCreate(); }

void TfrmFerrox::BuildDials() {
  if (!Env().newDials) return;
  std::vector<QRect> places;
  for (const DialPlace& d : kDials) places.emplace_back(d.left, d.top, d.width, d.height);
  dials_ = Env().newDials(*this, places);
  if (!dials_) return;
  // The dials take the focus, the first of them first of all the window's
  // controls: activating the window focuses it, and that loads the pictures.
  for (std::size_t i = 0; i < kDials.size(); ++i) {
    SpinDialControl* dial = dials_->Dial(static_cast<int>(i));
    QWidget* widget = dial ? dial->Widget() : nullptr;
    if (!widget) continue;
    widget->setObjectName(kDials[i].name);
    widget->setFocusPolicy(Qt::StrongFocus);
    widget->installEventFilter(this);
  }
}

void TfrmFerrox::WireMouse() {
  // The borderless window moves with the mouse on its background or bar,
  // by as much as the pointer moved since the button went down (the point
  // taken stays under the pointer); a click that does not move starts no
  // move. The window moves itself, so it needs no window manager for it.
  auto press = [this](PictureControl& c, Qt::MouseButton button, int, int) {
    if (button == Qt::LeftButton) drag_ = Drag{c.LastScreenPos(), pos()};
  };
  auto follow = [this](PictureControl& c, int, int) {
    if (drag_) {
      const QPoint to = drag_->window + (c.LastScreenPos() - drag_->pointer);
      if (to != pos()) move(to);
    }
    main_->BackgroundMouseMove();
  };
  auto release = [this](PictureControl&, Qt::MouseButton button, int, int) {
    if (button == Qt::LeftButton) drag_.reset();
  };
  for (PictureControl* c : {imgBackground, FindPicture("imgCPUBar")}) {
    if (!c) continue;
    c->OnMouseDown = press;
    c->OnMouseMove = follow;
    c->OnMouseUp = release;
  }

  // The buttons by their Tag, the small panel toggle as its own.
  auto mouse = [this](int tag, ButtonEvent e, bool inside) { preset_->Mouse(tag, e, inside); };
  for (const auto& b : layout::kMainButtons)
    if (PictureControl* c = FindPicture(b.name)) buttons_.Route(*c, mouse);
  if (PictureControl* expand = FindPicture(layout::kMainExpand.name)) {
    expand->Tag = kTagExpand;
    buttons_.Route(*expand, mouse);
  }

  TrayIconClk->OnRestore = [this] { Restore1Click(); };
  QObject::connect(Restore1, &QAction::triggered, this, [this] { Restore1Click(); });
  QObject::connect(Close1, &QAction::triggered, this, [this] { Close1Click(); });
}

void TfrmFerrox::BuildControls() {
  SetBackground(resource("main/imgBackground"));
  for (const auto& b : layout::kMainButtons) {
    PictureControl* button = AddPicture(b.name, b.left, b.top, b.width, b.height, resource(QString("main/") + b.name + "Up"));
    button->Tag = b.tag;
    for (const QString& state : statesOf(b.states)) AddPictureSource(b.name + state, resource(QString("main/") + b.name + state));
  }
  const auto& e = layout::kMainExpand;
  AddPicture(e.name, e.left, e.top, e.width, e.height, resource("main/imgExpandUp"));
  for (const char* set : {"imgExpand", "imgBack"}) {
    for (const char* state : {"Up", "Ov", "Dn"}) {
      AddPictureSource(QString(set) + state, resource(QString("main/") + set + state));
    }
  }

  GlyphLists['S'] = ImageList::FromResource(resource("led/imglstNumS"), layout::kGlyphWidthS, layout::kGlyphHeightS);
  GlyphLists['M'] = ImageList::FromResource(resource("led/imglstNumM"), layout::kGlyphWidthM, layout::kGlyphHeightM);
  GlyphLists['L'] = ImageList::FromResource(resource("led/imglstNumL"), layout::kGlyphWidthL, layout::kGlyphHeightL);
  for (const auto& r : layout::kMainReadouts) {
    int w = r.size == 'L' ? layout::kGlyphWidthL : r.size == 'S' ? layout::kGlyphWidthS : layout::kGlyphWidthM;
    int h = r.size == 'L' ? layout::kGlyphHeightL : r.size == 'S' ? layout::kGlyphHeightS : layout::kGlyphHeightM;
    for (int j = 1; j <= r.width; ++j) {
      AddPicture(QString(r.prefix) + QString::number(j), r.left + (j - 1) * w, r.top, w, h);
    }
  }
  for (const auto& bar : layout::kMainUsageBars) AddPicture(bar.name, bar.left, bar.top, bar.width, bar.height);
  const auto& ht = layout::kMainHT;
  AddPicture(ht.name, ht.left, ht.top, ht.width, ht.height, resource("main/imgHT"));
  const auto& mask = layout::kMainHTBarMask;
  AddPicture(mask.name, mask.left, mask.top, mask.width, mask.height, resource("main/imgHTBarMask"))->hide();
  const auto& bar = layout::kMainCpuBar;
  AddPicture(bar.name, bar.left, bar.top, bar.width, bar.height)->SetTransparent(true, qRgb(255, 255, 255));
  imglstCPUPerf = ImageList::FromResource(resource("main/imglstCPUPerf"), layout::kMainUsageBars[0].width,
                                          layout::kMainUsageBars[0].height);

  const char* captions[] = {"System", "Power", "Chassis", "Memory", "AGP", "CPU Utilization"};
  int i = 0;
  // "AGP" is no language text: it keeps the size the others end at.
  constexpr qreal kShownPoints = 7;
  for (const auto& l : layout::kMainLabels)
    NewSkinLabel(this, l, captions[i++],
                 std::string_view(l.name) == "lblAGP" ? kShownPoints : kShownPoints + kLabelFontReduction);

  pmTray = new QMenu(this);
  pmTray->setObjectName("pmTray");
  Restore1 = pmTray->addAction("Restore");
  Restore1->setObjectName("Restore1");
  Close1 = pmTray->addAction("Close");
  Close1->setObjectName("Close1");
  TrayIconClk = new TrayIcon(this);
  TrayIconClk->setObjectName("TrayIconClk");
  TrayIconClk->SetHint(kProductTitle);
  TrayIconClk->SetPopupMenu(pmTray);
  TrayIconClk->SetIcon(QIcon(QPixmap::fromImage(QImage(resource("main/imgHT")))));
  TrayIconClk->SetVisible(true);
}

void TfrmFerrox::LoadLanguage() {
  TLang lang(Env().exeFolder);
  lang.SetSection("OverClock");
  auto text = [&](std::string& member) { member = lang.Lookup(member); };
  auto hint = [&](const char* control, std::string_view english) {
    if (PictureControl* p = FindPicture(control)) ferrox::SetHint(*p, lang, english);
  };
  auto caption = [&](const char* control, std::string_view english) {
    if (auto* label = findChild<QLabel*>(control)) SetCaption(*label, lang, english, kLabelFontReduction);
  };

  text(Texts.tuneClosedHint);
  hint("imgT", "Display Tuning panel");
  hint("imgExpand", "Display Tuning panel");
  text(Texts.tuneOpenHint);
  hint("imgPrefer", "Preference");
  hint("imgWeb", "VANO Web Site");
  hint("imgMin", "Minimize");
  hint("imgClose", "Close");
  SetMenuCaption(*Close1, lang, "Close");
  hint("imgHelp", "Help");
  hint("imgDef", "Default");
  hint("imgGame", "Performance Mode");
  hint("imgQuiet", "Silent Mode");
  hint("imgSave", "Save");
  SetMenuCaption(*Restore1, lang, "Restore");
  caption("lblMemory", "Memory");
  caption("lblSystem", "System");
  caption("lblPower", "Power");
  caption("lblChassis", "Chassis");
  text(Texts.askDefault);
  text(Texts.needsRestart);
  text(Texts.askRestart);
  text(Texts.askPerformance);
  text(Texts.askSilent);
  text(Texts.askUserPreset);
  text(Texts.notSupported);
  text(Texts.closeNow);
  caption("lblCPUUsage", "CPU Utilization");
  hint("img1", "User Preset 1");
  hint("img2", "User Preset 2");
  hint("img3", "User Preset 3");
  text(Texts.biosTooOld);
}

void TfrmFerrox::BindAndCheck() {
  StartupWindows windows(program_);
  StartupFlow startup(program_.libraries, *Env().timers, windows, Texts, BoardList);
  if (!startup.BindAndCheck()) throw ProgramEnd();
}

void TfrmFerrox::SaveListFlags() { ferrox::SaveListFlags(Env().exeFolder, program_.AutoFlags); }

void TfrmFerrox::FormDestroy() {
  SaveListFlags();
  if (CpuFreqThread) CpuFreqThread->Stop();
  if (main_) main_->SetWorker(nullptr);
  CpuFreqThread.reset();
  // The timers end with the logic, before the libraries they call go.
  if (main_) main_->SetSettingFlow(nullptr);
  main_.reset();
  program_.libraries.Release();
  if (Env().trace) Env().trace("end");
}

void TfrmFerrox::FormClose() {
  const OcApi& api = program_.libraries.Api();
  if (api.OCAPI_Close) api.OCAPI_Close();
  // Whatever the start, a close request to the main window ends the program.
  program_.application.Terminate();
}

void TfrmFerrox::showEvent(QShowEvent* e) {
  SkinnedForm::showEvent(e);
  // The milestone tells the program's waits (the driver's, the bus's, the
  // fan's) from its work.
  Note("main window shown after " + std::to_string(platform::win::processClock().sleptMs()) + " ms of waits");
  // Shown, the window asks to be the active one (where the window system
  // lets it, that focuses the first dial, which loads the dials' pictures).
  activateWindow();
  program_.libraries.PlayEffect(program_.SoundSwitch, kSoundPopOut, 2000, 1);
}

void TfrmFerrox::moveEvent(QMoveEvent* e) {
  SkinnedForm::moveEvent(e);
  // The moving message's placement: the position the window had when the
  // move began, as the class library knew it.
  if (main_) main_->DockTunePanel(e->oldPos().x(), e->oldPos().y());
}

void TfrmFerrox::changeEvent(QEvent* e) {
  SkinnedForm::changeEvent(e);
  if (e->type() != QEvent::WindowStateChange) return;
  if (isMinimized()) {
    // Minimised, the program lives in the tray, where there is one; the
    // tuning panel goes with the window.
    HidePanelWithWindow();
    if (TrayIcon::Available()) hide();
  } else if (isVisible()) {
    ShowPanelAgain();
  }
}

void TfrmFerrox::HidePanelWithWindow() {
  if (!restoreAt_) restoreAt_ = pos();
  TfrmTune* panel = program_.frmTune;
  if (!panel || !panel->isVisible()) return;
  panelHidden_ = true;
  panel->hide();
}

void TfrmFerrox::ShowPanelAgain() {
  // A window manager may place a window that shows again anew: it goes
  // back where it was, and the panel docks there.
  if (restoreAt_) {
    move(*restoreAt_);
    restoreAt_.reset();
  }
  if (!panelHidden_) return;
  panelHidden_ = false;
  TfrmTune* panel = program_.frmTune;
  if (panel && program_.TunePanelShown) panel->ShowDocked(x() + kTuneOffsetX, y() + kTuneOffsetY);
}

bool TfrmFerrox::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::FocusIn && main_ && dials_) {
    for (int i = 0; i < static_cast<int>(kDials.size()); ++i) {
      SpinDialControl* dial = dials_->Dial(i);
      if (dial && dial->Widget() == watched) {
        main_->DialixEnter();
        break;
      }
    }
  }
  return SkinnedForm::eventFilter(watched, e);
}

void TfrmFerrox::Dispatch(const platform::win::Message& message) {
  if (main_) main_->Dispatch(message);
}

void TfrmFerrox::Restore1Click() {
  // Placed before it shows, as a place the program chose, so that a window
  // manager keeps it (the toolkit's move would do nothing for the place
  // the window already has).
  if (restoreAt_ && windowHandle()) windowHandle()->setPosition(*restoreAt_);
  showNormal();
  raise();
  activateWindow();
  ShowPanelAgain();
  TrayIconClkRestore();
}

void TfrmFerrox::Close1Click() { program_.application.Terminate(); }

void TfrmFerrox::TrayIconClkRestore() { HideTaskbarWindow(); }

void TfrmFerrox::ShowLED(const std::string& prefix, const std::string& text, int width, char list) {
  auto glyphs = GlyphLists.find(list);
  if (glyphs == GlyphLists.end()) return;
  ferrox::ShowLED(*this, QString::fromStdString(prefix), text, width, glyphs->second, LedGlyphSet::Digits);
}

void TfrmFerrox::DrawUsageBar(int bar, int index) {
  if (PictureControl* control = FindPicture(bar == 2 ? "imgCPU2Perf" : "imgCPU1Perf")) {
    imglstCPUPerf.Draw(*control, 0, 0, index);
  }
}

void TfrmFerrox::ShowProcessorPicture(bool moreThanTwo) {
  if (PictureControl* ht = FindPicture("imgHT")) ht->setVisible(moreThanTwo);
  if (PictureControl* mask = FindPicture("imgHTBarMask")) mask->setVisible(!moreThanTwo);
}

void TfrmFerrox::MoveCpuBar(int left, int top) {
  if (PictureControl* bar = FindPicture("imgCPUBar")) bar->move(left, top);
}

bool TfrmFerrox::LoadCpuBar(const std::filesystem::path& file) {
  PictureControl* bar = FindPicture("imgCPUBar");
  if (!bar || !bar->LoadFromFile(QString::fromStdString(file.string()))) return false;
  bar->SetTransparent(true, qRgb(255, 255, 255));
  return true;
}

void TfrmFerrox::SetPresetHint(int n, const std::string& hint) {
  if (PictureControl* button = FindPicture("img" + QString::number(n))) button->SetHint(QString::fromStdString(hint));
}

void TfrmFerrox::RepaintReadouts() {
  auto repaint = [this](const QString& name) {
    if (PictureControl* p = FindPicture(name)) p->Repaint();
  };
  for (const char* prefix : {"imgCPU1Perf", "imgCPU2Perf"})
    for (int j = 1; j <= kUsageWidth; ++j) repaint(prefix + QString::number(j));
  repaint("imgCPU1Perf");
  repaint("imgCPU2Perf");
  for (int j = 1; j <= kExtFreqWidth; ++j) repaint("imgCPUExt" + QString::number(j));
  for (int j = 1; j <= kCpuFreqWidth; ++j) repaint("imgCPU" + QString::number(j));
}

void TfrmFerrox::PlaceDial(int dial, int left, int top) {
  if (SpinDialControl* d = dials_ ? dials_->Dial(dial) : nullptr) d->Move(left, top);
}

void TfrmFerrox::SetDialPictures(int dial, const std::string& picture, int key, const std::string& overlayOr,
                                 const std::string& overlayAnd) {
  if (SpinDialControl* d = dials_ ? dials_->Dial(dial) : nullptr) d->SetBkBmp(picture, key, overlayOr, overlayAnd);
}

void TfrmFerrox::SpinDial(int dial, int centreX, int centreY, int angle) {
  if (SpinDialControl* d = dials_ ? dials_->Dial(dial) : nullptr) d->SpinToEx(centreX, centreY, angle);
}

void TfrmFerrox::HideTaskbarWindow() { ++taskbarHides_; }

bool TfrmFerrox::PlaceTunePanel(int left, int top) {
  TfrmTune* panel = program_.frmTune;
  if (!panel) return false;
  panel->move(left, top);
  panel->raise();
  return true;
}

void TfrmFerrox::SetHint(const std::string& control, const std::string& hint) {
  if (PictureControl* c = FindPicture(QString::fromStdString(control))) c->SetHint(QString::fromStdString(hint));
}

void TfrmFerrox::SetEnabled(const std::string& control, bool enabled) {
  if (QWidget* w = FindComponent(QString::fromStdString(control))) w->setEnabled(enabled);
}

ControlRect TfrmFerrox::Rect(const std::string& control) const {
  QWidget* w = FindComponent(QString::fromStdString(control));
  if (!w) return {};
  return {w->x(), w->y(), w->width(), w->height()};
}

void TfrmFerrox::MinimizeToTray() {
  HidePanelWithWindow();
  if (TrayIcon::Available()) {
    // In the tray, whose icon restores it.
    hide();
  } else {
    // Without a tray the tray icon cannot bring it back: the window takes a
    // taskbar button and minimises there (a window system that minimises
    // nothing leaves it where it is).
    if (windowType() == Qt::Tool) {
      setWindowFlags((windowFlags() & ~Qt::WindowType_Mask) | Qt::Window);
      Note("no system tray: the window keeps a taskbar button");
    }
    showMinimized();
  }
  HideTaskbarWindow();
}

void TfrmFerrox::Terminate() { program_.application.Terminate(); }

void TfrmFerrox::ShellOpen(const std::string& target) {
  const int result = Env().shellOpen ? Env().shellOpen(target) : OpenWithShell(target);
  // A request nothing could open is told, not only logged.
  if (result <= kShellOpened) Env().boxes->Plain(program_.application.Title(), Texts.cannotOpen + "\n" + target);
}

void TfrmFerrox::Note(const std::string& line) {
  if (Env().trace) Env().trace(line);
}

}  // namespace ferrox
