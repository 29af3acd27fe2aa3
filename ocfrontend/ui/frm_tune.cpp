/*
 * Builds the tuning window from the layout tables and connects it to its TunePanel in both
 * directions. Mouse events go from the picture buttons through buttons_ to the panel by tag, and
 * the panel calls back through the TuneView methods to draw digits, read the program box or start
 * a program. The panel is made only when the main window exists, so the code here tests panel_
 * before it passes events on. Work on programs goes to a function of the environment where one is
 * set, otherwise to the machine services.
 */
#include "ocfrontend/ui/frm_tune.h"

#include <QWindow>

#include <algorithm>
#include <iterator>
#include <string_view>
#include <utility>

#include "ocfrontend/core/lang.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/frm_ferrox.h"
#include "ocfrontend/ui/lang_setters.h"
#include "ocfrontend/ui/layout.h"
#include "ocfrontend/ui/machine_services.h"
#include "ocfrontend/ui/show_led.h"

namespace ferrox {

namespace {

QString resource(const QString& name) { return ":/ferrox/tune/" + name + ".png"; }

// The labels that take their captions from the language texts, in the
// order they are set.
constexpr std::pair<std::string_view, const char*> kTranslatedCaptions[] = {
    {"lblVoltage", "Voltage"}, {"lblExtFreq", "External Frequency"}, {"lblMultiplier", "Multiplier"},
    {"lblVoltMem", "Memory"},  {"lblAuto", "Auto"},                  {"lblManual", "Manual"}};

// The printed unit, dimmed: the background under the mask, darker.
QImage dimmed(const QImage& background, const QRect& place) {
  // RGB32 gives each pixel a plain colour that setPixel can write, whatever format the background
  // has. A third of the brightness plus a small offset keeps the result between (20, 20, 24) for
  // black and (105, 105, 109) for white.
  QImage part = background.copy(place).convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < part.height(); ++y) {
    for (int x = 0; x < part.width(); ++x) {
      const QRgb p = part.pixel(x, y);
      part.setPixel(x, y, qRgb(qRed(p) / 3 + 20, qGreen(p) / 3 + 20, qBlue(p) / 3 + 24));
    }
  }
  return part;
}

}  // namespace

// The order matters: the panel gets this window as its view, so the glyph lists and controls are
// there before it is made. Without a main window panel_ stays null, and Panel() must not be
// called.
TfrmTune::TfrmTune(FerroxProgram& program)
    : FadingDialog(program.env, "frmTune", layout::kTuneClientWidth, layout::kTuneClientHeight, kFadeInitialAlpha,
                   ":/ferrox/tune/imgBackground.png"),
      program_(program),
      buttons_(*this) {
  imglstNumS = ImageList::FromResource(":/ferrox/led/imglstNumS.png", layout::kGlyphWidthS, layout::kGlyphHeightS);
  imglstNumM =
      ImageList::FromResource(":/ferrox/led/tune_imglstNumM.png", layout::kGlyphWidthM, layout::kGlyphHeightM);
  imglstNumL = ImageList::FromResource(":/ferrox/led/imglstNumL.png", layout::kGlyphWidthL, layout::kGlyphHeightL);
  BuildControls();
  if (program_.frmFerrox) {
    panel_ = std::make_unique<TunePanel>(program_, program_.libraries, *Env().timers, *this, *program_.dialogs,
                                         program_.Power(), program_.frmFerrox->Main(), Env().exeFolder);
    program_.frmFerrox->Presets().SetTunePanel(panel_.get());
  }
  // Comes last because it needs both the labels from BuildControls and the panel's Texts.
  LoadLanguage();
}

// The presets hold a plain pointer to the panel. It is cleared here, in the body, because panel_
// is destroyed only after the body has run.
TfrmTune::~TfrmTune() {
  if (program_.frmFerrox) program_.frmFerrox->Presets().SetTunePanel(nullptr);
}

