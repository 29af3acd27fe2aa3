/*
 * Lets the user pick one of three slots and edit the preset names. FormCreate loads the names into
 * the edit boxes, which from then on hold the working copy: FormShow picks the first slot from
 * their text, and OK writes them back. A click on a slot label goes through OnRelease to
 * SelectSlot, which marks the label, records SaveSlot and enables that slot's box alone. The
 * result is left in the program object as PresetSaved and CurrentUserPreset.
 */
#include "ocfrontend/ui/frm_save.h"

#include <QMouseEvent>

#include "ocfrontend/core/lang.h"
#include "ocfrontend/core/preset_names.h"
#include "ocfrontend/core/sounds.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/lang_setters.h"
#include "ocfrontend/ui/layout.h"

namespace ferrox {

void SlotLabel::mouseReleaseEvent(QMouseEvent* e) {
  QLabel::mouseReleaseEvent(e);
  if (OnRelease) OnRelease(*this);
}

// A double-click arrives as release, double-click, release, so OnRelease runs twice around this
// one call.
void SlotLabel::mouseDoubleClickEvent(QMouseEvent* e) {
  QLabel::mouseDoubleClickEvent(e);
  if (OnDoubleClick) OnDoubleClick(*this);
}

TfrmSave::TfrmSave(FerroxProgram& program)
    : ButtonDialog(program, "frmSave", layout::kSaveClientWidth, layout::kSaveClientHeight, kFadeInitialAlpha,
                   ":/ferrox/save/imgBackground.png",
                   {nullptr,
                    [](int tag) -> std::pair<std::string, std::string> {
                      return tag == kSaveTagOK ? std::pair<std::string, std::string>{"imgOK", "imgOK"}
                                               : std::pair<std::string, std::string>{"imgCancel", "imgCancel"};
                    },
                    [this](int tag) {
                      if (tag == kSaveTagOK) {
                        PresetNames names;
                        // All three boxes are read, the disabled ones too, so names typed for
                        // another slot before switching are stored as well.
                        for (std::size_t i = 0; i < names.size(); ++i) names[i] = edtSave[i]->text().toStdString();
                        WritePresetNames(Env().exeFolder, names);
                        program_.CurrentUserPreset = SaveSlot;
                        program_.PresetSaved = true;
                      } else {
                        // CurrentUserPreset is left as it was, so it tells of this showing only
                        // when PresetSaved is true.
                        program_.PresetSaved = false;
                      }
                      StartFade();
                      board_.Show(tag, ButtonFace::Up);
                    }}) {
  TLang lang(Env().exeFolder);
  lang.SetSection("Save");
  lblSave = NewLabel(this, layout::kSaveTitle);
  QFont title("Arial");
  title.setPixelSize(15);
  title.setBold(true);
  title.setItalic(true);
  lblSave->setFont(title);
  SetCaption(*lblSave, lang, "Save", 0);
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& p = layout::kSaveSlots[i];
    auto* label = new SlotLabel(this);
    label->setObjectName(p.name);
    label->setTextFormat(Qt::PlainText);
    label->setText(QString(" %1 ").arg(i + 1));
    label->setGeometry(p.left, p.top, p.width, p.height);
    // SelectSlot shows the choice through the palette's Window colour, which a label paints only
    // with this set.
    label->setAutoFillBackground(true);
    // The tags run from 11 to 13, and SelectSlot turns them back into slots 1 to 3.
    label->Tag = kSaveTagSlot1 + static_cast<int>(i);
    // A click selects the slot; a double-click plays its sound once more.
    label->OnRelease = [this](SlotLabel& l) { SelectSlot(l.Tag); };
    label->OnDoubleClick = [this](SlotLabel&) { PlayFocus(); };
    txt[i] = label;
    const auto& e = layout::kSaveEdits[i];
    auto* edit = new QLineEdit(this);
    edit->setObjectName(e.name);
    edit->setGeometry(e.left, e.top, e.width, e.height);
    edit->setEnabled(false);
    edtSave[i] = edit;
  }
  for (const auto& b : layout::kSaveButtons)
    AddButton(b.name, b.left, b.top, b.width, b.height, ":/ferrox/save/",
              std::string(b.name) == "imgOK" ? kSaveTagOK : kSaveTagCancel);
}

void TfrmSave::FormCreate() {
  FadingDialog::FormCreate();
  // The names are read once; the boxes keep what is typed, a Cancel too.
  const PresetNames names = ReadPresetNames(Env().exeFolder);
  for (std::size_t i = 0; i < names.size(); ++i) edtSave[i]->setText(QString::fromStdString(names[i]));
}

void TfrmSave::PlayFocus() { PlayEffect(kSoundFocus, 500); }

void TfrmSave::FormShow() {
  PlayEffect(kSoundPopOut, 1000);
  // Reset before anything is chosen, so that a save from an earlier showing is not taken for a new
  // one.
  program_.PresetSaved = false;
  board_.Clear();
  PresetNames names;
  for (std::size_t i = 0; i < names.size(); ++i) names[i] = edtSave[i]->text().toStdString();
  SaveSlot = InitialSaveSlot(names);
  // Slot 2 becomes tag 12, which SelectSlot turns back into 2. This call also plays the focus
  // sound, as a click does.
  SelectSlot(kSaveTagSlot1 + SaveSlot - 1);
}

void TfrmSave::SelectSlot(int tag) {
  const int slot = tag - kSaveTagSlot1 + 1;
  // Tag 11 gives slot 1 and tag 13 gives slot 3; a button's tag such as 1 gives -9 and returns
  // before any sound or change.
  if (slot < 1 || slot > 3) return;
  PlayFocus();
  for (std::size_t i = 0; i < txt.size(); ++i) {
    const bool chosen = static_cast<int>(i) + 1 == slot;
    QPalette palette = txt[i]->palette();
    palette.setColor(QPalette::Window, chosen ? QColor(Qt::cyan) : QColor(Qt::white));
    txt[i]->setPalette(palette);
    txt[i]->setFrameShape(chosen ? QFrame::Box : QFrame::NoFrame);
  }
  SaveSlot = slot;
  EnableSlotEdit(slot);
}

// The slot must be 1 to 3, as SelectSlot ensures: 0 would index outside the array. The box is
// enabled before setFocus, because a disabled widget cannot take the focus.
void TfrmSave::EnableSlotEdit(int slot) {
  for (std::size_t i = 0; i < edtSave.size(); ++i) edtSave[i]->setEnabled(static_cast<int>(i) + 1 == slot);
  edtSave[static_cast<std::size_t>(slot - 1)]->setFocus();
}

void TfrmSave::FormClose() { PlayEffect(kSoundPopClose, 1000); }

}  // namespace ferrox
