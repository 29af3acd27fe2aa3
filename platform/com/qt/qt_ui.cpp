/*
 * Both calls are modal and return once the user closes the dialog. The property frame makes one
 * tab per title, puts a root window on each tab's widget and lets the caller fill it through
 * activate before the dialog is shown.
 */
#include "platform/com/qt/qt_ui.h"

#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include "platform/com/qt/window_widget.h"

namespace platform::com::qt {

void QtUi::messageBox(const std::string& text, const std::string& caption) {
  QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok,
                  QApplication::activeWindow());
  box.exec();
}

bool QtUi::runPropertyFrame(const std::string& caption, const std::vector<std::string>& titles, int width, int height,
                            const std::function<void(Window&, std::size_t)>& activate) {
  QDialog dialog(QApplication::activeWindow());
  dialog.setWindowTitle(QString::fromStdString(caption));
  auto* layout = new QVBoxLayout(&dialog);
  auto* tabs = new QTabWidget(&dialog);
  layout->addWidget(tabs);
  // Declared after the dialog, so the root windows are destroyed first, while the tab widgets
  // under them still exist.
  std::vector<std::unique_ptr<Window>> roots;
  for (std::size_t i = 0; i < titles.size(); ++i) {
    // Made without a parent; addTab hands it to the tab widget, which then deletes it with the
    // dialog.
    auto* page = new QWidget;
    page->setFixedSize(width, height);
    tabs->addTab(page, QString::fromStdString(titles[i]));
    roots.push_back(Window::createRoot(width, height, std::make_unique<HostWidgetView>(page)));
    // The index tells the caller which title this root belongs to.
    activate(*roots.back(), i);
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  layout->addWidget(buttons);
  // Cancel and closing the dialog both give false; applying the pages is left to the caller.
  return dialog.exec() == QDialog::Accepted;
}

}  // namespace platform::com::qt
