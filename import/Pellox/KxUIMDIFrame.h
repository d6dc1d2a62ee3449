// The skinned multiple-document frame: the main frame and its child frames draw their own title bar,
// caption buttons and border in the non-client area and track their buttons themselves; the main
// frame shows the skinned menu bar in place of the system's and links its child frames
// (CKxUIChildLinker). CKxUIMDIClient paints the client area and CKxUIView is a flat view base.
//
// A derived frame or child sets m_nMenuID in its constructor, chains its message map to the base's
// and calls the base OnCreate, OnSize and PreTranslateMessage.
#pragma once

#include "KxUIChildLinker.h"
#include "KxUIMenuBar.h"

// The hover timer of the main frame's caption buttons.
constexpr UINT_PTR KXUI_TIMER_HOVER = 1045;

// One caption button: its top-left corner (screen), pressed and hover flags.
struct KxUISysButton {
  int x = 0;
  int y = 0;
  BOOL pressed = FALSE;
  BOOL hover = FALSE;
};

class CKxUIMDIClient : public CWnd {
  DECLARE_DYNAMIC(CKxUIMDIClient)
 protected:
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnNcPaint();
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  DECLARE_MESSAGE_MAP()
};

class CKxUIMDIFrame : public CMDIFrameWnd {
  DECLARE_DYNCREATE(CKxUIMDIFrame)
 protected:
  CKxUIMDIFrame();

 public:
  ~CKxUIMDIFrame() override;
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  BOOL PreTranslateMessage(MSG* msg) override;
  BOOL LoadFrame(UINT id, DWORD style = WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, CWnd* parent = nullptr,
                 CCreateContext* context = nullptr) override;
  BOOL OnCreateClient(LPCREATESTRUCTW cs, CCreateContext* context) override;
  void OnUpdateFrameTitle(BOOL addToTitle) override;
  // Called by the menu bar after it loaded a menu, before it builds its items.
  virtual BOOL OnPostLoadMenu(UINT id, CMenu* menu);

  BOOL UpdateMenu(UINT id, BOOL childMaximized);
  BOOL AddDeleteMenuItem(UINT id);
  BOOL IsMenuTracking() const { return m_wndMenuBar.IsMenuTracking(); }
  BOOL ChildMin();
  BOOL ChildRestore();
  BOOL ChildClose();
  // The child frames (CKxUIMDIChild, without owner) from the top of the z-order.
  int GetChildFrames(CList<CWnd*, CWnd*>& frames) const;
  int GetChildNameList(CStringList& names, int& activeIndex) const;
  CKxUIMenuBar& GetMenuBar() { return m_wndMenuBar; }
  CKxUIChildLinker& GetChildLinker() { return m_childLinker; }
  CWnd* GetMDIClientWnd() { return &m_wndMDIClient; }

  // The frame thickness: SM_CXFRAME with a sizing border, else SM_CXDLGFRAME.
  int GetSystemMetricsFrame();
  // The caption button at a screen point: HTMINBUTTON, HTCLOSE, else HTCAPTION.
  LRESULT SysHitTest(CPoint screen);

