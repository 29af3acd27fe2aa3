// lpxwin: the Gigabit Ethernet cable tester. It takes no arguments (any are
// ignored) and expects its own folder as the working directory, where it
// finds "AdapIds.xml", the help pages and its translation.
#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include "cabletester/automation.h"
#include "cabletester/lpx_page.h"
#include "cabletester/message_boxes.h"
#include "cabletester/translation.h"
#include "platform/win/system.h"
#include "platform/fonts/project_fonts.h"

int main(int, char** argv) {
  // The arguments are ignored, the toolkit's own options too.
  int qtArgc = 1;
  platform::fonts::useProjectFontsOrSay("lpxwin");
  QApplication app(qtArgc, argv);
  // The message boxes that the page may show before it is itself shown must
  // not end the program: the program ends on the last window only once the
  // page is up.
  app.setQuitOnLastWindowClosed(false);

  QTranslator translator;
  lpx::loadTranslation(translator, QLocale::system().name(), QStringLiteral("."));
  app.installTranslator(&translator);

  auto automation = lpx::Automation::fromEnvironment();

  platform::win::System& system = platform::win::System::current();
  lpx::QtMessageBoxes boxes;
  lpx::LPXPage page(lpx::PageServices{system.registry(), system.devices(), boxes});
  page.show();
  QObject::connect(&app, &QGuiApplication::lastWindowClosed, &app, &QCoreApplication::quit);
  return app.exec();
}
