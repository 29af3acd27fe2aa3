#include "cabletester/help_window.h"

#include <QTextBrowser>
#include <QUrl>

namespace lpx {

CHelpWindow::CHelpWindow(const QString& home, const QString& path, QWidget* parent, const char* name)
    : QMainWindow(parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  if (name) setObjectName(QString::fromLatin1(name));
  viewer = new QTextBrowser(this);
  viewer->setSearchPaths({path});
  viewer->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  setCentralWidget(viewer);
  if (!home.isEmpty()) viewer->setSource(QUrl(home));
  resize(600, 400);
}

CHelpWindow::~CHelpWindow() { emit closeWindow(); }

}  // namespace lpx
