#include "YQEDeviceView.h"

#include "UtilityLog.h"
#include "YQEDriveInfoView.h"
#include "YQEMediaInfoView.h"
#include "base/format.h"
#include "win32/runtime.h"

namespace {

constexpr const WCHAR* kLogSource = u"YQEDeviceView.cpp";
// Images of the tree's list: drive 0 (selected 1), cartridge 3 (selected 4).
constexpr int kDriveImage = 0, kMediumImage = 3;

}  // namespace

BEGIN_MESSAGE_MAP(YQEDeviceView, CKxUIDialog)
  ON_NOTIFY(TVN_SELCHANGEDW, YQEDeviceView::kTree, OnSelChanged)
  ON_NOTIFY(TVN_ITEMEXPANDINGW, YQEDeviceView::kTree, OnItemExpanding)
  ON_WM_DESTROY()
  ON_WM_TIMER()
  ON_MESSAGE(YQEDeviceView::WM_DRIVE_INFO_UPDATED, OnDriveInfoUpdated)
END_MESSAGE_MAP()

YQEDeviceView::~YQEDeviceView() {
  delete m_pDriveInfoView;
  delete m_pMediaInfoView;
}

std::u16string YQEDeviceView::driveLabel(const DriveInfo& info) {
  return jov::Format(u"(%lc:) %hs:%hs", info.driveLetter, info.getModelName(), info.getSerialNumber());
}

std::u16string YQEDeviceView::mediumLabel(const DriveInfo& info) {
  return info.information.volumeLabel ? jov::Format(u"%ls", *info.information.volumeLabel) : std::u16string();
}

void YQEDeviceView::notifyDriveInfo(const DriveInfoMap& driveInfos) {
  auto copy = std::make_unique<DriveInfoMap>(driveInfos);
  const HWND window = m_hWnd;
  if (window && ::PostMessageW(window, WM_DRIVE_INFO_UPDATED, WPARAM(copy.get()), 0)) copy.release();
}

void YQEDeviceView::DoDataExchange(CDataExchange* dx) {
  CKxUIDialog::DoDataExchange(dx);
  DDX_Control(dx, kTree, m_tree);
}

BOOL YQEDeviceView::OnInitDialog() {
  CKxUIDialog::OnInitDialog();
  CreatePanes();
  InitImageList();
  m_idle = true;
  m_timerId = SetTimer(kTimer, kTimerPeriod, nullptr);
  return TRUE;
}

void YQEDeviceView::CreatePanes() {
  ::SetWindowPos(m_tree.m_hWnd, HWND_TOP, 2, 3, 220, 765, SWP_NOACTIVATE);
  m_pDriveInfoView = new YQEDriveInfoView;
  m_pDriveInfoView->Create(YQEDriveInfoView::IDD, this);
  m_pMediaInfoView = new YQEMediaInfoView;
  m_pMediaInfoView->Create(YQEMediaInfoView::IDD, this);
  CRect tree, client;
  m_tree.GetClientRect(&tree);
  GetClientRect(&client);
  for (CWnd* pane : {static_cast<CWnd*>(m_pDriveInfoView), static_cast<CWnd*>(m_pMediaInfoView)}) {
    pane->SetWindowPos(nullptr, tree.Width() + 10, 0, 920, client.Height(), SWP_NOZORDER | SWP_NOACTIVATE);
  }
  m_pCurrentView = m_pDriveInfoView;
  m_pDriveInfoView->clearView();
  m_pDriveInfoView->ShowWindow(SW_SHOW);
}

void YQEDeviceView::InitImageList() {
  m_imageList.Create(18, 18, ILC_COLOR32 | ILC_MASK, 6, 1);
  for (UINT id : {241u, 240u, 242u, 244u, 243u, 245u}) {
    CBitmap bitmap;
    if (bitmap.LoadBitmap(id)) m_imageList.Add(&bitmap, RGB(0, 0, 0));
  }
  m_tree.SetIconPaintUseMask(FALSE);
  m_tree.SetImageList(&m_imageList, TVSIL_NORMAL);
}

TreeData* YQEDeviceView::recordOf(HTREEITEM item) const {
  return item ? reinterpret_cast<TreeData*>(m_tree.GetItemData(item)) : nullptr;
}

void YQEDeviceView::setItemText(HTREEITEM item, const std::u16string& text) {
  if (std::u16string(m_tree.GetItemText(item).GetString()) != text) m_tree.SetItemText(item, text.c_str());
}

