// A picture control (the class library's TImage): shows its picture at
// (0, 0), optionally with one colour transparent, and where the picture
// itself has transparent pixels, what lies under the control shows through
// them; carries a Tag and a hint,
// and reports the mouse to handlers. Hidden picture controls hold the
// pictures that buttons copy by name ("imgDefUp", "imgDefOv", ...).
#pragma once

#include <QImage>
#include <QWidget>

#include <functional>

namespace ferrox {

class PictureControl : public QWidget {
 public:
  PictureControl(QWidget* parent, const QString& name, int left, int top, int width, int height);

  const QImage& Picture() const { return picture_; }
  void SetPicture(const QImage& picture);
  // The picture of another control, as the buttons take theirs.
  void AssignPicture(const PictureControl* source);
  // Loads a picture file; false (and the picture unchanged) when it does not load.
  bool LoadFromFile(const QString& file);
  // A picture of the control's size to draw on, made when there is none.
  QImage& Canvas();

  void SetTransparent(bool on, QRgb colour = qRgb(255, 255, 255));
  // A hint is shown as plain text, whatever it holds.
  void SetHint(const QString& hint);
  const QString& Hint() const { return hint_; }
  int Tag = 0;
  void Repaint() { repaint(); }

  // Where on the screen the pointer was at the control's last mouse event.
  QPoint LastScreenPos() const { return lastScreenPos_; }

  // x and y are relative to the control; the button is Qt's.
  std::function<void(PictureControl&, Qt::MouseButton, int x, int y)> OnMouseDown, OnMouseUp;
  std::function<void(PictureControl&, int x, int y)> OnMouseMove;
  std::function<void(PictureControl&)> OnClick;

 protected:
  void paintEvent(QPaintEvent*) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;

 private:
  void rebuildShown();
  QString hint_;
  QPoint lastScreenPos_;
  QImage picture_;
  QImage shown_;
  bool transparent_ = false;
  QRgb transparentColour_ = qRgb(255, 255, 255);
};

}  // namespace ferrox
