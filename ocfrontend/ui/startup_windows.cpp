/*
 * Passes the start-up flow's requests on to the message boxes, the refusal window and the trace.
 * The boxes are used without a check and must be set before the flow runs; the window and the
 * trace may be missing.
 */
#include "ocfrontend/ui/startup_windows.h"

#include "ocfrontend/ui/ferrox_program.h"
#include "ocfrontend/ui/frm_get_user_key.h"

namespace ferrox {

void StartupWindows::ShowPlainBox(const std::string& text) {
  program_.env.boxes->Plain(program_.application.Title(), text);
}

void StartupWindows::ShowSystemBox(const std::string& caption, const std::string& text) {
  program_.env.boxes->System(caption, text);
}

bool StartupWindows::ShowRefusal(const std::string& message, const std::string& closing) {
  // False tells the caller that nothing was shown.
  if (!program_.frmGetUserKey) return false;
  program_.frmGetUserKey->ShowRefusal(message, closing);
  return true;
}

void StartupWindows::ShowTimedBox(const std::string& text, unsigned ms) {
  program_.env.boxes->Timed(program_.application.Title(), text, ms);
}

void StartupWindows::Note(const std::string& line) {
  if (program_.env.trace) program_.env.trace(line);
}

}  // namespace ferrox
