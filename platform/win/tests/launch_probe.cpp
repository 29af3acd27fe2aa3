// A program that stands in for a started tool in the tests of program
// starts: it appends its working directory and its argument count to
// "launched.txt" in its working directory, then exits.
#include <unistd.h>

#include <cstdio>

int main(int argc, char**) {
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return 4;
  FILE* f = std::fopen("launched.txt", "a");
  if (!f) return 3;
  std::fprintf(f, "cwd=%s\nargs=%d\n", cwd, argc - 1);
  std::fclose(f);
  return 0;
}
