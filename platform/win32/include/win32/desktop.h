// What a desktop program asks of its user's session: the interface language, the account name, and
// the device-change and shell notifications that Windows sends to a program's windows.
//
// - GetUserDefaultUILanguage: JOV_UI_LANGUAGE when set (a number, "0x0411" or "1041"), else the language
//   identifier of the user's locale (LC_ALL, LC_MESSAGES, then LANG, such as "ja_JP.UTF-8"); English
//   (United States) when none is set or the language is unknown.
// - Notifications: the platform watches the machine's drives once per interval (GetLogicalDrives, and
//   on removable drives the medium and its label through GetVolumeInformationW) and delivers what
//   changed as the messages a window would receive: WM_DEVICECHANGE with DBT_DEVICEARRIVAL or
//   DBT_DEVICEREMOVECOMPLETE and a DEV_BROADCAST_VOLUME of the drive letters, to every device sink; and
//   the message a shell registration asked for, with SHCNE_MEDIAINSERTED, SHCNE_MEDIAREMOVED or
//   SHCNE_RENAMEFOLDER (the volume label) and the drive's root ("E:\") as the item, to the
//   registrations whose event mask holds the event. The first look at the drives is the baseline.
//   Sinks run on the watch's thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/types.h"
#include "win32/shell.h"

using LANGID = WORD;
constexpr LANGID MAKELANGID(WORD primary, WORD sub) { return static_cast<LANGID>((sub << 10) | primary); }
constexpr WORD PRIMARYLANGID(LANGID id) { return id & 0x3ff; }
constexpr WORD SUBLANGID(LANGID id) { return id >> 10; }

LANGID GetUserDefaultUILanguage();
// The account name of the process's user, with its NUL, into `buffer`; `size` in and out (characters).
BOOL GetUserNameW(LPWSTR buffer, LPDWORD size);

namespace jov::win32 {

constexpr UINT WM_DEVICECHANGE = 0x0219;
constexpr uintptr_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uintptr_t DBT_DEVICEREMOVECOMPLETE = 0x8004;
constexpr int32_t SHCNE_MEDIAINSERTED = 0x20;
constexpr int32_t SHCNE_MEDIAREMOVED = 0x40;
constexpr int32_t SHCNE_RENAMEFOLDER = 0x20000;

// One delivered message. For WM_DEVICECHANGE wParam is the event and `volume` the record; for a shell
// message lParam is the event and `item` the item's path.
struct NotifyMessage {
  UINT message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  DEV_BROADCAST_VOLUME volume{};
  std::u16string item;
};
using NotifySink = std::function<void(const NotifyMessage&)>;

// Device-change messages reach every sink until it is removed. Removing the last sink or shell
// registration waits until the watch's thread has delivered what it was delivering and ended.
uint64_t AddDeviceChangeSink(NotifySink sink);
void RemoveDeviceChangeSink(uint64_t id);
// A shell registration: the events of `eventMask`, delivered as `message`; 0 when it failed.
ULONG SHChangeNotifyRegister(NotifySink sink, int32_t eventMask, UINT message);
BOOL SHChangeNotifyDeregister(ULONG id);
// How often the watch looks at the drives (1000 ms unless set).
void SetDriveWatchInterval(std::chrono::milliseconds interval);

}  // namespace jov::win32
