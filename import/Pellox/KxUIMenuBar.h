// The skinned menu bar of a CKxUIMDIFrame: a dialog bar at the top of the frame that draws the
// top-level items of a menu resource, opens their popups with TrackPopupMenu (moving between them
// with Left, Right and the mouse while one is open), answers Alt, F10 and Alt+letter, lists the open
// child frames in the window popup and leaves out the command ids the application hides.
#pragma once

#include "KxUICommonAPI.h"

// The ids of the child-frame items of the window popup: 35001 for the first child frame.
constexpr UINT KXUI_ID_MDICHILD_FIRST = 35000;
constexpr UINT KXUI_ID_MDICHILD_LAST = 35031;

class CKxUIMenuBar : public CDialogBar {
  DECLARE_DYNAMIC(CKxUIMenuBar)
 public:
  struct _tagMenuItem {
    RECT rect;               // client coordinates
    CString strText;         // the menu string, ampersand included
    CString strAccelKey;     // the character after the first "&", or empty
    BOOL bHighlight = FALSE;
  };

  CKxUIMenuBar() = default;
  ~CKxUIMenuBar() override;
  using CDialogBar::Create;
  // The bar from the library's template 500.
  BOOL Create(CWnd* parent, UINT style, UINT id);
  // Shows menu `id` (from the resource chain); a menu already shown is kept as it is.
  BOOL LoadMenuW(UINT id, BOOL childMaximized);
  // Leaves `id` out of every popup of the menu now loaded (a new menu forgets the list).
  BOOL AddDeleteItem(UINT id);
  // Alt, F10 and Alt+letter access; TRUE when the message was the bar's.
  BOOL TranslateFrameMessage(MSG* msg);
  BOOL IsMenuTracking() const { return m_nTrackMode != 0; }
  void DoPaint(CDC* dc) override;

  // For the tests: the items, the highlighted one and the popup open (-1 none).
  int GetItemCount() const { return int(m_arrItems.GetSize()); }
  const _tagMenuItem* GetItem(int index) const { return m_arrItems[index]; }
  int GetHighlightItem() const;
  int GetOpenPopup() const { return m_nCurPopup; }
  HMENU GetTrackMenu() const { return m_hTrackMenu; }
  HMENU GetMenu() const { return m_menu.m_hMenu; }

 protected:
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnMenuSelect(UINT item, UINT flags, HMENU menu);
  afx_msg void OnInitMenuPopup(CMenu* menu, UINT index, BOOL systemMenu);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnMeasureItem(int id, MEASUREITEMSTRUCT* item);
  DECLARE_MESSAGE_MAP()

 private:
  static LRESULT MenuInputFilter(int code, WPARAM wParam, LPARAM lParam);
  void RemoveAllItems();
  void MakeMenuItems();
  void DrawMenu();
  int HitTest(CPoint point) const;
  void TrackPopup(int index);
  void OnMenuInput(const MSG& msg);
  void NextPopup(int index);
  int GetNextOrPrevMenu(int index, BOOL previous) const;
  void SetHighlight(int index);
  void ToggleTrackMode();
  static CString GetAcceleratorKey(const CString& text);
  int GetAcceleratorMenu(WCHAR key) const;
  int AddMDIChildName(CMenu* menu);
  void DeleteMDIChildName(CMenu* menu, int count);

  UINT m_nMenuID = 0;
  CMenu m_menu;
  BOOL m_bChildMaximized = FALSE;
  CArray<_tagMenuItem*, _tagMenuItem*> m_arrItems;
  CArray<UINT, UINT> m_arrDeleteIDs;
  CPoint m_ptLastMouse{0, 0};
  HMENU m_hTrackMenu = nullptr;
  int m_nCurPopup = -1;
  int m_nNextPopup = -1;
  BOOL m_bNoSubMenu = 1;
  BOOL m_bInTopPopup = 1;
  int m_nTrackMode = 0;  // 0 idle, 1 keyboard highlight, 2 a popup open

  static CKxUIMenuBar* s_pTrackingBar;
  static HHOOK s_hMsgFilterHook;
};
