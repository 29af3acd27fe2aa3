// A program with one window on the machine's desktop, for the desktop's
// tests across processes:
//
//   desktop_probe <class> <title> <file>        announces the window, writes
//       "ready" to <file>, and once it has been brought to the front writes
//       "front" and ends (after 60 s without, it writes "timeout").
//   desktop_probe --die <class> <title> <file>  announces the window, writes
//       "ready" and ends at once without taking the window down, as a
//       crashed program would.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/win/desktop.h"
#include "platform/win/system.h"

namespace {
void say(const char* file, const char* what) {
  FILE* f = std::fopen(file, "a");
  if (!f) return;
  std::fprintf(f, "%s\n", what);
  std::fclose(f);
}
}  // namespace

int main(int argc, char** argv) {
  bool die = argc == 5 && std::strcmp(argv[1], "--die") == 0;
  if (argc != 4 && !die) return 2;
  const char* cls = argv[die ? 2 : 1];
  const char* title = argv[die ? 3 : 2];
  const char* file = argv[die ? 4 : 3];
  std::atomic<bool> front{false};
  auto entry = platform::win::Desktop::current().announce(cls, title, [&] { front = true; });
  if (!entry) return 3;
  say(file, "ready");
  if (die) _exit(0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!front && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  say(file, front ? "front" : "timeout");
  return 0;
}
