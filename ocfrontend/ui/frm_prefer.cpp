/*
 * Edits the sound switch and the monitor interval in a skinned dialog. FormCreate reads the stored
 * preferences into the program object and the controls, and the OK branch of the release callback
 * copies the controls back and writes the file. FormShow reloads nothing, so the controls carry
 * their state from one showing to the next. The setting_ flag keeps the first fill silent.
 */
#include "ocfrontend/ui/frm_prefer.h"

#include <QLineEdit>

#include <algorithm>

#include "ocfrontend/core/lang.h"
#include "ocfrontend/core/preferences.h"
#include "ocfrontend/core/sounds.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/lang_setters.h"
#include "ocfrontend/ui/layout.h"

namespace ferrox {

namespace {

constexpr QRgb kControlColour = 0xB2B2B2;

// Sized in pixels, like the controls' fixed geometry; a size in points would change with the
// screen's DPI and could outgrow it.
QFont arial11() {
  QFont f("Arial");
  f.setPixelSize(11);
  return f;
}

}  // namespace

TfrmPrefer::TfrmPrefer(FerroxProgram& program)
    : ButtonDialog(program, "frmPrefer", layout::kPreferClientWidth, layout::kPreferClientHeight,
                   kFadeInitialAlpha, ":/ferrox/prefer/imgBackground.png",
                   {nullptr,
                    [](int tag) -> std::pair<std::string, std::string> {
                      return tag == kPreferTagOK ? std::pair<std::string, std::string>{"imgOK", "imgOK"}
                                                 : std::pair<std::string, std::string>{"imgCancel", "imgCancel"};
                    },
                    [this](int tag) {
                      // Cancel skips this block, so the program object and the file keep their
                      // values while the dialog fades all the same.
                      if (tag == kPreferTagOK) {
                        program_.MonitorInterval = UDInterval->value();
                        program_.SoundSwitch = chkSound->isChecked() ? 1 : 0;
                        // Always the one "Config.ini" the library shares.
                        WritePreferences(Env().exeFolder, program_.SoundSwitch != 0, program_.MonitorInterval);
                      }
                      StartFade();
                      board_.Show(tag, ButtonFace::Up);
                    }}) {
  TLang lang(Env().exeFolder);
  lang.SetSection("Prefer");
  auto label = [&](const layout::Place& p, const char* english) {
    QLabel* l = NewLabel(this, p);
    l->setFont(arial11());
    SetCaption(*l, lang, english, 0);
    return l;
  };
  lblInterval = label(layout::kPreferInterval, "Monitor Interval :");
  lblSec = label(layout::kPreferSeconds, "( 1- 60 Sec)");
  UDInterval = new QSpinBox(this);
  UDInterval->setObjectName(layout::kPreferSpin.name);
  UDInterval->setGeometry(layout::kPreferSpin.left, layout::kPreferSpin.top, layout::kPreferSpin.width,
                          layout::kPreferSpin.height);
  // A new spin box holds 0, so a range starting at 1 moves its value at once; the sound is
  // connected further down and does not play for it.
  UDInterval->setRange(kIntervalMin, kIntervalMax);
  // With the range 1 to 60, a step up from 60 gives 1 and a step down from 1 gives 60.
  UDInterval->setWrapping(true);
  UDInterval->setGroupSeparatorShown(false);
  // Typing is shut out, and the value changes by steps only. QSpinBox creates its line edit
  // itself, so the child is there to be found.
  UDInterval->findChild<QLineEdit*>()->setReadOnly(true);
  QObject::connect(UDInterval, &QSpinBox::valueChanged, this, [this] {
    if (!setting_) PlayEffect(kSoundStep, 200);
  });
  chkSound = new QCheckBox(this);
  chkSound->setObjectName(layout::kPreferSound.name);
  chkSound->setGeometry(layout::kPreferSound.left, layout::kPreferSound.top, layout::kPreferSound.width,
                        layout::kPreferSound.height);
  // The window's one face and size, the labels' beside it.
  chkSound->setFont(arial11());
  SetCheckCaption(*chkSound, lang, "Sound Effect");
  // clicked is not emitted by setChecked, so this sound needs no setting_ guard, unlike the
  // interval's.
  QObject::connect(chkSound, &QCheckBox::clicked, this, [this] { PlayEffect(kSoundFocus, 500); });
  for (const auto& b : layout::kPreferButtons)
    AddButton(b.name, b.left, b.top, b.width, b.height, ":/ferrox/prefer/",
              std::string(b.name) == "imgOK" ? kPreferTagOK : kPreferTagCancel);
}

void TfrmPrefer::FormCreate() {
  FadingDialog::FormCreate();
  for (QWidget* w : {static_cast<QWidget*>(UDInterval), static_cast<QWidget*>(chkSound)}) {
    QPalette palette = w->palette();
    palette.setColor(QPalette::Base, QColor(kControlColour));
    palette.setColor(QPalette::Window, QColor(kControlColour));
    w->setPalette(palette);
    // Without this a child widget leaves its Window colour unpainted and the skin shows through.
    w->setAutoFillBackground(true);
  }
  // A check box fills its background in the button's role: the colour is
  // its own too.
  chkSound->setBackgroundRole(QPalette::Window);
  const Preferences p = ReadPreferences(Env().exeFolder);
  // The program object takes the values as stored, before any clamping: a stored 600 stays 600
  // here while the control shows 60, until OK copies the 60 back.
  program_.SoundSwitch = p.sound;
  program_.MonitorInterval = p.interval;
  setting_ = true;
  // A stored interval outside 1..60 is shown as the monitor runs it, held
  // to the nearer end (a wrapping control would turn 0 into 60 and 600
  // into 1).
  UDInterval->setValue(std::clamp(p.interval, kIntervalMin, kIntervalMax));
  chkSound->setChecked(p.sound != 0);
  setting_ = false;
}

void TfrmPrefer::FormShow() {
  PlayEffect(kSoundPopOut, 1000);
  board_.Clear();
}

void TfrmPrefer::FormClose() { PlayEffect(kSoundPopClose, 1000); }

}  // namespace ferrox
