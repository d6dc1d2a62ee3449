// The library's passive controls: static texts (plain, title, multi-line and the separator line),
// the group box, the progress bar drawn from skin bitmaps with its shared bouncing animation, the
// tool tip registered per owner window and the flat owner-drawn tool tip.
#pragma once

#include <map>

#include "KxUICustomNCPainter.h"
#include "ui/mfc_controls.h"

class CKxUITextStatic : public CStatic {
 public:
  CKxUITextStatic() = default;
  ~CKxUITextStatic() override;
  void PreSubclassWindow() override;
  COLORREF SetTextColor(COLORREF color);
  COLORREF SetBkColor(COLORREF color);
  COLORREF GetTextColor() const { return m_clrText; }
  COLORREF GetBkColor() const { return m_clrBk; }
  // Makes this static the library's connected text window (the skinned menus leave its context menu alone).
  void setConectHwnd();

 protected:
  BOOL SetDefaultColor();
  // The set-up of a subclassed static with the font of `fontType`.
  void SetUpStatic(int fontType);
  afx_msg int OnCreate(LPCREATESTRUCTW create);
  HBRUSH CtlColor(CDC* dc, UINT type);
  DECLARE_MESSAGE_MAP()

  BYTE m_bConnected = 0;
  CKxUICustomNCPainter m_painter;
  COLORREF m_clrText = 0;
  COLORREF m_clrBk = 0;
  CBrush m_bkBrush;
};

class CKxUITitleStatic : public CKxUITextStatic {
 public:
  void PreSubclassWindow() override;

 protected:
  afx_msg int OnCreate(LPCREATESTRUCTW create);
  DECLARE_MESSAGE_MAP()
};

class CKxUIMultilineTextStatic : public CKxUITextStatic {
 public:
  CKxUIMultilineTextStatic() = default;
  ~CKxUIMultilineTextStatic() override = default;
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  void PreSubclassWindow() override;
  void SetLinePitch(int pitch) { m_nLinePitch = pitch; }
  int GetLinePitch() const { return m_nLinePitch; }
  void DrawItem(DRAWITEMSTRUCT* item) override;

 protected:
  DECLARE_MESSAGE_MAP()
  int m_nLinePitch = 15;
};

class CKxUIHorizLine : public CKxUITextStatic {
 public:
  // A two-pixel sunken line: static and client edges, 2 pixels high, from x - 2 with width + 7.
  void Initialize();
};

class CKxUIGroupBox : public CButton {
  DECLARE_DYNAMIC(CKxUIGroupBox)
 public:
  CKxUIGroupBox() = default;
  ~CKxUIGroupBox() override = default;
  using CButton::Create;
  BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
              CCreateContext* context = nullptr);
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  void PreSubclassWindow() override;
  void SetText(const CString& text) { m_strText = text; }

 protected:
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()
  CString m_strText;
};

// 1 the head look (bitmap 607), 3 the plain fill (608), 4 to 13 the animation frames (644 to 653),
// any other the default fill (606).
enum ProgressState : int { PROGRESS_NORMAL = 0, PROGRESS_HEAD = 1, PROGRESS_2 = 2, PROGRESS_FILL = 3, PROGRESS_LOOP = 4 };

class CKxUIProgressCtrl : public CProgressCtrl {
 public:
  CKxUIProgressCtrl();
  ~CKxUIProgressCtrl() override;
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override;
  void PreSubclassWindow() override;
  void SetProgressState(ProgressState state);
  ProgressState GetProgressState() const { return m_state; }
  // One step of the bouncing animation shared by every progress bar (frames 0 to 9 and back); the
  // caller steps it on its own timer.
  void AnimationProgressBar();
  static UINT BitmapIdOf(ProgressState state);

 protected:
  afx_msg BOOL OnEraseBkgnd(CDC*) { return 1; }
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

 private:
  void LoadProcesserBmp();
  void SetLoopState(int frame);

  CBitmap m_bitmap;
  ProgressState m_state = PROGRESS_NORMAL;
  static int s_frameCounter;
  static BOOL s_countingUp;
};

class CKxUIToolTipCtrl : public CToolTipCtrl {
 public:
  CKxUIToolTipCtrl() = default;
  ~CKxUIToolTipCtrl() override;
  using CToolTipCtrl::Create;
  // Registers the tool tip for its owner unless the owner has one already.
  virtual BOOL Create(CWnd* owner, DWORD style);
  static BOOL FindToolTipCtrl(CWnd* owner, CKxUIToolTipCtrl*& found);
  static void SetToolTipMode(BYTE mode) { m_bToolTipMode = mode; }
  static BOOL GetToolTipMode() { return m_bToolTipMode != 0; }
  // Activates the tool tip by the library-wide mode, then relays the message.
  virtual void RelayEvent(MSG* msg);

 protected:
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  BOOL InstallToolTipCtrl(CWnd* owner);
  BOOL UninstallToolTipCtrl();

  CWnd* m_pOwner = nullptr;
  static std::map<CWnd*, CKxUIToolTipCtrl*> m_WndMap;
  static CCriticalSection m_criticalWndMap;
  static int m_bToolTipMode;
};

class CKxUIToolTip : public CToolTipCtrl {
 public:
  CKxUIToolTip() = default;
  ~CKxUIToolTip() override;
  using CToolTipCtrl::Create;
  virtual BOOL Create(CWnd* owner, DWORD style);
  using CToolTipCtrl::CreateEx;
  virtual BOOL CreateEx(CWnd* owner, DWORD style, DWORD exStyle);
  BOOL AddTool(CWnd* wnd, LPCWSTR text, const RECT* rect = nullptr, UINT id = 0);

 protected:
  afx_msg void OnPaint();
  DECLARE_MESSAGE_MAP()

  CWnd* m_pOwner = nullptr;
  CString m_strText;
};