HTREEITEM YQEDeviceView::insertRecord(HTREEITEM parent, HTREEITEM after, const DriveInfo& info, uint32_t kind,
                                      const std::u16string& text, int image) {
  auto record =
      std::make_shared<TreeData>(TreeData{info.driveLetter, kind, info.hasMediumInformation(), info.getSerialNumber()});
  m_items.insert(record);
  TVINSERTSTRUCTW in{};
  in.hParent = parent;
  in.hInsertAfter = after;
  in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
  in.item.pszText = const_cast<LPWSTR>(text.c_str());
  in.item.iImage = image;
  in.item.iSelectedImage = image + 1;
  in.item.lParam = LPARAM(record.get());
  return m_tree.InsertItem(&in);
}

HTREEITEM YQEDeviceView::AddDriveItem(HTREEITEM after, const DriveInfo& info) {
  return insertRecord(TVI_ROOT, after, info, TreeData::kDrive, driveLabel(info), kDriveImage);
}

HTREEITEM YQEDeviceView::AddMediaItem(HTREEITEM driveItem, const DriveInfo& info) {
  const std::u16string text = mediumLabel(info);
  const HTREEITEM item = insertRecord(driveItem, TVI_LAST, info, TreeData::kMedium, text, kMediumImage);
  UTILITY_DEBUG(u"YQEDeviceView::AddMediaItem", u"volumeLabel=(%s)", text.c_str());
  m_tree.Expand(driveItem, TVE_EXPAND);
  return item;
}

void YQEDeviceView::DeleteTreeItem(HTREEITEM item) {
  if (HTREEITEM child = m_tree.GetChildItem(item)) DeleteTreeItem(child);
  const TreeData* record = recordOf(item);
  const TreeData key = record ? *record : TreeData{};
  m_tree.DeleteItem(item);
  if (record) m_items.erase(std::make_shared<TreeData>(key));
}

void YQEDeviceView::UpdateDriveList() {
  UTILITY_DEBUG(u"YQEDeviceView::UpdateDriveList", u"UpdateDriveList start");
  m_updating = true;
  bool changed = false;
  HTREEITEM previous = TVI_FIRST;
  static const DriveInfoMap kEmpty;
  const DriveInfoMap& map = m_pDriveMap ? *m_pDriveMap : kEmpty;
  HTREEITEM item = m_tree.GetRootItem();
  auto entry = map.begin();
  while (item || entry != map.end()) {
    const TreeData* record = recordOf(item);
    const WCHAR letter = record ? record->driveLetter : 0;
    if (item && entry != map.end() && letter == entry->first) {
      const DriveInfo& info = entry->second;
      setItemText(item, driveLabel(info));
      if (TreeData* r = recordOf(item)) *r = {info.driveLetter, TreeData::kDrive, info.hasMediumInformation(),
                                              info.getSerialNumber()};
      const HTREEITEM child = m_tree.GetChildItem(item);
      if (!info.hasMediumInformation() && child) {
        DeleteTreeItem(child);
        changed = true;
      } else if (info.hasMediumInformation() && !child) {
        AddMediaItem(item, info);
        changed = true;
      } else if (child) {
        setItemText(child, mediumLabel(info));
        if (TreeData* r = recordOf(child)) *r = {info.driveLetter, TreeData::kMedium, true, info.getSerialNumber()};
      }
      previous = item;
      item = m_tree.GetNextSiblingItem(item);
      ++entry;
    } else if (item && (entry == map.end() || letter < entry->first)) {
      const HTREEITEM next = m_tree.GetNextSiblingItem(item);
      DeleteTreeItem(item);
      changed = true;
      item = next;
    } else {
      const DriveInfo& info = entry->second;
      const HTREEITEM added = AddDriveItem(previous, info);
      if (info.hasMediumInformation()) AddMediaItem(added, info);
      changed = true;
      previous = added;
      ++entry;
    }
  }
  if (changed) {
    UTILITY_DEBUG(u"YQEDeviceView::UpdateDriveList", u"tree update");
    // The skinned tree repaints every label that is set again.
    for (HTREEITEM root = m_tree.GetRootItem(); root; root = m_tree.GetNextSiblingItem(root)) {
      m_tree.SetItemText(root, m_tree.GetItemText(root));
      if (HTREEITEM child = m_tree.GetChildItem(root)) m_tree.SetItemText(child, m_tree.GetItemText(child));
    }
  }
  HTREEITEM selected = m_tree.GetSelectedItem();
  if (!selected) {
    selected = m_tree.GetRootItem();
    if (selected) m_tree.SelectItem(selected);
  }
  ShowItemInformation(recordOf(selected));
  m_updating = false;
}