void TfrmTune::BuildControls() {
  for (const char* set : {"imgAdd", "imgMin"})
    for (const char* face : {"Up", "Ov", "Dn", "Dis"}) AddPictureSource(QString(set) + face, resource(QString(set) + face));
  for (const char* set : {"imgSho", "imgBwe", "imgRun"})
    for (const char* face : {"Up", "Ov", "Dn"}) AddPictureSource(QString(set) + face, resource(QString(set) + face));
  AddPictureSource("imgOptUp", resource("imgOptUp"));
  AddPictureSource("imgOptDn", resource("imgOptDn"));
  // Each face is registered three times: with _A, with _C, and without a suffix, where it shows
  // the _A picture.
  for (const char* face : {"Up", "Ov", "Dn"}) {
    for (const char* set : {"_A", "_C"}) AddPictureSource(QString("imgApy") + face + set, resource(QString("imgApy") + face + set));
    AddPictureSource(QString("imgApy") + face, resource(QString("imgApy") + face + "_A"));
  }
  // One picture per digit, numbered from 1. For imgCPUFreq, six wide from x = 40, imgCPUFreq1 lies
  // at 40 and imgCPUFreq6 at 40 + 5 * 9 = 85, so the group ends at 94, left of the mask at 98.
  for (const auto& r : layout::kTuneReadouts)
    for (int j = 1; j <= r.width; ++j)
      AddPicture(QString(r.prefix) + QString::number(j), r.left + (j - 1) * layout::kGlyphWidthM, r.top,
                 layout::kGlyphWidthM, layout::kGlyphHeightM);
  const auto& m = layout::kTuneMHz;
  // The picture is cut from the very rectangle it will cover, so it fits the background without a
  // seam. It stays hidden until ShowMHzMask(true).
  AddPicture(m.name, m.left, m.top, m.width, m.height)
      ->SetPicture(dimmed(imgBackground->Picture(), QRect(m.left, m.top, m.width, m.height)));
  FindPicture(m.name)->hide();
  for (const auto& b : layout::kTuneButtons) {
    const QString first = b.tag >= kTagOpt0 ? "imgOptUp" : QString(b.pictures) + "Up";
    PictureControl* c = AddPicture(b.name, b.left, b.top, b.width, b.height, resource(first));
    // The name built above carries no _A or _C suffix, so this button's first picture is set
    // separately.
    if (b.tag == kTagApy) c->SetPicture(QImage(resource("imgApyUp_A")));
    c->Tag = b.tag;
    // The controls are routed before the panel is made, so panel_ is tested at each event and not
    // once here.
    buttons_.Route(*c, [this](int tag, ButtonEvent e, bool inside) {
      if (panel_) panel_->Mouse(tag, e, inside);
    });
  }
  // Matched to layout::kTuneLabels by position alone, ten entries in each. A label added or moved
  // there needs the same change here, or captions shift and i runs past the end.
  const char* captions[] = {"External Frequency", "Multiplier", "Voltage", "CPU", "AGP", "Memory",
                            "Auto", "Manual", "( 20~100 )", "( 7~15 )"};
  int i = 0;
  // The six language texts are made a point smaller when they are set; the
  // other labels keep the size those end at.
  constexpr qreal kShownPoints = 7.5;
  for (const auto& l : layout::kTuneLabels) {
    const bool translated = std::any_of(std::begin(kTranslatedCaptions), std::end(kTranslatedCaptions),
                                        [&l](const auto& c) { return c.first == l.name; });
    // A translated label starts at 7.5 + 1 = 8.5 points, and SetCaption in LoadLanguage brings it
    // to 7.5, the size of the others.
    NewSkinLabel(this, l, captions[i++], translated ? kShownPoints + kLabelFontReduction : kShownPoints);
  }
  const auto& r = layout::kTuneRunFile;
  edtRunFile = new QLineEdit(this);
  edtRunFile->setObjectName(r.name);
  edtRunFile->setGeometry(r.left, r.top, r.width, r.height);
  edtRunFile->setFrame(false);
}

