// Skinned popup menus: a thread-wide window-procedure hook (CKxSkinMenuMgr) notices every popup-menu
// window ("#32768") the thread shows and subclasses it with a CKxSkinMenu, which paints the menu
// dark, item by item, with its own check marks and submenu arrows.
#pragma once

#include <map>

#include "KxUICommonAPI.h"

// Chained subclassing: several objects on one window, the newest first; each passes what it does not
// handle to the next, the last to the window's own procedure.
class CKxSubclassWnd {
 public:
  CKxSubclassWnd() = default;
  virtual ~CKxSubclassWnd();
  // Joins the window's chain (0 when attached already or the window does not exist); null leaves it.
  virtual BOOL Subclass(HWND hwnd);
  virtual LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  HWND GetSafeHwnd() const { return m_hWnd; }

 protected:
  HWND m_hWnd = nullptr;
  WNDPROC m_pfnOldWndProc = nullptr;  // the window's own procedure
  CKxSubclassWnd* m_pNext = nullptr;

 private:
  static LRESULT CommonWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
};

// Window handle to the first object of its chain.
class CSubclassWndMap : public CMapPtrToPtr {};

class CKxSkinMenu : public CKxSubclassWnd {
 public:
  CKxSkinMenu();
  ~CKxSkinMenu() override;
  BOOL Subclass(HWND hwnd) override;
  LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
  // Subclasses the window when its class is "#32768".
  virtual BOOL Attach(HWND hwnd);
  virtual void DrawMenu(CDC* dc);

  int m_nSelected = -2;
  HWND m_hOwner = nullptr;
  HMENU m_hMenu = nullptr;
  CKxSkinMenu* m_pParent = nullptr;
  BOOL m_bMenuAnimation = FALSE;
  int m_bFirstPaint = 1;
  CBitmap m_bmpCheckHighlight;  // 617
  CBitmap m_bmpCheck;           // 618
  CBitmap m_bmpArrowHighlight;  // 642
  CBitmap m_bmpArrow;           // 643
  CRect m_rcOrigin;

 private:
  void DrawItem(CDC* dc, int index);
  void RedrawItems(std::initializer_list<int> items);
  void RedrawMenu();
  int HighlightedItem() const;
};

// Holds a thread hook and removes it when it goes.
template <typename T>
class CKxKxHookMgr {
 public:
  virtual ~CKxKxHookMgr() { Unhook(); }
  void Unhook() {
    if (m_hHook) UnhookWindowsHookEx(m_hHook);
    m_hHook = nullptr;
  }

 protected:
  HHOOK m_hHook = nullptr;
};

class CKxSkinMenuMgr : public CKxKxHookMgr<CKxSkinMenuMgr> {
 public:
  static CKxSkinMenuMgr& GetInstance();
  // Installs the hook on the calling thread, replacing an earlier one of the manager.
  BOOL InstallHook();
  void Attach(HWND menuWindow);
  void Detach(HWND menuWindow);
  CKxSkinMenu* SkinMenuOf(HWND menuWindow) const;

  // The library-wide window whose context menus keep the system's look (a skinned text static).
  static void SetConnectedTextWindow(HWND hwnd);
  static HWND GetConnectedTextWindow();

 private:
  CKxSkinMenuMgr() = default;
  static LRESULT HookProc(int code, WPARAM wParam, LPARAM lParam);
  void OnMessage(const CWPSTRUCT& message);
  // The skin menu whose menu holds `menu` as a submenu.
  CKxSkinMenu* ParentOf(HMENU menu) const;

  std::map<HWND, CKxSkinMenu*> m_mapMenus;
  CKxSkinMenu* m_pPending = nullptr;
  HWND m_hCurrentMenuWnd = nullptr;
  HMENU m_hInitMenu = nullptr;
  HWND m_hContextOwner = nullptr;
};

// Whether a window is a popup-menu window.
BOOL KxIsMenuWindow(HWND hwnd);
