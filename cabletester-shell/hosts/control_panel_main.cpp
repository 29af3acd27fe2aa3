// control-panel: stands in for the shell's Control Panel. It shows the
// applets of the libraries named on its command line, or of every "*.cpl"
// of the machine's C:\Windows\System32, by icon and name; a double-click
// opens one. Closing the window stops the applets.
#include <QApplication>
#include <QBuffer>
#include <QIcon>
#include <QImageReader>
#include <QListWidget>
#include <QMessageBox>
#include <QVBoxLayout>
#include <memory>
#include <vector>

#include "cabletester-shell/hosts/control_panel.h"
#include "platform/fonts/project_fonts.h"

namespace {

// Adds every image of the ICO data to one icon, so Qt can choose the size that suits the view.
// Images that fail to decode are left out, and empty data gives an empty icon. The byte array must
// outlive the buffer, which reads from it without a copy.
QIcon iconOf(std::span<const platform::win::BYTE> ico) {
  QIcon icon;
  QByteArray bytes(reinterpret_cast<const char*>(ico.data()), static_cast<qsizetype>(ico.size()));
  QBuffer buffer(&bytes);
  QImageReader reader(&buffer, "ICO");
  for (int i = 0; i < reader.imageCount(); ++i) {
    reader.jumpToImage(i);
    QImage image = reader.read();
    if (!image.isNull()) icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

}  // namespace

int main(int argc, char** argv) {
  platform::fonts::useProjectFontsOrSay("control-panel");
  QApplication app(argc, argv);
  platform::win::System& system = platform::win::System::current();
  std::vector<std::filesystem::path> files;
  for (int i = 1; i < argc; ++i) files.emplace_back(argv[i]);
  // The installed applets are only a default: a single library on the command line replaces the
  // whole list.
  if (files.empty()) files = lpx::shell::installedApplets(system);

  // Items in the list refer to a panel by its index here, so panels are only appended while the
  // window is open. A ControlPanel cannot be copied or moved, hence the pointers.
  std::vector<std::unique_ptr<lpx::shell::ControlPanel>> panels;
  QWidget window;
  window.setWindowTitle(QStringLiteral("Control Panel"));
  auto* layout = new QVBoxLayout(&window);
  auto* list = new QListWidget(&window);
  list->setViewMode(QListView::IconMode);
  list->setIconSize(QSize(32, 32));
  list->setGridSize(QSize(180, 80));
  list->setWordWrap(true);
  layout->addWidget(list);
  QStringList problems;
  for (const auto& file : files) {
    auto panel = std::make_unique<lpx::shell::ControlPanel>();
    std::string why;
    // A library that fails does not stop the others. It takes no index either: if the second of
    // three fails, the third becomes panel 1.
    if (!panel->load(file, &why)) {
      problems.append(QString::fromStdString(why));
      continue;
    }
    for (std::size_t i = 0; i < panel->applets().size(); ++i) {
      const auto& applet = panel->applets()[i];
      auto* item = new QListWidgetItem(iconOf(applet.icon), QString::fromStdString(applet.name), list);
      item->setToolTip(QString::fromStdString(applet.info));
      // The panel is appended after this loop, so the present size is the index it will get.
      item->setData(Qt::UserRole, static_cast<qulonglong>(panels.size()));
      item->setData(Qt::UserRole + 1, static_cast<qulonglong>(i));
    }
    panels.push_back(std::move(panel));
  }
  // The lambda works on the local panels by reference, which is sound because items are activated
  // only while app.exec runs below.
  QObject::connect(list, &QListWidget::itemActivated, [&](QListWidgetItem* item) {
    panels[item->data(Qt::UserRole).toULongLong()]->open(item->data(Qt::UserRole + 1).toULongLong());
  });
  window.resize(420, 260);
  window.show();
  // Shown once for all failed libraries, after the window is up, so the working applets are
  // already listed behind it.
  if (!problems.isEmpty()) QMessageBox::warning(&window, window.windowTitle(), problems.join('\n'));
  int rc = app.exec();
  // Done here while the application and the window still exist; left to the end of main, it would
  // come after both are destroyed.
  panels.clear();  // CPL_STOP and CPL_EXIT
  return rc;
}
