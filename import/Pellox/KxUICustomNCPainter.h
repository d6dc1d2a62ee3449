// The custom non-client painter: the border of one control window in fixed dark colours (a lighter
// top and left line while it has the focus) and, in place of the system's scroll bars, two skinned
// virtual scroll bars in the same area. It watches the window's messages through the hook chain and
// finds itself again through a process-wide map from window to painter.
#pragma once

#include "KxAPIHookHelper.h"
#include "KxUIWindowHook.h"

class CKxUICustomNCPainter {
 public:
  static constexpr UINT_PTR kHoverTimer = 1000;

  CKxUICustomNCPainter() = default;
  virtual ~CKxUICustomNCPainter();
  // FALSE when the window has a painter already.
  BOOL InstallCustomNCPainter(CWnd* wnd);
  BOOL UninstallCustomNCPainter();
  BOOL SetClientEdgeColor(DWORD first[2], DWORD second[2]);
  BOOL SetStaticEdgeColor(DWORD first, DWORD second);
  BOOL SetActiveBorderMode(BOOL mode);
  BOOL GetActiveBorderMode() const { return m_bActiveBorderMode; }
  BOOL SetRoundRectMode(BOOL mode);
  BOOL GetRoundRectMode() const { return m_bRoundRectMode; }
  BOOL IsTracking() const { return m_bTracking; }
  void SetTracking(BOOL tracking) { m_bTracking = tracking; }
  // 1 for WS_BORDER, SM_CXEDGE for WS_EX_CLIENTEDGE, 1 for WS_EX_STATICEDGE; records the style.
  int GetBorderSize();
  // Whether the scroll bits of the style changed since the last recorded one (which it updates).
  BOOL IsStyleChanged();
  // 0 the horizontal bar, 1 the vertical one, while created.
  CKxUIVirtualScrollBar* GetVirtualScrollBar(int which);
  CWnd* GetInstalledWnd() const { return m_pWnd; }

 protected:
  BOOL HookWindow(CWnd* wnd);
  BOOL UnhookWindow(CWnd* wnd);
  static CKxUICustomNCPainter* GetNCPainter(HWND hwnd);
  static LRESULT WindowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, int* continueFlag);
  CRect CalcScrollBarRect(int which);
  BOOL DrawNCArea(CWnd* wnd, CRgn* clip);
  BOOL DrawBorder(CDC* dc, DWORD style, DWORD exStyle);
  void ClientToWindow(POINT* point) const;
  void ScreenToWindow(POINT* point) const;
  // The bars as the style wants them: created, moved or destroyed.
  void FollowStyle(DWORD style);

  BOOL OnDestroy(WPARAM, LPARAM, LRESULT*);
  BOOL OnNcHitTest(WPARAM, LPARAM, LRESULT*);
  void OnNcCalcSize(WPARAM, LPARAM);
  BOOL OnNCLButtonDown(WPARAM, LPARAM, LRESULT*);
  BOOL OnLButtonDown(WPARAM, LPARAM, LRESULT*);
  BOOL OnLButtonUp(WPARAM, LPARAM, LRESULT*);
  BOOL OnRButtonDown(WPARAM, LPARAM, LRESULT*);
  BOOL OnMouseMove(WPARAM, LPARAM, LRESULT*);
  BOOL OnNcMouseMove(WPARAM, LPARAM, LRESULT*);
  BOOL OnNcMouseLeave(WPARAM, LPARAM, LRESULT*);
  BOOL OnEnable(WPARAM, LPARAM, LRESULT*);
  BOOL OnTimer(WPARAM, LPARAM, LRESULT*);

  BOOL m_bTracking = FALSE;
  CWnd* m_pWnd = nullptr;
  tagKxuiWindowHookClient* m_pHookClient = nullptr;
  BOOL m_bRoundRectMode = FALSE;
  BOOL m_bActiveBorderMode = FALSE;
  COLORREF m_clrClientEdge[4] = {0xBABABA, 0x4E4E4E, 0x484848, 0x464646};
  COLORREF m_clrStaticEdge[2] = {0x9C9C9C, 0x414141};
  CKxUIVirtualScrollBar m_hScrollBar;
  CKxUIVirtualScrollBar m_vScrollBar;
  DWORD m_dwLastStyle = 0;

  static CMap<HWND, HWND, CKxUICustomNCPainter*, CKxUICustomNCPainter*> m_mapHookWndMap;
  static CCriticalSection m_crsHookWndMapCriticalSection;
};
