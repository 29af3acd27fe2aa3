// A library for the module loader's tests.
extern "C" __attribute__((visibility("default"))) int probeTwice(int v) { return 2 * v; }
