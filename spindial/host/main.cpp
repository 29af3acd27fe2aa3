// DialixHost: shows three spin dials created by class id on the machine.
//   DialixHost [temperature angle] [voltage angle] [fan angle]
// It must run from the machine (its pictures lie beside it), with Dialix
// registered there; the build stages both into the default machine.
#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "platform/com/qt/qt_ui.h"
#include "spindial/host/host_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::com::qt::QtUi ui;
  platform::com::ScopedUi installed(&ui);
  std::array<int, 3> angles = {45, 90, 150};
  for (int i = 1; i < argc && i <= 3; ++i) angles[i - 1] = std::atoi(argv[i]);

  auto& system = platform::win::System::current();
  int code = 0;
  {
    spindial::host::HostWindow window(system);
    std::string error;
    if (!window.createDials(&error)) {
      std::fprintf(stderr, "DialixHost: %s\n", error.c_str());
      return 1;
    }
    window.loadPictures();
    window.turn(angles);
    window.show();
    code = app.exec();
  }
  return code;
}
