// The library's shared helpers.
#include "Util.h"

#include "base/status.h"
#include "base/text.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"Util";
constexpr int kMaxAttempts = 10;

// The function number of a control code (bits 2-13), as the log lines show it.
DWORD functionOf(DWORD code) { return (code >> 2) & 0xFFF; }

}  // namespace

void throwUtilException(uint32_t result, const char* sourcePath, const char16_t* function, int line) {
  throw YQEUtilityLibException(result, jov::Utf8ToUtf16(sourcePath), function, static_cast<uint32_t>(line));
}

void checkStep(uint32_t result, const char16_t* function, const char16_t* text) {
  if (result == 0) return;
  UTIL_LOG(kLogInfo, function, text);
  UTIL_THROW(result, function);
}

bool wrapperDeviceIoControl(HANDLE device, DWORD code, LPVOID inBuffer, DWORD inBufferSize, LPVOID outBuffer,
                            DWORD outBufferSize, LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  return retryDeviceIoControl(code, [&] {
    return DeviceIoControl(device, code, inBuffer, inBufferSize, outBuffer, outBufferSize, bytesReturned, overlapped);
  });
}

bool retryDeviceIoControl(DWORD code, const std::function<BOOL()>& attempt) {
  constexpr const char16_t* kFunction = u"wrapperDeviceIoControl";
  for (int retries = 0;; ++retries) {
    if (attempt()) {
      UTIL_LOG(kLogDebug, kFunction, u"DeviceIoControl(0x%03X) Success:nRetryCnt=%d", functionOf(code), retries);
      return true;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_RETRY || retries + 1 >= kMaxAttempts) {
      UTIL_LOG(kLogInfo, kFunction, u"DeviceIoControl(0x%03X) Error(nRetryCnt=%d) or Retry Over: GetLastError()=0x%08X",
               functionOf(code), retries, error);
      SetLastError(error);
      return false;
    }
    UTIL_LOG(kLogDebug, kFunction, u"DeviceIoControl(0x%03X)retry...", functionOf(code));
  }
}

std::string trimChar(const std::string& text, char c) {
  const size_t first = text.find_first_not_of(c);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(c) - first + 1);
}

}  // namespace YqeUtilityLib
