// Delivers a volume's device-change message to the application's native event filters, as the
// platform's device watch does.
#pragma once

#include <QAbstractEventDispatcher>

#include "win32/desktop.h"

namespace divar_testing {

inline void SendVolumeChange(uintptr_t event, DWORD unitMask, DWORD deviceType = DBT_DEVTYP_VOLUME) {
  jov::win32::NotifyMessage message;
  message.message = jov::win32::WM_DEVICECHANGE;
  message.wParam = event;
  message.volume.dbcv_devicetype = deviceType;
  message.volume.dbcv_unitmask = unitMask;
  message.lParam = reinterpret_cast<intptr_t>(&message.volume);
  qintptr result = 0;
  QAbstractEventDispatcher::instance()->filterNativeEvent("windows_generic_MSG", &message, &result);
}

// The unit mask of one drive letter.
constexpr DWORD UnitMaskOf(char letter) { return 1u << (letter - 'A'); }

}  // namespace divar_testing
