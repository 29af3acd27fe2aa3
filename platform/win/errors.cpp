/*
 * Keeps a last error per thread and turns error numbers into readable text.
 */
#include "platform/win/errors.h"

namespace platform::win {

namespace {
// Each thread has its own copy, starting at ERROR_SUCCESS, so no lock is needed and a failure on
// one thread does not show on another. A worker's error must be read on the worker itself or
// passed on by value.
thread_local DWORD tLastError = ERROR_SUCCESS;
}

DWORD lastError() { return tLastError; }
// Overwrites whatever was there, so a function whose cleanup may also set an error must set its
// own last.
void setLastError(DWORD code) { tLastError = code; }

std::string errorName(DWORD code) {
  const char* name = nullptr;
  // Each constant of errors.h has its case here. A new one needs a line too, or it prints without
  // its name. Two constants with the same number would not compile, as case labels must differ.
  switch (code) {
    case ERROR_SUCCESS: name = "ERROR_SUCCESS"; break;
    case ERROR_INVALID_FUNCTION: name = "ERROR_INVALID_FUNCTION"; break;
    case ERROR_FILE_NOT_FOUND: name = "ERROR_FILE_NOT_FOUND"; break;
    case ERROR_PATH_NOT_FOUND: name = "ERROR_PATH_NOT_FOUND"; break;
    case ERROR_ACCESS_DENIED: name = "ERROR_ACCESS_DENIED"; break;
    case ERROR_INVALID_HANDLE: name = "ERROR_INVALID_HANDLE"; break;
    case ERROR_NOT_ENOUGH_MEMORY: name = "ERROR_NOT_ENOUGH_MEMORY"; break;
    case ERROR_BAD_FORMAT: name = "ERROR_BAD_FORMAT"; break;
    case ERROR_INVALID_DATA: name = "ERROR_INVALID_DATA"; break;
    case ERROR_NOT_READY: name = "ERROR_NOT_READY"; break;
    case ERROR_GEN_FAILURE: name = "ERROR_GEN_FAILURE"; break;
    case ERROR_SHARING_VIOLATION: name = "ERROR_SHARING_VIOLATION"; break;
    case ERROR_NOT_SUPPORTED: name = "ERROR_NOT_SUPPORTED"; break;
    case ERROR_FILE_EXISTS: name = "ERROR_FILE_EXISTS"; break;
    case ERROR_INVALID_PARAMETER: name = "ERROR_INVALID_PARAMETER"; break;
    case ERROR_CALL_NOT_IMPLEMENTED: name = "ERROR_CALL_NOT_IMPLEMENTED"; break;
    case ERROR_INSUFFICIENT_BUFFER: name = "ERROR_INSUFFICIENT_BUFFER"; break;
    case ERROR_INVALID_NAME: name = "ERROR_INVALID_NAME"; break;
    case ERROR_MOD_NOT_FOUND: name = "ERROR_MOD_NOT_FOUND"; break;
    case ERROR_PROC_NOT_FOUND: name = "ERROR_PROC_NOT_FOUND"; break;
    case ERROR_BAD_PATHNAME: name = "ERROR_BAD_PATHNAME"; break;
    case ERROR_ALREADY_EXISTS: name = "ERROR_ALREADY_EXISTS"; break;
    case ERROR_BAD_EXE_FORMAT: name = "ERROR_BAD_EXE_FORMAT"; break;
    case ERROR_FILENAME_EXCED_RANGE: name = "ERROR_FILENAME_EXCED_RANGE"; break;
    case ERROR_MORE_DATA: name = "ERROR_MORE_DATA"; break;
    case ERROR_DIRECTORY: name = "ERROR_DIRECTORY"; break;
    case ERROR_WAIT_TIMEOUT: name = "ERROR_WAIT_TIMEOUT"; break;
    case ERROR_NO_MORE_ITEMS: name = "ERROR_NO_MORE_ITEMS"; break;
    case ERROR_NOT_OWNER: name = "ERROR_NOT_OWNER"; break;
    case ERROR_BADKEY: name = "ERROR_BADKEY"; break;
    case ERROR_CANTOPEN: name = "ERROR_CANTOPEN"; break;
    case ERROR_CANTREAD: name = "ERROR_CANTREAD"; break;
    case ERROR_CANTWRITE: name = "ERROR_CANTWRITE"; break;
    case ERROR_REGISTRY_CORRUPT: name = "ERROR_REGISTRY_CORRUPT"; break;
    case ERROR_KEY_DELETED: name = "ERROR_KEY_DELETED"; break;
    case ERROR_KEY_HAS_CHILDREN: name = "ERROR_KEY_HAS_CHILDREN"; break;
    case ERROR_DLL_INIT_FAILED: name = "ERROR_DLL_INIT_FAILED"; break;
    case ERROR_RESOURCE_NAME_NOT_FOUND: name = "ERROR_RESOURCE_NAME_NOT_FOUND"; break;
    default: break;
  }
  // A number without a case still shows its value: 5000 gives "error (5000)", while 259 gives
  // "ERROR_NO_MORE_ITEMS (259)".
  std::string text = name ? name : "error";
  return text + " (" + std::to_string(code) + ")";
}

}  // namespace platform::win
