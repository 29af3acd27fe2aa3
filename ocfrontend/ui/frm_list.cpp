/*
 * Offers a list of values in a modal skinned dialog and applies the selected row. A caller uses
 * Fill first and ShowList after it, because the number of rows helps to choose the skin; SetSkin
 * then lays out the background, list and buttons before the window appears. Both buttons go
 * through the release callback, which starts the fade, and for Apply calls ApplyClick first. The
 * program object carries the shared state: ListFromTune ties the list to the tuning panel, and
 * ListResult is reset at each FormShow.
 */
#include "ocfrontend/ui/frm_list.h"

#include <QApplication>
#include <QPainter>
#include <QStyledItemDelegate>

#include "ocfrontend/core/list_choice.h"
#include "ocfrontend/core/sounds.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/frm_tune.h"
#include "ocfrontend/ui/layout.h"
#include "ocfrontend/ui/window_region.h"

namespace ferrox {

namespace {

// The top byte, alpha, is zero here; QColor's QRgb constructor ignores it, so the colour still
// comes out opaque.
constexpr QRgb kListColour = 0xB2B2B2;

// The rows of the list: the value with one pixel of room at either side,
// so that the widest value fits beside the small skin's scroll bar whole.
class TightRows : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  // The height is fixed and the width follows the text: a value 30 pixels wide asks for 32 by 13.
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    return {option.fontMetrics.horizontalAdvance(index.data().toString()) + 2 * kRoom, kRowHeight};
  }
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The option is const, so a copy is filled with the row's text, font and state from the index.
    QStyleOptionViewItem o = option;
    initStyleOption(&o, index);
    const QWidget* w = option.widget;
    QStyle* style = w ? w->style() : QApplication::style();
    // The style draws only the row's panel, with its selection; the text is drawn below by hand,
    // because the style's own text drawing would add wider margins than kRoom.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &o, painter, w);
    painter->save();
    painter->setPen(o.palette.color(o.state & QStyle::State_Selected ? QPalette::HighlightedText : QPalette::Text));
    painter->setFont(o.font);
    painter->drawText(o.rect.adjusted(kRoom, 0, -kRoom, 0), Qt::AlignLeft | Qt::AlignVCenter, o.text);
    painter->restore();
  }

 private:
  static constexpr int kRoom = 1, kRowHeight = 13;
};

}  // namespace

TfrmList::TfrmList(FerroxProgram& program)
    : ButtonDialog(program, "frmList", layout::kListClientWidth, layout::kListClientHeight, kFadeInitialAlpha,
                   ":/ferrox/list/imgBackground_S.png",
                   {nullptr,
                    [](int tag) -> std::pair<std::string, std::string> {
                      if (tag == kListTagApply) return {"imgApply", "imgApply"};
                      return {"imgClose", "imgClose"};
                    },
                    [this](int tag) {
                      // The click of Apply comes before the release's own steps.
                      if (tag == kListTagApply) ApplyClick();
                      board_.Show(tag, ButtonFace::Up);
                      StartFade();
                      if (tag == kListTagApply && program_.ListFromTune && program_.frmTune)
                        program_.frmTune->Panel().SetApplySkin(kApplyChanged);
                      // Cleared for Close as well as Apply, and only after the check above has
                      // read it, so that the next list does not count as the panel's by mistake.
                      program_.ListFromTune = false;
                    }}) {
  AddPictureSource("imgBackground_L", ":/ferrox/list/imgBackground_L.png");
  AddPictureSource("imgBackground_S", ":/ferrox/list/imgBackground_S.png");
  for (const char* face : {"Up", "Ov", "Dn"}) {
    AddPictureSource(QString("imgClose") + face, QString(":/ferrox/list/imgClose") + face + ".png");
    for (const char* set : {"_L", "_S"})
      AddPictureSource(QString("imgApply") + face + set, QString(":/ferrox/list/imgApply") + face + set + ".png");
    // The names without a suffix are the ones the button shows. They start with the small
    // pictures, and SetSkin overwrites them with the set of the skin in use.
    AddPictureSource(QString("imgApply") + face, QString(":/ferrox/list/imgApply") + face + "_S.png");
  }
  lstCommon = new QListWidget(this);
  lstCommon->setObjectName("lstCommon");
  lstCommon->setFrameShape(QFrame::NoFrame);
  lstCommon->setUniformItemSizes(true);
  // A view does not take ownership of its delegate, so the list is made its parent and frees it.
  lstCommon->setItemDelegate(new TightRows(lstCommon));
  // Every value fits the list's width: it never scrolls sideways.
  lstCommon->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // itemClicked comes from the mouse only, so the row that Fill selects makes no sound.
  QObject::connect(lstCommon, &QListWidget::itemClicked, this, [this] { PlayEffect(kSoundFocus, 500); });
  PictureControl* close = AddPicture("imgClose", 0, layout::kListCloseTop, layout::kListCloseSize,
                                     layout::kListCloseSize, ":/ferrox/list/imgCloseUp.png");
  close->Tag = kListTagClose;
  // The position and size are provisional; SetSkin at the end of the constructor gives the real
  // ones, which is why it comes after the list and the buttons exist.
  PictureControl* apply = AddPicture("imgApply", 0, 0, 46, layout::kListApplyHeight, ":/ferrox/list/imgApplyUp_S.png");
  apply->Tag = kListTagApply;
  for (PictureControl* c : {close, apply}) RouteToBoard(*c);
  SetSkin(kListSmall);
}

