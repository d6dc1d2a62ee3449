// The retrying control-request call: a request the driver answers ERROR_RETRY is sent again at
// once, at most ten times in all; any other failure ends it.
#pragma once

#include <cstdint>
#include <functional>

#include "win32/file.h"

namespace Util {

constexpr int kDeviceControlAttempts = 10;

bool wrapperDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                            LPDWORD returned, LPOVERLAPPED overlapped);

// The same loop over any single attempt (the driver's call or a stand-in); the attempt leaves its
// Windows error as the thread's last error.
bool retryDeviceControl(DWORD code, const std::function<BOOL()>& attempt);

}  // namespace Util
