/*
 * Cuts a strip into separate equal pictures and paints one by index into a control's own canvas,
 * so it stays there until painted over.
 */
#include "ocfrontend/ui/image_list.h"

#include <QPainter>

#include "ocfrontend/ui/picture_control.h"

namespace ferrox {

ImageList::ImageList(const QImage& strip, int width, int height) : width_(width), height_(height) {
  // A width of zero would keep the loop below from ever advancing.
  if (width <= 0 || height <= 0 || strip.isNull()) return;
  // Only whole pictures are kept: a strip 50 wide cut at 9 gives five and drops the last 5
  // columns.
  for (int x = 0; x + width <= strip.width(); x += width) {
    images_.push_back(strip.copy(x, 0, width, height).convertToFormat(QImage::Format_RGB32));
  }
}

ImageList ImageList::FromResource(const QString& path, int width, int height) {
  return ImageList(QImage(path), width, height);
}

bool ImageList::Draw(PictureControl& target, int x, int y, int index) const {
  if (index < 0 || index >= Count()) return false;
  QImage& canvas = target.Canvas();
  QPainter p(&canvas);
  p.drawImage(x, y, images_[static_cast<std::size_t>(index)]);
  p.end();
  target.update();
  return true;
}

}  // namespace ferrox
