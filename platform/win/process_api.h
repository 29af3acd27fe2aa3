// CreateProcess as the shell entry points call it: a Windows application
// path, no command line, creation flags, a working directory, a start-up
// record. The program is started through the machine (System) with an
// argument list, never through a shell. Every start is recorded, so tests
// can see what was started, from where and with which flags.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/win/types.h"

namespace platform::win {

inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD CREATE_DEFAULT_ERROR_MODE = 0x04000000;

struct STARTUPINFOA {
  DWORD cb = 0;
  // The other fields of the record are not used by the tools and stay zero.
  DWORD reserved[16] = {};
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr;
  HANDLE hThread = nullptr;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

struct LaunchRecord {
  std::string application;
  std::optional<std::string> commandLine;
  std::string currentDirectory;
  DWORD flags = 0;
  bool inheritHandles = false;
  DWORD startupInfoSize = 0;
  DWORD error = 0;  // ERROR_SUCCESS when the program started
};

// Starts `application` (a Windows path on the machine) in `currentDirectory`.
// A command line is not supported here (ERROR_NOT_SUPPORTED): the tools pass
// none, and the program then gets no arguments. The console and priority
// flags have no meaning on this system and are only recorded.
BOOL createProcessA(const char* application, const char* commandLine, BOOL inheritHandles, DWORD flags,
                    const void* environment, const char* currentDirectory, const STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInfo);
// CloseHandle for the handles createProcessA gives: closing them does not
// end the program. FALSE for any other handle.
BOOL closeProcessHandle(HANDLE handle);

std::vector<LaunchRecord> launchLog();
void clearLaunchLog();
// Process and thread handles not yet closed.
std::size_t openProcessHandles();

}  // namespace platform::win