 protected:
  int GetChildFrameCount(BOOL skipIconic) const;
  BOOL CanExecuteToChild(UINT id) const;
  void RedrawChildWindows();
  BOOL LoadBitmaps();
  void CalcControls();
  void DrawFrame(CDC* dc);
  void DrawTitleBar(CDC* dc);
  void DrawSysButton();
  void DrawSysButton(CDC* dc);
  void DrawCaption(CDC* dc);
  void PaintNonClient();

  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnNcCalcSize(BOOL calcValidRects, NCCALCSIZE_PARAMS* params);
  afx_msg void OnNcPaint();
  afx_msg void OnActivate(UINT state, CWnd* other, BOOL minimized);
  afx_msg BOOL OnNcActivate(BOOL active);
  afx_msg void OnNcLButtonDown(UINT hitTest, CPoint point);
  afx_msg void OnNcLButtonUp(UINT hitTest, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg void OnSize(UINT type, int cx, int cy);
  afx_msg void OnSizing(UINT edge, LPRECT rect);
  afx_msg void OnNcMouseMove(UINT hitTest, CPoint point);
  afx_msg void OnTimer(UINT_PTR id);
  afx_msg LRESULT OnDefDrawSysButton(WPARAM, LPARAM);
  afx_msg void OnInitMenu(CMenu* menu);
  afx_msg void OnMDIChildActive(UINT id);
  DECLARE_MESSAGE_MAP()

  CKxUIMDIClient m_wndMDIClient;
  CKxUIChildLinker m_childLinker;
  CKxUIMenuBar m_wndMenuBar;
  BOOL m_bActive = FALSE;
  CRect m_rcWindow{0, 0, 0, 0};
  KxUISysButton m_sysButtons[4];  // minimise, maximise, close, title icon
  BOOL m_bHoverTimer = FALSE;
  int m_nCapturedButton = -1;
  int m_nHotButton = -1;
  UINT m_nMenuID = 0;
  BOOL m_bRedrawChildren = FALSE;
  BOOL m_bRegion = FALSE;  // the window region of the maximised frame is set
  CBitmap m_bmpTitleIcon;          // 616
  CBitmap m_bmpTitleIconMask;      // 654
  CBitmap m_bmpActiveLeft;         // 620
  CBitmap m_bmpActiveRight;        // 621
  CBitmap m_bmpActiveCentre;       // 619
  CBitmap m_bmpInactiveLeft;       // 624
  CBitmap m_bmpInactiveCentre;     // 625
  CBitmap m_bmpInactiveRight;      // 626
  static CImageList m_imlTitleBar_l;  // 3048
  static CImageList m_imlTitleBar_r;  // 3049
  static CBitmap m_bmpTitleBar_c;     // 3050
};

class CKxUIMDIChild : public CMDIChildWnd {
  DECLARE_DYNCREATE(CKxUIMDIChild)
 protected:
  CKxUIMDIChild();

 public:
  ~CKxUIMDIChild() override;
  void OnUpdateFrameTitle(BOOL addToTitle) override;
  int GetMenuID() const { return int(m_nMenuID); }
  void RedrawChildNcArea(CWnd* wnd);
  LRESULT SysHitTest(CPoint screen);
  virtual int OnKxUIReserved() { return 0; }

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  afx_msg int OnCreate(LPCREATESTRUCTW cs);
  afx_msg void OnNcCalcSize(BOOL calcValidRects, NCCALCSIZE_PARAMS* params);
  afx_msg void OnNcPaint();
  afx_msg BOOL OnNcActivate(BOOL active);
  afx_msg void OnNcLButtonDown(UINT hitTest, CPoint point);
  afx_msg void OnNcLButtonUp(UINT hitTest, CPoint point);
  afx_msg void OnMouseMove(UINT flags, CPoint point);
  afx_msg void OnLButtonUp(UINT flags, CPoint point);
  afx_msg LRESULT OnNcHitTest(CPoint point);
  afx_msg void OnNcMouseMove(UINT hitTest, CPoint point);
  afx_msg LRESULT OnDefDrawSysButton(WPARAM, LPARAM);
  afx_msg void OnNcMouseLeave();
  afx_msg void OnNcMouseHover(UINT hitTest, CPoint point);
  afx_msg void OnMove(int x, int y);
  afx_msg void OnSize(UINT type, int cx, int cy);
  DECLARE_MESSAGE_MAP()

  BOOL m_bActive = FALSE;
  CRect m_rcWindow{0, 0, 0, 0};
  KxUISysButton m_sysButtons[4];
  int m_nCapturedButton = -1;
  int m_nHotButton = -1;
  UINT m_nMenuID = 0;
  CBitmap m_bmpTitleIcon;  // empty unless the derived class attaches one
  CBitmap m_bmpActiveLeft;
  CBitmap m_bmpActiveRight;
  CBitmap m_bmpActiveCentre;
  CBitmap m_bmpInactiveLeft;
  CBitmap m_bmpInactiveCentre;
  CBitmap m_bmpInactiveRight;

 private:
  void LoadBitmaps();
  void CalcControls();
  void DrawFrame(CDC* dc);
  void DrawTitleBar(CDC* dc);
  void DrawSysButton(CDC* dc);
  void DrawCaption(CDC* dc);
  void PaintNonClient();
  BOOL IsEnableSysButton(int index) const;
  BOOL CanExecute(UINT id) const;
  void LimitWindowSize();
};

class CKxUIView : public CView {
  DECLARE_DYNCREATE(CKxUIView)
 public:
  void OnDraw(CDC*) override {}

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC* dc);
  afx_msg void OnNcPaint();
  DECLARE_MESSAGE_MAP()
};
