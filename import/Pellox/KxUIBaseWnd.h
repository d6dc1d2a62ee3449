// The building blocks of the library's own controls: a window drawn by one bitmap (with a context
// menu), a two-state bitmap window toggled by a click that its parent may refuse, the scroll record
// of a custom-drawn view, a custom-drawn window that scrolls its contents itself and has its border
// and scroll bars drawn by a CKxUICustomNCPainter, and a key helper for input-method keys.
#pragma once

#include "KxUICommonAPI.h"
#include "KxUICustomNCPainter.h"

class CKxUIBaseWnd : public CWnd {
  DECLARE_DYNAMIC(CKxUIBaseWnd)
 public:
  CKxUIBaseWnd() = default;
  ~CKxUIBaseWnd() override;
  using CWnd::Create;
  // A child window whose look is the bitmap (from the resource chain); FALSE without it.
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, LPCWSTR bitmapName, CCreateContext* context = nullptr);
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, UINT bitmapId, CCreateContext* context = nullptr);
  // The window takes the bitmap's size.
  BOOL SizeToContent();
  // The context menu: the submenu `subMenu` of menu resource `menuId` (-1: none).
  void SetMenu(UINT menuId, int subMenu);

 protected:
  virtual CBitmap* GetBitmap();
  virtual LRESULT PostMessageToParent(UINT message, WPARAM wParam, LPARAM lParam) const;
  virtual LRESULT SendMessageToParent(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL TrackContextMenu(UINT menuId, int subMenu, const CPoint& point);
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnContextMenu(CWnd* wnd, CPoint point);
  afx_msg void OnInitMenuPopup(CMenu* menu, UINT index, BOOL systemMenu);
  DECLARE_MESSAGE_MAP()

  BOOL m_bAutoMenuEnable = 1;
  UINT m_nMenuId = 0;
  int m_nSubMenu = -1;
  CBitmap m_bitmap;
};

// Notifications of the bitmap window: its state is about to leave 0 (to selected) or 1 (to normal).
constexpr int KXUI_NM_SELECTING = -3001;
constexpr int KXUI_NM_DESELECTING = -3002;

class CKxUIBitmapWnd : public CKxUIBaseWnd {
 public:
  enum BmpWndState { BMP_NORMAL = 0, BMP_SELECTED = 1 };
  CKxUIBitmapWnd() = default;
  ~CKxUIBitmapWnd() override;
  using CKxUIBaseWnd::Create;
  BOOL Create(DWORD style, const RECT& rect, CWnd* parent, UINT id, CCreateContext* context = nullptr);
  // Normal is required; FALSE when any given bitmap did not load (those that did are kept).
  BOOL LoadBitmaps(LPCWSTR normal, LPCWSTR selected, LPCWSTR focus, LPCWSTR disabled);
  BOOL LoadBitmaps(UINT normal, UINT selected, UINT focus, UINT disabled);
  BmpWndState GetState() const { return m_state; }
  // The state without asking the parent; ReverseState swaps 0 and 1.
  void _SetState(BmpWndState state, BOOL redraw);
  void ReverseState(BOOL redraw);
  void Enable(BOOL normal, BOOL redraw);
  void Disable(BOOL redraw);

 protected:
  // Tracks a press in a local loop: TRUE when the button went up inside the window.
  virtual BOOL StateChanging();
  // WM_NOTIFY with a tagQYUI_NMHDR to the parent: its answer (0 refuses).
  virtual LRESULT SendNotifyMessageW(UINT code);
  // The state after the parent's consent.
  virtual void SetState(BmpWndState state, BOOL redraw);
  CBitmap* GetBitmap() override;
  afx_msg void OnLButtonDown(UINT flags, CPoint point);
  afx_msg void OnLButtonDblClk(UINT flags, CPoint point);
  DECLARE_MESSAGE_MAP()

  BmpWndState m_state = BMP_NORMAL;
  CBitmap m_bmpSelected;
  CBitmap m_bmpFocus;
  CBitmap m_bmpDisabled;
};

// The scroll geometry of a custom-drawn view: the current record and a saved copy.
struct WINDOWSTATE {
  BOOL bHBarEnabled;
  int nTotalWidth;
  int nOneScrollWidth;
  int nNumColumnTotal;
  int nNumVisibleColumn;
  BOOL bVBarEnabled;
  int nTotalHeight;
  int nOneScrollHeight;
  int nNumLineTotal;
  int nNumVisibleLine;
};

