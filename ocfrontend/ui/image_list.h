// An image list (the class library's TImageList): pictures of one size, cut
// from a strip, drawn by index onto a picture control.
#pragma once

#include <QImage>
#include <QString>

#include <vector>

namespace ferrox {

class PictureControl;

class ImageList {
 public:
  ImageList() = default;
  // Cuts `strip` into pictures of width x height, left to right.
  ImageList(const QImage& strip, int width, int height);
  // The strip from a resource of the program; an empty list when it is missing.
  static ImageList FromResource(const QString& path, int width, int height);

  int Count() const { return static_cast<int>(images_.size()); }
  int Width() const { return width_; }
  int Height() const { return height_; }
  const QImage& Image(int index) const { return images_.at(static_cast<std::size_t>(index)); }
  // Draws picture `index` at (x, y) of the control's picture; an index
  // outside the list draws nothing. False when nothing was drawn.
  bool Draw(PictureControl& target, int x, int y, int index) const;

 private:
  int width_ = 0, height_ = 0;
  std::vector<QImage> images_;
};

}  // namespace ferrox
