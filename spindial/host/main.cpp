// DialixHost: shows three spin dials created by class id on the machine.
//   DialixHost [temperature angle] [voltage angle] [fan angle]
// Each angle is a whole number of 0 to 180 degrees; anything else is
// refused with a message and exit code 2.
// It must run from the machine (its pictures lie beside it), with Dialix
// registered there; the build stages both into the default machine.
#include <QApplication>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/qt/qt_ui.h"
#include "spindial/host/host_window.h"
#include "platform/fonts/project_fonts.h"

int main(int argc, char** argv) {
  platform::fonts::useProjectFontsOrSay("DialixHost");
  QApplication app(argc, argv);
  platform::com::qt::QtUi ui;
  platform::com::ScopedUi installed(&ui);
  // The toolkit has taken its own options out of argv by now.
  std::string error;
  const auto angles = spindial::host::parseAngles(std::vector<std::string>(argv + 1, argv + argc), &error);
  if (!angles) {
    std::fprintf(stderr, "DialixHost: %s\nusage: DialixHost [temperature angle] [voltage angle] [fan angle]\n",
                 error.c_str());
    return 2;
  }

  auto& system = platform::win::System::current();
  int code = 0;
  {
    spindial::host::HostWindow window(system);
    if (!window.createDials(&error)) {
      std::fprintf(stderr, "DialixHost: %s\n", error.c_str());
      return 1;
    }
    window.loadPictures();
    window.turn(*angles);
    window.show();
    code = app.exec();
  }
  return code;
}
