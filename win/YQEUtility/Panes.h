// The main view's device pane as a plain dialog over its template (155), standing in for the skinned
// pane of the Utility's views: it records what the main view asks of it and lists the drives the drive
// manager reports. The log and setting panes are YQELogView and YQESetOptionView.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "OperationListeners.h"
#include "YQELogView.h"
#include "YQESetOptionView.h"
#include "YQEUtilityLib.h"
#include "ui/mfc.h"

// What the view asked of a pane, in order ("updateLogDate(0)", ...).
class PaneCalls {
 public:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

class YQEDeviceView : public CDialog, public DriveInfoListener, public PaneCalls {
 public:
  static constexpr UINT IDD = 155;
  static constexpr UINT kDriveList = 1550;
  YQEDeviceView() : CDialog(IDD) {}
  // From the drive refresh thread: the table's drives, shown on the pane's own thread.
  void notifyDriveInfo(const DriveInfoMap& driveInfos) override;
  afx_msg LRESULT OnDrives(WPARAM, LPARAM);
  std::u16string drives() const;

 private:
  mutable std::mutex mutex_;
  std::u16string drives_;
  DECLARE_MESSAGE_MAP()
};
