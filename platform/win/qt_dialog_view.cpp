/*
 * Mirrors dialogs of the window table in widgets. A DialogView builds one widget for each child
 * record, then watches the child so that later changes reach the widget, while button clicks go
 * back through clickButton(). PropertySheetView makes a window record of its own, has the sheet
 * create the page dialogs under it and shows each in a tab. The watchers capture the view's
 * address, so its destructor withdraws them.
 */
#include "platform/win/qt_dialog_view.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <algorithm>
#include <QLabel>
#include <QPixmap>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/win/dialog.h"
#include "platform/win/library.h"
#include "platform/win/window_api.h"
#include "platform/win/window_table.h"

namespace platform::win {

// With the default bases 6 and 13, 40 by 16 units become 60 by 26 pixels. Integer division drops
// fractions.
QRect DialogView::toPixels(int x, int y, int cx, int cy) const {
  return QRect(x * baseX_ / 4, y * baseY_ / 8, cx * baseX_ / 4, cy * baseY_ / 8);
}

DialogView::DialogView(HWND dialog, QWidget* parent) : QWidget(parent), dialog_(dialog) {
  WindowTable& table = WindowTable::instance();
  auto d = table.record(dialog);
  if (!d) return;
  setWindowTitle(QString::fromStdString(d->text));
  // The template's font size, and dialog units of that font, so that the
  // texts fit their places as they were laid out.
  const ResourceSet* resources = resourcesOf(d->instance);
  if (const DialogTemplate* t = resources ? resources->dialog(static_cast<ResourceId>(d->id)) : nullptr) {
    QFont f = font();
    f.setPointSize(t->pointSize);
    setFont(f);
  }
  QFontMetrics metrics(font());
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // 52 letters divided by 26 give twice the average width, and (n + 1) / 2 halves that with
  // rounding: an advance of 338 gives 13, then 7. The lower bound of 1 keeps sizes from collapsing
  // to zero.
  baseX_ = std::max(1, (metrics.horizontalAdvance(letters) / 26 + 1) / 2);
  baseY_ = std::max(1, metrics.height());
  setFixedSize(toPixels(0, 0, d->cx, d->cy).size());
  for (HWND child : table.children(dialog)) {
    auto r = table.record(child);
    if (!r) continue;
    QWidget* w = nullptr;
    const QString text = QString::fromStdString(r->text);
    switch (r->kind) {
      case ControlKind::PushButton:
      case ControlKind::DefPushButton: {
        auto* b = new QPushButton(text, this);
        b->setDefault(r->kind == ControlKind::DefPushButton);
        int id = r->id;
        // The id is copied because the record `r` ends with this loop pass.
        connect(b, &QPushButton::clicked, this, [this, id] { clickButton(dialog_, id); });
        w = b;
        break;
      }
      case ControlKind::Bitmap: {
        auto* l = new QLabel(this);
        const ResourceSet* set = resourcesOf(r->instance);
        if (const BitmapResource* bmp = set ? set->bitmap(r->bitmap) : nullptr) {
          QPixmap p;
          p.loadFromData(bmp->data.data(), static_cast<uint>(bmp->data.size()), "BMP");
          l->setPixmap(p);
        }
        w = l;
        break;
      }
      // Every other kind is shown as a text label, left-aligned unless it is CenteredText.
      default: {
        auto* l = new QLabel(text, this);
        l->setWordWrap(r->cy > 10);  // a text one line high stays one line
        l->setAlignment(r->kind == ControlKind::CenteredText ? Qt::AlignHCenter | Qt::AlignTop
                                                               : Qt::AlignLeft | Qt::AlignTop);
        w = l;
        break;
      }
    }
    // control() finds the widget by this name.
    w->setObjectName(QStringLiteral("control%1").arg(r->id));
    w->setGeometry(toPixels(r->x, r->y, r->cx, r->cy));
    // A one-line text of a font wider than the dialog's own grows to the right.
    if (auto* l = qobject_cast<QLabel*>(w); l && !l->wordWrap() && l->pixmap().isNull())
      l->resize(std::max(l->width(), l->sizeHint().width()), l->height());
    w->setEnabled(r->enabled);
    w->setVisible(r->visible);
    controls_[child] = w;
    follow(child);
  }
}

DialogView::~DialogView() {
  // Controls already destroyed have left the map, so only live ones are unwatched.
  for (const auto& [hwnd, w] : controls_) WindowTable::instance().watch(hwnd, nullptr);
}

void DialogView::follow(HWND window) {
  WindowTable::instance().watch(window, [this](HWND h, WindowChange change) {
    auto it = controls_.find(h);
    if (it == controls_.end()) return;
    QWidget* w = it->second;
    if (change == WindowChange::Destroyed) {
      // Removed from the map first, so no later change finds the widget. Deletion is deferred
      // because the change can come from this button's own click, whose signal is still being
      // delivered.
      controls_.erase(it);
      w->deleteLater();
      return;
    }
    auto r = WindowTable::instance().record(h);
    if (!r) return;
    w->setEnabled(r->enabled);
    w->setVisible(r->visible);
    if (change == WindowChange::Text) {
      if (auto* b = qobject_cast<QPushButton*>(w)) b->setText(QString::fromStdString(r->text));
      // A label with a picture is skipped, since setText() would replace the pixmap.
      if (auto* l = qobject_cast<QLabel*>(w); l && l->pixmap().isNull()) l->setText(QString::fromStdString(r->text));
    }
  });
}

QWidget* DialogView::control(int id) const {
  return findChild<QWidget*>(QStringLiteral("control%1").arg(id));
}

void followCursorWithToolkit() {
  WindowTable::instance().watchCursor([](ResourceId cursor) {
    if (!qApp) return;
    // Override cursors stack, so the previous one is taken off before another is set; at most one
    // from here is in place.
    QApplication::restoreOverrideCursor();
    if (cursor == IDC_WAIT) QApplication::setOverrideCursor(Qt::WaitCursor);
  });
}

PropertySheetView::PropertySheetView(PropertySheet& sheet, const QString& caption, QWidget* parent)
    : QDialog(parent), sheet_(sheet) {
  setWindowTitle(caption);
  WindowRecord r;
  r.kind = ControlKind::Dialog;
  r.windowClass = kDialogClass;
  r.text = caption.toStdString();
  window_ = WindowTable::instance().create(std::move(r));
  auto* layout = new QVBoxLayout(this);
  tabs_ = new QTabWidget(this);
  layout->addWidget(tabs_);
  // Pages the sheet left out have no dialog here, so there can be fewer tabs than pages.
  for (HWND page : sheet_.create(window_)) {
    auto* view = new DialogView(page, tabs_);
    tabs_->addTab(view, view->windowTitle());
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  if (sheet_.hasHelp()) help_ = buttons->addButton(QDialogButtonBox::Help);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  layout->addWidget(buttons);
}

PropertySheetView::~PropertySheetView() {
  // The views stop following the dialogs before they are destroyed.
  delete tabs_;
  // The sheet is held by reference and must outlive this view. Its page dialogs go before the
  // window they were created under.
  sheet_.close();
  WindowTable::instance().destroy(window_);
}

}  // namespace platform::win
