// A program for the process tests: writes its working directory and its
// arguments, one a line, to the file named by its first argument; or, with
// "--sleep-then-exit N", sleeps a little and exits with N.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--sleep-then-exit") == 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return std::atoi(argv[2]);
  }
  if (argc < 2) return 2;
  FILE* f = std::fopen(argv[1], "w");
  if (!f) return 3;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 4;
  std::fprintf(f, "cwd=%s\n", cwd);
  for (int i = 2; i < argc; ++i) std::fprintf(f, "arg=%s\n", argv[i]);
  std::fclose(f);
  return 0;
}
