// Helpers every unit of the library uses: the log call with the unit's source name, the library
// exception's throw, the retried control request and the space trimming of drive texts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "YQEUtilityLib.h"
#include "base/types.h"
#include "logger/logger.h"
#include "registry/winreg.h"
#include "win32/file.h"

namespace YqeUtilityLib {

enum UtilLogLevel : int { kLogDebug = 1, kLogInfo = 2, kLogWarning = 3 };

// Writes one line of the calling program's log; `source` names the library unit ("DriveCtrl").
template <typename... A>
void utilLog(int level, const char16_t* source, const char16_t* function, int line, const char16_t* format,
             const A&... args) {
  DRULLogger::writeLog(0, level, 0, source, function, line, format, args...);
}

// Throws the library's exception for a failing step, with the throw site's file, function and line.
[[noreturn]] void throwUtilException(uint32_t result, const char* sourcePath, const char16_t* function, int line);

// A control request retried while the driver answers ERROR_RETRY (1237): at most 10 attempts in all,
// with no pause between them. Same arguments as DeviceIoControl.
bool wrapperDeviceIoControl(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                            DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped);
// The same retries around `attempt` (one DeviceIoControl of `code`, its result; the error in the last
// error).
bool retryDeviceIoControl(DWORD code, const std::function<BOOL()>& attempt);

// Logs `text` under `function` and throws `result`, unless it is 0.
void checkStep(uint32_t result, const char16_t* function, const char16_t* text);

// One value of a registry request: `data` points at the caller's variable of `size` bytes. After a
// read, `size` is what the registry reported, `found` tells that a value of `type` was read and
// `notFound` that the value does not exist (both false: another error or another type).
struct RegistryValueEntry {
  const char* valueName;
  uint32_t type;  // REG_DWORD, REG_SZ...
  void* data;
  uint32_t size;
  bool found = false;
  bool notFound = false;
};

// Reads every entry's value from `subKey` under `root`; view 0 none, 1 the 64-bit view, 2 the 32-bit
// view. False only when the key cannot be opened: missing or mistyped values are logged and marked.
bool getRegistory(HKEY root, const char* subKey, std::vector<RegistryValueEntry>& entries, uint8_t view);
// Creates `subKey` under `root` when needed and writes every entry (the rest still after a failure);
// true only when all were written.
bool setRegistory(HKEY root, const char* subKey, std::vector<RegistryValueEntry>& entries);

// The text without leading and trailing occurrences of `c`.
std::string trimChar(const std::string& text, char c = ' ');

}  // namespace YqeUtilityLib

// A unit defines kLogSource (its name) before using these.
#define UTIL_LOG(level, function, ...) ::YqeUtilityLib::utilLog(level, kLogSource, function, __LINE__, __VA_ARGS__)
#define UTIL_THROW(result, function) ::YqeUtilityLib::throwUtilException(result, __FILE__, function, __LINE__)
