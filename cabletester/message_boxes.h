// The tester's message boxes, behind a seam so that tests record them
// instead of waiting on a modal box. Every box has the single button OK.
#pragma once

#include <QString>

class QWidget;

namespace lpx {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void critical(QWidget* parent, const QString& caption, const QString& text) = 0;
  virtual void information(QWidget* parent, const QString& caption, const QString& text) = 0;
};

// The toolkit's modal boxes.
class QtMessageBoxes final : public MessageBoxes {
 public:
  void critical(QWidget* parent, const QString& caption, const QString& text) override;
  void information(QWidget* parent, const QString& caption, const QString& text) override;
};

}  // namespace lpx
