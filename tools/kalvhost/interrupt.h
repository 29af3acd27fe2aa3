// Stop signals: SIGINT (Ctrl-C) and SIGTERM only note that a stop was asked
// for; the command ends at its next safe point (between two batches of a
// copy, two steps of machine time), where Interrupted is thrown and the run
// ends in order: its temporary files removed, the driver shut down as the
// operating system shuts it down. A second signal ends the process at once.
// SIGPIPE is ignored, so that a write to a closed pipe fails as a write.
#pragma once

namespace raidhost {

void installStopSignals();
// The signal that asked for a stop, or 0.
int stopSignal();
// Throws Interrupted when a stop was asked for.
void checkStop();
// "SIGINT (Ctrl-C)", "SIGTERM".
const char* signalText(int signal);

}  // namespace raidhost
