// The plain operation the start benchmark compares Ferrox with: a Qt program
// that shows one empty window, writes "shown" to the file named by its
// argument when the window is shown, and runs until it is ended.
#include <QApplication>
#include <QWidget>

#include <csignal>
#include <cstdio>

#include "platform/fonts/project_fonts.h"

namespace {

class Window : public QWidget {
 public:
  explicit Window(const char* file) : file_(file) { resize(504, 313); }

 protected:
  void showEvent(QShowEvent*) override {
    if (FILE* f = std::fopen(file_, "w")) {
      std::fputs("shown\n", f);
      std::fclose(f);
    }
  }

 private:
  const char* file_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  platform::fonts::useProjectFontsOrSay("empty_window");
  QApplication app(argc, argv);
  std::signal(SIGTERM, [](int) { QCoreApplication::quit(); });
  Window w(argv[1]);
  w.show();
  return app.exec();
}
