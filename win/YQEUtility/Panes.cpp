#include "Panes.h"

#include "DriveInfo.h"

namespace {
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
  }
  if (m_hWnd) PostMessage(WM_PANE_DRIVES);
}

LRESULT YQEDeviceView::OnDrives(WPARAM, LPARAM) {
  SetDlgItemText(kDriveList, (u"Drives: " + drives()).c_str());
  return 0;
}

std::u16string YQEDeviceView::drives() const {
  std::lock_guard lock(mutex_);
  return drives_;
}
