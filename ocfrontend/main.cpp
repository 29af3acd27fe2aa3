// Ferrox: the overclocking and monitoring front end. The program's one
// argument is the text after its name: none, "1" (three seconds in which a
// key press resets the stored setting to Default) or "2" (reset at once).
// Several arguments are joined by single blanks into that one text.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QSocketNotifier>
#include <QThreadPool>
#include <QTimer>

#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "ocfrontend/core/module_loader.h"
#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/dial_set.h"
#include "ocfrontend/ui/qt_services.h"
#include "platform/com/qt/qt_ui.h"
#include "platform/win/display.h"
#include "platform/win/messages.h"
#include "platform/win/power_events.h"
#include "platform/win/system.h"
#include "platform/fonts/project_fonts.h"

namespace fs = std::filesystem;

namespace {

int gSignalPipe[2] = {-1, -1};

void onSignal(int) {
  char c = 1;
  [[maybe_unused]] ssize_t n = ::write(gSignalPipe[1], &c, 1);
}

fs::path exeFolder(const char* argv0) {
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) self = fs::absolute(argv0);
  return self.parent_path();
}

}  // namespace

int main(int argc, char** argv) {
  std::string argument;
  for (int i = 1; i < argc; ++i) argument += (i > 1 ? " " : "") + std::string(argv[i]);

  platform::fonts::useProjectFontsOrSay("Ferrox");

  QApplication app(argc, argv);
  // The program ends when it says so: a hidden countdown window with no
  // other window shown yet is no reason to stop.
  QApplication::setQuitOnLastWindowClosed(false);
  // What the spin-dial control shows on its own (a picture that does not
  // load) appears on screen.
  platform::com::qt::QtUi comUi;
  platform::com::ScopedUi comUiInstalled(&comUi);

  platform::win::System& machine = platform::win::System::current();
  ferrox::PlatformModuleLoader modules;
  ferrox::QtTimerFactory timers;
  ferrox::QtMessageBoxes boxes;
  ferrox::QtLoops loops;
  auto& queue = platform::win::MessageQueue::instance();
  ferrox::DeliverPostedMessagesInQtLoop(queue);

  ferrox::Environment env;
  env.exeFolder = exeFolder(argv[0]);
  env.machineDir = machine.machineDir();
  env.exeName = "Ferrox";
  env.modules = &modules;
  env.timers = &timers;
  env.boxes = &boxes;
  env.loops = &loops;
  env.queue = &queue;
  env.displayDepth = [&machine] {
    QScreen* screen = QGuiApplication::primaryScreen();
    return platform::win::displayBitsPerPixel(machine.config(), screen ? screen->depth() : 0);
  };
  env.newPacer = [] { return std::make_unique<ferrox::SteadyPacer>(); };
  env.newDials = ferrox::MakeComDials;
  if (const char* file = std::getenv("FERROX_TRACE"); file && *file) {
    auto mutex = std::make_shared<std::mutex>();
    env.trace = [mutex, path = std::string(file)](const std::string& line) {
      std::lock_guard lock(*mutex);
      std::ofstream(path, std::ios::app) << line << '\n';
    };
  }

  ferrox::FerroxProgram program(env);

  // An interrupt or a termination request ends the program in order, so
  // that the libraries are freed (and the driver service removed).
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) == 0) {
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
  }
  QSocketNotifier stopRequests(gSignalPipe[0], QSocketNotifier::Read);
  QObject::connect(&stopRequests, &QSocketNotifier::activated, [&] {
    char c;
    [[maybe_unused]] ssize_t n = ::read(gSignalPipe[0], &c, 1);
    program.application.Terminate();
  });

  // The machine's resumes reach the windows as the power broadcast.
  platform::win::ResumeWatcher resumes(machine.machineDir());
  QTimer resumeWatch;
  QObject::connect(&resumeWatch, &QTimer::timeout, [&] { resumes.pollAndBroadcast(queue); });
  resumeWatch.start(1000);

  int rc = program.Main(argument);
  queue.setWakeHook({});
  // The painter's pool threads (it draws large pictures in stripes) end
  // before the process does.
  QThreadPool::globalInstance()->waitForDone();
  return rc;
}
