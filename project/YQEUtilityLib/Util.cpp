// The library's shared helpers.
#include "Util.h"

#include <array>
#include <chrono>
#include <thread>

#include "DriveCtrl.h"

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

void waitForBacktrack(DriveCtrl& drive, const char16_t* function, const std::function<void(uint8_t)>& progress) {
  // The driver's work takes minutes: the record is read again after a pause.
  constexpr auto kPause = std::chrono::milliseconds(200);
  for (;;) {
    std::array<uint8_t, 8> record{};
    checkStep(drive.getVolumeBacktrackInformation(&record), function, u"getVolumeBacktrackInformation error");
    const auto u16 = [&](int at) { return static_cast<uint16_t>(record[at] | record[at + 1] << 8); };
    UTIL_LOG(kLogDebug, function, u"BACKTRACK_INFORMATION Status=%u Progress=%u Current=%hu Start=%hu End=%hu",
             unsigned{record[0]}, unsigned{record[1]}, u16(2), u16(4), u16(6));
    if (record[0] == 2) return;
    if (record[0] == 3) {
      UTIL_LOG(kLogInfo, function, u"BACKTRACK_INFORMATION Status=UTIL_RESULT_BACKTRACK_STATUS_FAIL");
      UTIL_THROW(UTIL_RESULT_BACKTRACK_FAILED, function);
    }
    if (progress) progress(record[1]);
    std::this_thread::sleep_for(kPause);
  }
}

bool getRegistory(HKEY root, const char* subKey, std::vector<RegistryValueEntry>& entries, uint8_t view) {
  constexpr const char16_t* kFunction = u"getRegistory";
  HKEY key = nullptr;
  const LSTATUS opened = RegOpenKeyExA(root, subKey, 0, KEY_READ | (static_cast<REGSAM>(view) << 8), &key);
  if (opened != ERROR_SUCCESS) {
    UTIL_LOG(kLogInfo, kFunction, u"RegOpenKeyExA error=%lu GetLastError=%u subKey=%hs", opened, GetLastError(), subKey);
    return false;
  }
  for (RegistryValueEntry& entry : entries) {
    entry.found = false;
    entry.notFound = false;
    DWORD type = 0;
    DWORD size = entry.size;
    const LSTATUS queried =
        RegQueryValueExA(key, entry.valueName, nullptr, &type, static_cast<LPBYTE>(entry.data), &size);
    entry.size = size;
    if (queried == ERROR_FILE_NOT_FOUND) {
      entry.notFound = true;
      UTIL_LOG(kLogInfo, kFunction, u"RegQueryValueExA not found subKey=%hs valueName=%hs size=%u", subKey,
               entry.valueName, entry.size);
    } else if (queried != ERROR_SUCCESS) {
      UTIL_LOG(kLogInfo, kFunction, u"RegQueryValueExA error=%lu subKey=%hs valueName=%hs size=%u", queried, subKey,
               entry.valueName, entry.size);
    } else if (type != entry.type) {
      UTIL_LOG(kLogInfo, kFunction, u"RegQueryValueExA bad type(%u) requestType=%u subKey=%hs valueName=%hs size=%u",
               type, entry.type, subKey, entry.valueName, entry.size);
    } else {
      entry.found = true;
    }
  }
  RegCloseKey(key);
  return true;
}

bool setRegistory(HKEY root, const char* subKey, std::vector<RegistryValueEntry>& entries) {
  constexpr const char16_t* kFunction = u"setRegistory";
  HKEY key = nullptr;
  const LSTATUS created = RegCreateKeyExA(root, subKey, 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr);
  if (created != ERROR_SUCCESS) {
    UTIL_LOG(kLogInfo, kFunction, u"RegCreateKeyExA error=%lu subKey=%hs", created, subKey);
    return false;
  }
  bool allWritten = true;
  for (const RegistryValueEntry& entry : entries) {
    const LSTATUS set =
        RegSetValueExA(key, entry.valueName, 0, entry.type, static_cast<const BYTE*>(entry.data), entry.size);
    if (set != ERROR_SUCCESS) {
      UTIL_LOG(kLogInfo, kFunction, u"RegSetValueExA error=%lu subKey=%hs valueName=%hs type=%u size=%u", set, subKey,
               entry.valueName, entry.type, entry.size);
      allWritten = false;
    }
  }
  RegCloseKey(key);
  return allWritten;
}

std::string trimChar(const std::string& text, char c) {
  const size_t first = text.find_first_not_of(c);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(c) - first + 1);
}

}  // namespace YqeUtilityLib
