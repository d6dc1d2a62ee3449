#include "BLXKKZE/Common/Util/DeviceControl.h"

#include "BLXKKZE/Common/WriterLog.h"

namespace Util {

bool retryDeviceControl(DWORD code, const std::function<BOOL()>& attempt) {
  static constexpr const WCHAR* kFunction = u"Util::wrapperDeviceIoControl";
  const DWORD function = (code >> 2) & 0xFFF;
  KZE_LOG(DRULLogger::LogDebug, kFunction, u"DeviceIoControl(0x%03X)", function);
  int failed = 0;
  DWORD error = 0;
  while (failed < kDeviceControlAttempts) {
    if (attempt()) {
      KZE_LOG(DRULLogger::LogDebug, kFunction, u"DeviceIoControl(0x%03X) Success:nRetryCnt=%d", function, failed);
      return true;
    }
    error = GetLastError();
    ++failed;
    if (error != ERROR_RETRY) break;
    KZE_LOG(DRULLogger::LogInfo, kFunction, u"DeviceIoControl(0x%03X)retry...", function);
  }
  KZE_LOG(DRULLogger::LogInfo, kFunction,
          u"DeviceIoControl(0x%03X) Error(nRetryCnt=%d) or Retry Over: GetLastError()=0x%08X", function, failed,
          error);
  SetLastError(error);
  return false;
}

bool wrapperDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                            LPDWORD returned, LPOVERLAPPED overlapped) {
  return retryDeviceControl(
      code, [&] { return DeviceIoControl(device, code, in, inSize, out, outSize, returned, overlapped); });
}

}  // namespace Util
