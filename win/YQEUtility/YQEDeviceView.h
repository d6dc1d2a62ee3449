// The "Device" page of the main view: a tree of the attached drives, each with the cartridge in it as
// its child, and beside it the drive pane (a drive item selected, or nothing) or the media pane (a
// cartridge item selected).
//
// The drive manager hands the whole drive table to notifyDriveInfo on its drive-control thread; the
// pane copies it and posts the copy to its own window, where the tree is rebuilt by merging the table
// into it by drive letter. Rebuilds are limited to one per second: the first table after a quiet second
// is shown at once, later ones within the second only mark a rebuild pending, which the 100 ms timer
// runs with the newest table once the second is over.
#pragma once

#include <memory>
#include <set>
#include <string>

#include "DriveInfo.h"
#include "KxUIDialog.h"
#include "KxUITreeCtrl.h"
#include "OperationListeners.h"

class YQEDriveInfoView;
class YQEMediaInfoView;

// The item data of every tree item.
struct TreeData {
  static constexpr uint32_t kDrive = 1, kMedium = 2;
  WCHAR driveLetter = 0;
  uint32_t kind = 0;
  bool mediumPresent = false;
  std::string serialNumber;
};

class YQEDeviceView : public CKxUIDialog, public DriveInfoListener {
 public:
  static constexpr UINT IDD = 155;
  static constexpr UINT kTree = 1104;
  static constexpr UINT WM_DRIVE_INFO_UPDATED = WM_USER + 122;
  static constexpr UINT_PTR kTimer = 100;
  static constexpr UINT kTimerPeriod = 100;
  // A rebuild within this many milliseconds of the last one waits.
  static constexpr ULONGLONG kRebuildWindow = 1000;

  YQEDeviceView() : CKxUIDialog(IDD) {}
  ~YQEDeviceView() override;

  // On the drive-control thread: a copy of the table goes to the pane's window. A copy that cannot be
  // posted (the window is gone) is freed at once.
  void notifyDriveInfo(const DriveInfoMap& driveInfos) override;

  // The panes beside the tree (owned), and the one shown.
  YQEDriveInfoView* m_pDriveInfoView = nullptr;
  YQEMediaInfoView* m_pMediaInfoView = nullptr;
  CWnd* m_pCurrentView = nullptr;
  CKxUITreeCtrl m_tree;
  // The record of the item whose information is shown (letter 0 when nothing is).
  TreeData m_selection;

  // The tree's label of a drive and of its cartridge.
  static std::u16string driveLabel(const DriveInfo& info);
  static std::u16string mediumLabel(const DriveInfo& info);

 protected:
  BOOL OnInitDialog() override;
  void DoDataExchange(CDataExchange* dx) override;
  // Tab moves to the pane shown; Enter and Escape never close the page.
  BOOL PreTranslateMessage(MSG* msg) override;

  afx_msg void OnSelChanged(NMHDR* header, LRESULT* result);
  afx_msg void OnItemExpanding(NMHDR* header, LRESULT* result);
  afx_msg void OnDestroy();
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg LRESULT OnDriveInfoUpdated(WPARAM map, LPARAM);
  DECLARE_MESSAGE_MAP()

  void CreatePanes();
  void InitImageList();
  void UpdateDriveList();
  HTREEITEM AddDriveItem(HTREEITEM after, const DriveInfo& info);
  HTREEITEM AddMediaItem(HTREEITEM driveItem, const DriveInfo& info);
  void DeleteTreeItem(HTREEITEM item);
  // Inserts an item with a new record of the drive; its selected image follows `image`.
  HTREEITEM insertRecord(HTREEITEM parent, HTREEITEM after, const DriveInfo& info, uint32_t kind,
                         const std::u16string& text, int image);
  void ShowItemInformation(const TreeData* record);
  // Sets an item's text when it differs.
  void setItemText(HTREEITEM item, const std::u16string& text);
  TreeData* recordOf(HTREEITEM item) const;
  void runRebuild();

  struct RecordLess {
    bool operator()(const std::shared_ptr<TreeData>& a, const std::shared_ptr<TreeData>& b) const {
      return a->driveLetter != b->driveLetter ? a->driveLetter < b->driveLetter : a->kind < b->kind;
    }
  };
  std::set<std::shared_ptr<TreeData>, RecordLess> m_items;
  CImageList m_imageList;
  std::unique_ptr<DriveInfoMap> m_pDriveMap;
  bool m_updating = false;
  UINT_PTR m_timerId = 0;
  bool m_idle = true;
  bool m_pending = false;
  ULONGLONG m_lastRebuild = 0;
};
