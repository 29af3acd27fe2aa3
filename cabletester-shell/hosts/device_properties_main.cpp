// device-properties: stands in for the device manager's properties of a
// network adapter. It asks the adapter's property-page provider for its
// pages and shows them in a property sheet. With no argument it takes the
// first adapter of the machine that names a provider; an argument names the
// adapter's subkey ("0000").
#include <QApplication>
#include <QMessageBox>

#include "cabletester-shell/hosts/device_properties.h"
#include "platform/win/qt_dialog_view.h"
#include "platform/fonts/project_fonts.h"

int main(int argc, char** argv) {
  platform::fonts::useProjectFontsOrSay("device-properties");
  QApplication app(argc, argv);
  platform::win::System& system = platform::win::System::current();
  auto subkey = argc > 1 ? std::optional<std::string>(argv[1]) : lpx::shell::firstAdapterWithPages(system);
  const QString title = QStringLiteral("Device Properties");
  if (!subkey) {
    QMessageBox::warning(nullptr, title, QStringLiteral("No network adapter names a property-page provider."));
    return 1;
  }
  lpx::shell::DeviceProperties device;
  std::string why;
  if (!device.load(system, *subkey, &why)) {
    QMessageBox::warning(nullptr, title, QString::fromStdString(why));
    return 1;
  }
  platform::win::followCursorWithToolkit();
  platform::win::PropertySheet sheet;
  device.requestPages(sheet);
  platform::win::PropertySheetView view(sheet, QString::fromStdString(device.description()) + " Properties");
  view.exec();
  return 0;
}
