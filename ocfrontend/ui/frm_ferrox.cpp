#include "ocfrontend/ui/frm_ferrox.h"

#include <cstring>
#include <sstream>

#include "ocfrontend/core/lang.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/frm_get_user_key.h"
#include "ocfrontend/ui/lang_setters.h"
#include "ocfrontend/ui/layout.h"
#include "ocfrontend/ui/window_region.h"

namespace ferrox {

namespace {

constexpr unsigned kRefusalShownMs = 1000;

QString resource(const QString& path) { return ":/ferrox/" + path + ".png"; }

std::vector<QString> statesOf(const char* states) {
  std::vector<QString> out;
  for (const QString& s : QString(states).split(' ', Qt::SkipEmptyParts)) out.push_back(s);
  return out;
}

}  // namespace

TfrmFerrox::TfrmFerrox(FerroxProgram& program)
    : SkinnedForm(program.env, "frmFerrox", layout::kMainClientWidth, layout::kMainClientHeight),
      program_(program) {
  setWindowTitle("VANO OverClocking");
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
}

TfrmFerrox::~TfrmFerrox() { FormDestroy(); }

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

  const char* captions[] = {"System", "Power", "Chassis", "Memory", "AGP", "CPU Utilization"};
  int i = 0;
  for (const auto& l : layout::kMainLabels) {
    QLabel* label = NewLabel(this, l.name, captions[i++], l.left, l.top, l.width, l.height);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, QColor(200, 230, 245));
    label->setPalette(palette);
    QFont font = label->font();
    font.setPointSizeF(8);
    label->setFont(font);
  }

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
    if (PictureControl* p = FindPicture(control)) SetHint(*p, lang, english);
  };
  auto caption = [&](const char* control, std::string_view english) {
    if (auto* label = findChild<QLabel*>(control)) SetCaption(*label, lang, english, 1);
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

void TfrmFerrox::AddBoard(const std::string& name, std::int32_t minBios) { BoardList.push_back({name, minBios}); }

void TfrmFerrox::EndWith(const std::string& message) {
  Env().boxes->Plain(program_.application.Title(), message);
  throw ProgramEnd();
}

void TfrmFerrox::BindAndCheck() {
  FerroxLibraries& libs = program_.libraries;
  if (!libs.LoadAFerrox()) EndWith("Load AFerrox.dll failed !");
  libs.BindIdentification();
  for (const TBoardInfo& row : supportedBoards()) AddBoard(row.Name, row.MinBios);
  CheckBoard();
  libs.BindRest();

  switch (libs.LoadLoadgauge()) {
    case FerroxLibraries::Gauge::NotLoaded:
      EndWith("Load loadgauge.dll failed !");
    case FerroxLibraries::Gauge::FunctionsMissing:
      Env().boxes->System("OverClock", "Can't get loadgauge functions !");
      break;
    case FerroxLibraries::Gauge::Bound:
      break;
  }
  if (!libs.LoadChimebox()) EndWith("Load Chimebox.dll failed !");
}

void TfrmFerrox::CheckBoard() {
  const OcApi& api = program_.libraries.Api();
  if (api.OCAPI_DMI_Initial) api.OCAPI_DMI_Initial();

  // The buffer is cleared first and always ends at its last byte: the
  // library leaves it as it was when the board has no product.
  char product[kOcapiDmiTextSize] = {};
  if (api.OCAPI_DMI_GetMBProduct) api.OCAPI_DMI_GetMBProduct(product);
  product[sizeof product - 1] = '\0';
  auto readVersion = [&] {
    char version[kOcapiDmiTextSize] = {};
    if (api.OCAPI_DMI_GetBiosVersion) api.OCAPI_DMI_GetBiosVersion(version);
    version[sizeof version - 1] = '\0';
    return std::string(version);
  };
  BoardCheckResult result = checkBoard(BoardList, product, readVersion, {Texts.notSupported, Texts.biosTooOld});
  if (Env().trace) {
    Env().trace("board \"" + printableText(product, sizeof product) + "\" " +
                (result.verdict == BoardVerdict::Supported ? "supported" : "refused: " + result.message));
  }
  if (result.verdict == BoardVerdict::Supported) {
    if (api.OCAPI_DMI_Close) api.OCAPI_DMI_Close();
    BoardList.clear();
    return;
  }

  const std::string& title = program_.application.Title();
  if (result.verdict == BoardVerdict::VersionUnreadable) {
    // A version that is no number cannot be checked: say so and end.
    Env().boxes->Plain(title, result.message + "\n" + Texts.closeNow);
  } else if (program_.frmGetUserKey) {
    program_.frmGetUserKey->ShowRefusal(result.message, Texts.closeNow);
    Env().timers->sleep(kRefusalShownMs);
  } else {
    // Started without an argument there is no countdown window to show it in.
    Env().boxes->Timed(title, result.message + "\n" + Texts.closeNow, kRefusalShownMs);
  }
  if (api.OCAPI_DMI_Close) api.OCAPI_DMI_Close();
  throw ProgramEnd();
}

void TfrmFerrox::SaveListFlags() { ferrox::SaveListFlags(Env().exeFolder, program_.AutoFlags); }

void TfrmFerrox::FormDestroy() {
  SaveListFlags();
  if (CpuFreqThread) CpuFreqThread->Stop();
  CpuFreqThread.reset();
  program_.libraries.Release();
  if (Env().trace) Env().trace("end");
}

void TfrmFerrox::FormClose() {
  const OcApi& api = program_.libraries.Api();
  if (api.OCAPI_Close) api.OCAPI_Close();
  // Whatever the start, a close request to the main window ends the program.
  program_.application.Terminate();
}

}  // namespace ferrox
