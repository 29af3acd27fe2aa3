/*
 * Hands both calls to QMessageBox's static functions, which run their own event loop and return
 * only once the box is closed.
 */
#include "cabletester/message_boxes.h"

#include <QMessageBox>

namespace lpx {

void QtMessageBoxes::critical(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::critical(parent, caption, text, QMessageBox::Ok);
}

void QtMessageBoxes::information(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::information(parent, caption, text, QMessageBox::Ok);
}

}  // namespace lpx