class CKxUIWndControl {
 public:
  BOOL IsHBarEnabled() const { return m_state.bHBarEnabled; }
  void EnableHBar(BOOL enable) { m_state.bHBarEnabled = enable; }
  int GetTotalWidth() const { return m_state.nTotalWidth; }
  int GetOneScrollWidth() const { return m_state.nOneScrollWidth; }
  int GetNumColumnTotal() const { return m_state.nNumColumnTotal; }
  int GetNumVisibleColumn() const { return m_state.nNumVisibleColumn; }
  BOOL IsVBarEnabled() const { return m_state.bVBarEnabled; }
  void EnableVBar(BOOL enable) { m_state.bVBarEnabled = enable; }
  int GetTotalHeight() const { return m_state.nTotalHeight; }
  int GetOneScrollHeight() const { return m_state.nOneScrollHeight; }
  int GetNumLineTotal() const { return m_state.nNumLineTotal; }
  int GetNumVisibleLine() const { return m_state.nNumVisibleLine; }
  const WINDOWSTATE& GetState() const { return m_state; }
  const WINDOWSTATE& GetOldState() const { return m_old; }
  void SetState(const WINDOWSTATE& state) { m_state = state; }
  void Backup() { m_old = m_state; }
  void Clear() { m_state = m_old = WINDOWSTATE{}; }

 private:
  WINDOWSTATE m_state{};
  WINDOWSTATE m_old{};
};

class CKxUICustomWnd : public CWnd {
  DECLARE_DYNAMIC(CKxUICustomWnd)
 public:
  CKxUICustomWnd() = default;
  ~CKxUICustomWnd() override;
  CPoint GetScrollPosition() const { return m_ptScroll; }
  void SetScrollPosition(const CPoint& p) { m_ptScroll = p; }
  void SetScrollPosition(int x, int y) { m_ptScroll = CPoint(x, y); }
  void SetScrollXPosition(int x) { m_ptScroll.x = x; }
  void SetScrollYPosition(int y) { m_ptScroll.y = y; }
  // Scrolls the contents by dy (dx) to the new position, repainting what comes into view.
  virtual void VScroll(UINT code, int dy, int newY);
  virtual void HScroll(UINT code, int dx, int newX);
  void _EnableScrollBar(int bar, UINT arrows) { ::EnableScrollBar(m_hWnd, UINT(bar), arrows); }
  int _GetScrollPos(int bar);
  void _GetScrollRange(int bar, int* minPos, int* maxPos);
  // The maximum a position can take: nMax - nPage + 1 (0 for an empty range).
  void _GetScrollRangeEx(int bar, int* minPos, int* maxPos);
  void _SetScrollPos(int bar, int pos, BOOL redraw);
  void _SetScrollRange(int bar, int minPos, int maxPos);
  void _SetScrollRangeEx(int bar, int minPos, int maxPos, int page, BOOL redraw);
  static BOOL IsOnCtrlKey() { return (GetKeyState(VK_CONTROL) & 0xFF00) != 0; }
  static BOOL IsOnShiftKey() { return (GetKeyState(VK_SHIFT) & 0xFF00) != 0; }
  CKxUICustomNCPainter& Painter() { return m_painter; }

 protected:
  virtual BOOL Scroll(CDC* dc, int dx, int dy);
  BOOL Scroll(CWnd* wnd, CDC* dc, int dx, int dy, const RECT* scrollRect, const RECT* clipRect, RECT* updateRect);
  void OnPrepareDC(CDC* dc) { dc->SetViewportOrg(-m_ptScroll.x, -m_ptScroll.y); }
  afx_msg int OnCreate(LPCREATESTRUCTW create);
  DECLARE_MESSAGE_MAP()

  CPoint m_ptScroll;
  CKxUICustomNCPainter m_painter;

 private:
  void ScrollBy(int dx, int dy);
};

class CKxUIHelper {
 public:
  // The virtual key of a key message; for a key the input method took (VK_PROCESSKEY), the key its
  // name or scan code stands for ("Num 5" is VK_NUMPAD5).
  static UINT GetVirtualKey(const MSG* msg, BOOL exactNumber);
};
