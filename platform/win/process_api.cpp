/*
 * Offers a CreateProcess-style call on top of System, with a log of calls and a table of open
 * handles. createProcessA fills in a record, checks its arguments, starts the program, then logs
 * the outcome and, on success, registers two handles for one shared Process. One mutex guards the
 * log, the table and the token counter; it is taken after the start, so a slow start does not hold
 * up other callers.
 */
#include "platform/win/process_api.h"

#include <map>
#include <mutex>

#include "platform/win/errors.h"
#include "platform/win/system.h"

namespace platform::win {

namespace {

struct Launches {
  std::mutex mutex;
  std::vector<LaunchRecord> log;
  // Both handles of a start share its process; it is let go when both are closed.
  std::map<std::uintptr_t, std::shared_ptr<Process>> handles;
  // Tokens only grow: the first start gets 0x9000 and 0x9004, the next 0x9008 and 0x900c. A closed
  // handle thus does not come to mean a later process.
  std::uintptr_t next = 0x9000;
};

Launches& launches() {
  // Never deleted, so it stays usable while other static objects are destroyed at exit.
  static Launches* l = new Launches;
  return *l;
}

}  // namespace

BOOL createProcessA(const char* application, const char* commandLine, BOOL inheritHandles, DWORD flags,
                    const void* environment, const char* currentDirectory, const STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInfo) {
  LaunchRecord record;
  record.application = application ? application : "";
  // Left unset for null, so the log can tell no command line from an empty one.
  if (commandLine) record.commandLine = commandLine;
  record.currentDirectory = currentDirectory ? currentDirectory : "";
  record.flags = flags;
  record.inheritHandles = inheritHandles != FALSE;
  record.startupInfoSize = startupInfo ? startupInfo->cb : 0;

  DWORD error = ERROR_SUCCESS;
  std::optional<Process> process;
  // These checks come first, so a call with both a null directory and a command line reports
  // ERROR_INVALID_PARAMETER.
  if (!application || !currentDirectory || !startupInfo || !processInfo || environment) {
    error = ERROR_INVALID_PARAMETER;
  } else if (commandLine) {
    error = ERROR_NOT_SUPPORTED;
  } else {
    process = System::current().createProcess(application, {}, currentDirectory, &error);
    // Zero in the log means the program started, so a failure that left no code gets a general
    // one.
    if (!process && error == ERROR_SUCCESS) error = ERROR_GEN_FAILURE;
  }
  record.error = process ? ERROR_SUCCESS : error;
  Launches& all = launches();
  std::lock_guard lock(all.mutex);
  all.log.push_back(record);
  if (!process) {
    setLastError(record.error);
    return FALSE;
  }
  auto shared = std::make_shared<Process>(std::move(*process));
  std::uintptr_t p = all.next, t = all.next + 4;
  all.next += 8;
  all.handles[p] = shared;
  all.handles[t] = shared;
  processInfo->hProcess = handleFromToken(p);
  processInfo->hThread = handleFromToken(t);
  processInfo->dwProcessId = static_cast<DWORD>(shared->pid());
  processInfo->dwThreadId = static_cast<DWORD>(shared->pid());
  setLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL closeProcessHandle(HANDLE handle) {
  Launches& all = launches();
  std::lock_guard lock(all.mutex);
  // Closing the same handle twice fails the second time. Erasing the second of a pair destroys the
  // Process, which leaves the child to be reaped in the background.
  if (!all.handles.erase(tokenFromHandle(handle))) {
    setLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

std::vector<LaunchRecord> launchLog() {
  Launches& all = launches();
  std::lock_guard lock(all.mutex);
  // The copy is made while the lock is held, so the caller can read it as other starts go on.
  return all.log;
}

void clearLaunchLog() {
  Launches& all = launches();
  std::lock_guard lock(all.mutex);
  all.log.clear();
}

std::size_t openProcessHandles() {
  Launches& all = launches();
  std::lock_guard lock(all.mutex);
  return all.handles.size();
}

}  // namespace platform::win
