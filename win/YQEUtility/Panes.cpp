#include "Panes.h"

#include "DriveInfo.h"
#include "UtilityLog.h"

namespace {
constexpr const WCHAR* kLogSource = u"Panes.cpp";
constexpr UINT WM_PANE_DRIVES = WM_APP + 20;
}

BEGIN_MESSAGE_MAP(YQEDeviceView, CDialog)
  ON_MESSAGE(WM_PANE_DRIVES, OnDrives)
END_MESSAGE_MAP()

void YQEDeviceView::notifyDriveInfo(const DriveInfoMap& driveInfos) {
  std::u16string text;
  for (const auto& [letter, info] : driveInfos) {
    (void)info;
    text += letter;
    text += u": ";
  }
  {
    std::lock_guard lock(mutex_);
    drives_ = text;
    count_ = driveInfos.size();
  }
  if (m_hWnd) PostMessage(WM_PANE_DRIVES);
}

LRESULT YQEDeviceView::OnDrives(WPARAM, LPARAM) {
  std::u16string text;
  size_t count = 0;
  {
    std::lock_guard lock(mutex_);
    text = drives_;
    count = count_;
  }
  SetDlgItemText(kDriveList, (u"Drives: " + text).c_str());
  UpdateWindow();  // painted before the line says so
  UTILITY_DEBUG(u"YQEDeviceView::OnDrives", u"%d drives listed", int(count));
  return 0;
}

std::u16string YQEDeviceView::drives() const {
  std::lock_guard lock(mutex_);
  return drives_;
}
