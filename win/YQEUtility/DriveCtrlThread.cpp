#include "DriveCtrlThread.h"

#include <array>

#include "DriveManager.h"
#include "UtilityLog.h"
#include "win32/file.h"

namespace {
constexpr const WCHAR* kLogSource = u"DriveCtrlThread.cpp";

// Selectors of getInformation: identity, status block, alarm, medium state, volume contents.
constexpr bool kAllParts[5] = {true, true, true, true, true};
constexpr bool kMediumParts[5] = {true, false, true, true, true};
constexpr bool kNoParts[5] = {false, false, false, false, false};

// Room for every root "X:\" of the 26 letters, with the list's closing NUL.
constexpr DWORD kDriveStringsChars = 104;
}  // namespace

IMPLEMENT_DYNCREATE(CDriveCtrlThread, CWinThread)

BEGIN_MESSAGE_MAP(CDriveCtrlThread, CWinThread)
  ON_THREAD_MESSAGE(WM_DRIVECTRL_UPDATE, OnUpdate)
  ON_THREAD_MESSAGE(WM_DRIVECTRL_ALLUPDATE, OnAllUpdate)
END_MESSAGE_MAP()

void CDriveCtrlThread::applyMountStatusAlarms(DriveInformation& info) {
  if (!info.alarmCode || info.alarmCode->category != 0 || info.alarmCode->code != 0 || !info.mediaStatus) return;
  switch (info.mediaStatus->MountStatus) {
    case 0x80000003: info.alarmCode = DriveAlarm{0x22, 0x001, 0}; break;  // frequent simultaneous access
    case 0x80000600: info.alarmCode = DriveAlarm{0x91, 0x556, 0}; break;  // parity may be damaged
    case 0x80000004: info.alarmCode = DriveAlarm{0x91, 0x559, 0}; break;  // no file-system cache
    default: break;
  }
}

bool CDriveCtrlThread::updateImpl(WCHAR letter, unsigned kind, DriveInformation& out, bool* busy) {
  const bool* selectors = kind == 0 ? kAllParts : kind == 2 ? kMediumParts : kNoParts;
  unsigned result = 0;
  if (!m_manager->getDriveInfoFromDrive(letter, selectors, out, result, busy)) {
    UTILITY_DEBUG(u"CDriveCtrlThread::updateImpl", u"updateImpl error driveOperator==0");
    return false;
  }
  if (result != 0) {
    UTILITY_INFO(u"CDriveCtrlThread::updateImpl", u"updateImpl getInformation error [ret=0x%08X]", result);
    return false;
  }
  applyMountStatusAlarms(out);
  return true;
}

void CDriveCtrlThread::OnUpdate(WPARAM wParam, LPARAM lParam) {
  UTILITY_DEBUG(u"CDriveCtrlThread::OnUpdate", u"OnUpdate [wParam=%d lParam=%d]", int(wParam), int(lParam));
  const auto letter = static_cast<WCHAR>(wParam);
  DriveInformation info;
  if (!updateImpl(letter, unsigned(lParam), info)) return;
  if (lParam == 0) {
    m_manager->notifyUpdate(letter, info, true);
  } else if (lParam == 2) {
    m_manager->updateMediaInfo(letter, info);
  }
}

void CDriveCtrlThread::OnAllUpdate(WPARAM wParam, LPARAM) {
  std::array<WCHAR, kDriveStringsChars + 1> roots{};
  DWORD length = GetLogicalDriveStringsW(kDriveStringsChars, roots.data());
  // A longer answer is the size needed, not a list: nothing of it is read.
  if (length > kDriveStringsChars) length = 0;
  // A clear scan starts from an empty table. The facade cannot be asked about a drive that an operation
  // holds, so such a drive keeps the record it had rather than vanishing until the operation ends.
  DriveInfoMap previous;
  if (wParam != 0) previous = m_manager->takeDriveTable();
  for (DWORD at = 0; at + 3 <= length && roots[at] != 0; at += 4) {
    const WCHAR* root = &roots[at];
    const WCHAR letter = root[0];
    const UINT type = GetDriveTypeW(root);
    if (type != DRIVE_REMOVABLE) {
      UTILITY_DEBUG(u"CDriveCtrlThread::OnAllUpdate", u"find [drive=%lc] drvType=%d", letter, int(type));
      continue;
    }
    UTILITY_DEBUG(u"CDriveCtrlThread::OnAllUpdate", u"find [%lc] DRIVE_REMOVABLE", letter);
    const std::u16string device = u"\\\\.\\" + std::u16string(root, 2);
    UTILITY_DEBUG(u"CDriveCtrlThread::OnAllUpdate", u"wstrDrive %ls", device);
    HANDLE handle = CreateFileW(device.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      UTILITY_INFO(u"CDriveCtrlThread::OnAllUpdate", u"CreateFile(%ls) error GetLastError=%u", device, GetLastError());
      m_manager->removeDrive(letter, false);
      continue;
    }
    CloseHandle(handle);
    m_manager->addOperator(letter);
    DriveInformation info;
    bool busy = false;
    if (updateImpl(letter, 0, info, &busy)) {
      m_manager->notifyUpdate(letter, info, false);
    } else if (const auto kept = previous.find(letter); busy && kept != previous.end()) {
      m_manager->keepDriveRecord(kept->second);
    }
  }
  m_manager->notifyListener();
}
