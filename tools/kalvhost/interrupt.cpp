#include "tools/kalvhost/interrupt.h"

#include <signal.h>

#include <atomic>
#include <string>

#include "tools/kalvhost/errors.h"

namespace raidhost {

namespace {

std::atomic<int> gStop{0};

extern "C" void noteStop(int signal) { gStop.store(signal); }

}  // namespace

Interrupted::Interrupted(int signal) : std::runtime_error(std::string("stopped by ") + signalText(signal)), signal_(signal) {}

void installStopSignals() {
  struct sigaction stop {};
  stop.sa_handler = &noteStop;
  sigemptyset(&stop.sa_mask);
  // Not restarted: a read of standard input (a prompt) ends at the signal.
  // The second signal takes the default action: the process ends at once.
  stop.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, nullptr);
}

int stopSignal() { return gStop.load(); }

void checkStop() {
  if (int s = gStop.load()) throw Interrupted(s);
}

const char* signalText(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT (Ctrl-C)";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

}  // namespace raidhost