void TfrmTune::LoadLanguage() {
  TLang lang(Env().exeFolder);
  lang.SetSection("Tune");
  for (auto [name, english] : kTranslatedCaptions) {
    // Labels are found by the object name NewLabel gave them. The length is passed along because a
    // string_view need not end in a null character.
    if (auto* label = findChild<QLabel*>(QString::fromUtf8(name.data(), static_cast<int>(name.size()))))
      SetCaption(*label, lang, english, kLabelFontReduction);
  }
  if (!panel_) return;
  // Each text is its own lookup key and is overwritten by what the lookup returns.
  TuneTexts& t = panel_->Texts;
  for (std::string* text : {&t.askApply, &t.needsRestart, &t.askRestart, &t.outOfRange})
    *text = lang.Lookup(*text);
}

void TfrmTune::ShowDocked(int left, int top) {
  move(left, top);
  show();
  // A window of the main window's (the toolkit gives a top-level window of
  // no parent widget none when it shows it): the window manager keeps it
  // above the main window, also when that is raised.
  if (program_.frmFerrox) {
    // windowHandle() is null until the native window has been created, so this has to follow
    // show().
    QWindow* own = windowHandle();
    QWindow* owner = program_.frmFerrox->windowHandle();
    if (own && owner && own->transientParent() != owner) own->setTransientParent(owner);
  }
  raise();
}

void TfrmTune::FormCreate() {
  FadingDialog::FormCreate();
  if (panel_) panel_->FormCreate();
}

void TfrmTune::FormShow() {
  if (panel_) panel_->FormShow();
}

void TfrmTune::FormClose() {
  if (panel_) panel_->FormClose();
}

void TfrmTune::FadeEnded() {
  if (!program_.frmFerrox) return;
  // Both toggles are enabled, whichever one started the fade.
  for (const char* toggle : {"imgExpand", "imgT"}) {
    if (QWidget* w = program_.frmFerrox->FindComponent(toggle)) w->setEnabled(true);
  }
}

void TfrmTune::ShowLED(const std::string& prefix, const std::string& text, int width) {
  // The qualified name is needed: inside the class, the member ShowLED hides the free function.
  ferrox::ShowLED(*this, QString::fromStdString(prefix), text, width, imglstNumM, LedGlyphSet::DigitsAndAuto);
}

void TfrmTune::ShowMHzMask(bool shown) {
  if (PictureControl* m = FindPicture(layout::kTuneMHz.name)) m->setVisible(shown);
}

void TfrmTune::SetRunFile(const std::string& text) { edtRunFile->setText(QString::fromStdString(text)); }

std::string TfrmTune::RunFile() const { return edtRunFile->text().toStdString(); }

void TfrmTune::LockMultiplier() {
  // The multiplier option takes no mouse (the logic ignores it) and its
  // label is greyed.
  if (auto* label = findChild<QLabel*>("lblMultiplier")) {
    QPalette palette = label->palette();
    // Replaces the pale blue NewSkinLabel gave the label; nothing in this window sets it back.
    palette.setColor(QPalette::WindowText, QColor(0x80, 0x80, 0x80));
    label->setPalette(palette);
  }
}

std::optional<std::string> TfrmTune::BrowseProgram() {
  if (Env().browseProgram) return Env().browseProgram();
  return BrowseMachineProgram(this);
}

bool TfrmTune::IsProgram(const std::string& name) const {
  if (Env().isProgram) return Env().isProgram(name);
  return MachineProgram(Env().exeFolder, name).has_value();
}

// Only the machine's own start fills `why`, and only when it fails; the environment's function is
// not given it.
bool TfrmTune::StartProgram(const std::string& program, const std::vector<std::string>& args, std::string& why) {
  if (Env().startProgram) return Env().startProgram(program, args);
  return StartMachineProgram(Env().exeFolder, program, args, &why);
}

void TfrmTune::RecordFailedStart(const std::string& line, const std::string& why) {
  if (Env().failedStart) return Env().failedStart(line, why);
  RecordFailedMachineStart(line, why);
}

void TfrmTune::ShowMessage(const std::string& text) { Env().boxes->Plain(program_.application.Title(), text); }

// Places are as in the layout table: tag 15 gives {250, 128, 60, 20}. A tag without a button gives
// a default ControlRect.
ControlRect TfrmTune::Rect(int tag) const {
  for (const auto& b : layout::kTuneButtons)
    if (b.tag == tag) return {b.left, b.top, b.width, b.height};
  return {};
}

}  // namespace ferrox