void TfrmList::FormCreate() {
  FadingDialog::FormCreate();
  QPalette palette = lstCommon->palette();
  palette.setColor(QPalette::Base, QColor(kListColour));
  lstCommon->setPalette(palette);
}

void TfrmList::Fill(const std::vector<std::string>& rows, int selected) {
  lstCommon->clear();
  for (const std::string& r : rows) lstCommon->addItem(QString::fromStdString(r));
  // A row outside the list counts as none: with 5 rows, 4 is the last one accepted, and 5 or -1
  // gives -1.
  lstCommon->setCurrentRow(selected >= 0 && selected < lstCommon->count() ? selected : -1);
  if (selected < 0) lstCommon->clearSelection();
}

void TfrmList::ShowList(int tag) {
  SetSkin(ListSkinFor(tag, static_cast<std::size_t>(lstCommon->count())));
  ShowModal();
}

// Lays the dialog out for one skin. The background takes its new size and picture before FitToSkin
// runs; if the picture is not found, that part is skipped and the old outline stays, while the
// list and the buttons still move.
void TfrmList::SetSkin(int skin) {
  skin_ = skin;
  const ListSkinLayout& s = ListSkin(skin);
  if (PictureControl* picture = FindPicture(s.background)) {
    imgBackground->setGeometry(0, 0, picture->Picture().width(), picture->Picture().height());
    imgBackground->AssignPicture(picture);
    FitToSkin();
  }
  lstCommon->setGeometry(s.listLeft, s.listTop, s.listWidth, s.listHeight);
  if (PictureControl* close = FindPicture("imgClose")) close->move(s.closeLeft, layout::kListCloseTop);
  if (PictureControl* apply = FindPicture("imgApply")) apply->setGeometry(s.applyLeft, s.applyTop, s.applyWidth, layout::kListApplyHeight);
  // Copies the skin's Apply pictures over the plain names, so that code which asks for imgApplyUp,
  // as FormShow does, need not know the skin.
  for (const char* face : {"Up", "Dn", "Ov"}) {
    PictureControl* target = FindPicture(QString("imgApply") + face);
    PictureControl* source = FindPicture(QString("imgApply") + face + s.applySet);
    if (target && source) target->AssignPicture(source);
  }
}

void TfrmList::ApplyClick() {
  // The current row can stay set while nothing is selected, so the selection is asked first and an
  // empty one gives -1.
  const int row = lstCommon->selectedItems().isEmpty() ? -1 : lstCommon->currentRow();
  ListRedraw redraw = ApplyListChoice(program_, row);
  // The choice has been applied by now; without a tuning window there is just nothing to redraw.
  if (!program_.frmTune) return;
  if (redraw == ListRedraw::CpuValue) program_.frmTune->Panel().ShowCpuValue();
  if (redraw == ListRedraw::VoltValue) program_.frmTune->Panel().ShowVoltValue();
}

void TfrmList::FormShow() {
  PlayEffect(kSoundPopOut, 1000);
  // The outline of the skin was cut when the skin was chosen, before the
  // window was shown.
  program_.ListResult = -1;
  board_.Clear();
  view_.SetPicture("imgApply", "imgApplyUp");
  view_.SetPicture("imgClose", "imgCloseUp");
}

void TfrmList::FormClose() { PlayEffect(kSoundPopClose, 1000); }

}  // namespace ferrox