void YQEDeviceView::ShowItemInformation(const TreeData* record) {
  CWnd* const old = m_pCurrentView;
  if (record) {
    m_selection = *record;
    const DriveInfoMap* map = m_pDriveMap.get();
    const auto found = map ? map->find(record->driveLetter) : DriveInfoMap::const_iterator{};
    if (map && found != map->end()) {
      if (record->kind == TreeData::kDrive) {
        m_pDriveInfoView->setDriveInfo(found->second);
        m_pCurrentView = m_pDriveInfoView;
      } else if (record->kind == TreeData::kMedium) {
        m_pMediaInfoView->m_driveInfo = found->second;
        m_pMediaInfoView->updateMediaInfo();
        m_pMediaInfoView->updateButtons();
        m_pCurrentView = m_pMediaInfoView;
      }
    }
  } else {
    m_selection = TreeData{};
    m_pCurrentView = m_pDriveInfoView;
    m_pDriveInfoView->clearView();
  }
  if (m_pCurrentView != old) {
    m_pCurrentView->ShowWindow(SW_SHOW);
    if (old) old->ShowWindow(SW_HIDE);
  }
}

void YQEDeviceView::OnSelChanged(NMHDR* header, LRESULT* result) {
  if (m_updating) {
    *result = 1;
    return;
  }
  const auto* tree = reinterpret_cast<const NMTREEVIEWW*>(header);
  ShowItemInformation(reinterpret_cast<const TreeData*>(tree->itemNew.lParam));
  *result = 0;
}

void YQEDeviceView::OnItemExpanding(NMHDR* header, LRESULT* result) {
  const auto* tree = reinterpret_cast<const NMTREEVIEWW*>(header);
  constexpr UINT kActionMask = 0x3;  // collapse or expand, without the reset flag
  *result = (tree->action & kActionMask) == TVE_COLLAPSE;
}

BOOL YQEDeviceView::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN) {
    if (msg->wParam == VK_TAB && m_pCurrentView) {
      m_pCurrentView->SetFocus();
      return TRUE;
    }
    if (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE) {
      ::TranslateMessage(msg);
      ::DispatchMessageW(msg);
      return TRUE;
    }
  }
  return CKxUIDialog::PreTranslateMessage(msg);
}

void YQEDeviceView::runRebuild() {
  m_idle = false;
  m_pending = false;
  m_lastRebuild = GetTickCount64();
  UpdateDriveList();
  UpdateWindow();  // painted before the line says so
  UTILITY_DEBUG(u"YQEDeviceView::runRebuild", u"%d drives listed", int(m_pDriveMap ? m_pDriveMap->size() : 0));
}

LRESULT YQEDeviceView::OnDriveInfoUpdated(WPARAM map, LPARAM) {
  m_pDriveMap.reset(reinterpret_cast<DriveInfoMap*>(map));
  if (!m_idle && GetTickCount64() - m_lastRebuild <= kRebuildWindow) {
    m_pending = true;
    return 0;
  }
  runRebuild();
  return 0;
}

void YQEDeviceView::OnTimer(UINT_PTR id) {
  if (id != m_timerId) {
    CKxUIDialog::OnTimer(id);
    return;
  }
  if (GetTickCount64() - m_lastRebuild <= kRebuildWindow) return;
  if (m_pending) {
    runRebuild();
  } else {
    m_idle = true;
  }
}

void YQEDeviceView::OnDestroy() {
  if (m_timerId) KillTimer(m_timerId);
  // Tables posted before the listener went: the window's queue is dropped with it, their copies here.
  MSG pending;
  while (::PeekMessageW(&pending, m_hWnd, WM_DRIVE_INFO_UPDATED, WM_DRIVE_INFO_UPDATED, PM_REMOVE))
    delete reinterpret_cast<DriveInfoMap*>(pending.wParam);
  CKxUIDialog::OnDestroy();
  m_imageList.SetImageCount(0);
  m_imageList.DeleteImageList();
  for (CDialog* pane : {static_cast<CDialog*>(m_pDriveInfoView), static_cast<CDialog*>(m_pMediaInfoView)}) {
    if (pane && pane->m_hWnd) pane->DestroyWindow();
    delete pane;
  }
  m_pDriveInfoView = nullptr;
  m_pMediaInfoView = nullptr;
  m_pCurrentView = nullptr;
}
