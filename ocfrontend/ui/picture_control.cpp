/*
 * Keeps a picture and, while one colour is transparent, a second copy with that colour cleared,
 * which is what gets painted. A new picture or key colour rebuilds the copy at once; drawing
 * through Canvas only drops it, and the next paint makes it again. Mouse events go to the handlers
 * with the pointer's screen position recorded first.
 */
#include "ocfrontend/ui/picture_control.h"

#include <QMouseEvent>
#include <QPainter>
#include <QTextDocument>

namespace ferrox {

PictureControl::PictureControl(QWidget* parent, const QString& name, int left, int top, int width, int height)
    : QWidget(parent) {
  setObjectName(name);
  setGeometry(left, top, width, height);
  // Without tracking, Qt reports moves only while a button is held, and hovering would go
  // unnoticed.
  setMouseTracking(true);
}

void PictureControl::SetPicture(const QImage& picture) {
  // A picture with transparent pixels (a button's rounded corners) keeps
  // them: what lies under the control shows through.
  picture_ = picture.convertToFormat(picture.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
  rebuildShown();
  update();
}

void PictureControl::AssignPicture(const PictureControl* source) {
  if (source) SetPicture(source->Picture());
}

bool PictureControl::LoadFromFile(const QString& file) {
  QImage loaded;
  if (!loaded.load(file)) return false;
  SetPicture(loaded);
  return true;
}

// Schedules no paint, so the caller asks for one after drawing. Fetch the canvas again for each
// round of drawing: a paint in between rebuilds the transparent copy, and later strokes through an
// old reference would not show.
QImage& PictureControl::Canvas() {
  if (picture_.isNull()) {
    picture_ = QImage(width(), height(), QImage::Format_RGB32);
    picture_.fill(Qt::black);
  }
  // The caller draws on it: what is shown follows at the next paint.
  shown_ = QImage();
  return picture_;
}

void PictureControl::SetHint(const QString& hint) {
  hint_ = hint;
  setToolTip(hint.isEmpty() ? QString() : Qt::convertFromPlainText(hint, Qt::WhiteSpaceNormal));
}

void PictureControl::SetTransparent(bool on, QRgb colour) {
  transparent_ = on;
  transparentColour_ = colour;
  rebuildShown();
  update();
}

void PictureControl::rebuildShown() {
  if (!transparent_ || picture_.isNull()) {
    shown_ = QImage();
    return;
  }
  shown_ = picture_.convertToFormat(QImage::Format_ARGB32);
  // The alpha byte is left out on both sides, so 0xFFFFFFFF matches a key of 0x00FFFFFF; a match
  // becomes 0, fully transparent.
  const QRgb key = transparentColour_ & 0xFFFFFF;
  for (int y = 0; y < shown_.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(shown_.scanLine(y));
    for (int x = 0; x < shown_.width(); ++x) {
      if ((line[x] & 0xFFFFFF) == key) line[x] = 0;
    }
  }
}

void PictureControl::paintEvent(QPaintEvent*) {
  if (picture_.isNull()) return;
  if (transparent_ && shown_.isNull()) rebuildShown();
  QPainter p(this);
  p.drawImage(0, 0, transparent_ ? shown_ : picture_);
}

void PictureControl::mousePressEvent(QMouseEvent* e) {
  lastScreenPos_ = e->globalPosition().toPoint();
  if (OnMouseDown) OnMouseDown(*this, e->button(), e->position().toPoint().x(), e->position().toPoint().y());
}

void PictureControl::mouseReleaseEvent(QMouseEvent* e) {
  lastScreenPos_ = e->globalPosition().toPoint();
  QPoint at = e->position().toPoint();
  // The click comes before the mouse-up, and only for a left release inside the control. The
  // control is used again afterwards, so a click handler must not delete it.
  if (OnClick && e->button() == Qt::LeftButton && rect().contains(at)) OnClick(*this);
  if (OnMouseUp) OnMouseUp(*this, e->button(), at.x(), at.y());
}

void PictureControl::mouseMoveEvent(QMouseEvent* e) {
  lastScreenPos_ = e->globalPosition().toPoint();
  if (OnMouseMove) OnMouseMove(*this, e->position().toPoint().x(), e->position().toPoint().y());
}

}  // namespace ferrox
