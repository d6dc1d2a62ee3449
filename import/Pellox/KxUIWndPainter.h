// Window painters: the library's dark skin on an existing window, attached through the hook chain so
// that they see every message before the window does.
//
// CKxUIWndPainter paints inside the client area: a window region cuts the frame away and the caption
// band (title image and text, minimize, maximize or restore and close buttons) takes the client's
// top 32 rows. CKxUISystemWndPainter paints a real non-client area: a 24-row caption band above the
// client, a black frame, a menu button at the left and the buttons at the right.
//
// The window itself keeps a reduced style (WM_STYLECHANGING): the painters decide everything from
// the styles the application asked for, which they keep.
#pragma once

#include <map>

#include "KxUICommonAPI.h"
#include "KxUIWindowHook.h"

// Notifications CKxUIWndPainter sends its window as WM_NOTIFY.
constexpr UINT NM_PAINTER_ERASE = UINT(-3050);
constexpr UINT NM_PAINTER_PAINT = UINT(-3051);
constexpr UINT NM_PAINTER_HITTEST = UINT(-3052);
struct NMPAINTERERASE {
  NMHDR hdr;
  HDC hdc;
};
struct NMPAINTERPAINT {
  NMHDR hdr;
  HDC hdc;
  PAINTSTRUCT* paint;
};
struct NMPAINTERHITTEST {
  NMHDR hdr;
  int x;  // screen
  int y;
  LRESULT code;  // in: the painter's answer; out: the window's
};

// The blends of a title image over the caption band (byte by byte, 8-bit arithmetic): T is the
// title's byte, B the band's. Exposed for the tests.
BYTE KxBlendTitleByte(BYTE title, BYTE background);
// The inactive look softens T towards 124 first.
BYTE KxSoftenTitleByte(BYTE title);

// What both painters keep of their window.
class CKxUIPainterCore {
 public:
  virtual ~CKxUIPainterCore() = default;
  struct Button {
    int x;  // -1 when the button is absent
    int y;
    int pressed;
    int hover;
  };

 protected:
  HWND m_hWnd = nullptr;
  tagKxuiWindowHookClient* m_pHookClient = nullptr;
  DWORD m_dwStyle = 0;    // what the application asked for
  DWORD m_dwExStyle = 0;
  int m_bActive = 0;
  CRect m_rcButtonBox;
  Button m_buttons[3] = {{-1, -1, 0, 0}, {-1, -1, 0, 0}, {-1, -1, 0, 0}};  // minimize, maximize, close
  int m_nCapturedButton = -1;
  int m_nHoverButton = -1;

  // Registers the painter's client procedure for the window; the chain's steps of a registration.
  BOOL Hook(HWND hwnd, KXUIHOOKPROC proc);
  void Unhook();
  // Keeps the window's styles and writes them back, so that the window takes the reduced ones.
  void KeepStyles();
  void ResetButtons();
  // WM_STYLECHANGING: the window receives the style AND `mask` (plus WS_BORDER for a caption or a
  // frame), the extended style AND 0x10058.
  void ReduceStyle(WPARAM which, STYLESTRUCT* change, DWORD mask);
  int PresentButtons() const;
  // Lays the buttons out from the right end of the box, close first, `step` pixels apart.
  void PlaceButtons(int firstX, int y, int step);
  // The first present button holding the point, for buttons of `size` pixels; -1 none.
  int ButtonAt(POINT point, int size) const;
  // The button's skin image: minimize, maximize (restore while maximized) or close.
  CBitmap* ButtonImage(int button, int drawState) const;
  void DrawButton(CDC* dc, int button, int drawState, int size) const;
  // WM_SYSCOMMAND for a clicked button.
  void PostButtonCommand(int button, POINT point) const;
  BOOL ToolHitTest(POINT point, int size, UINT* tool, CRect* rect) const;
  // Builds the active and inactive title images over the band colours of `bar` (column 0 active, 1
  // inactive), its rows from `firstRow` stretched over the title's top `rows` rows.
  static void BuildTitleImages(CBitmap* title, CBitmap& bar, int firstRow, int rows, CBitmap& active,
                               CBitmap& inactive);
  static LOGFONTW CaptionFont(BOOL bold);
  // Creates the list (black is transparent) and adds the strip of `id` from the library's module once.
  static void FillImageList(CStaticImageListEx& list, UINT id, int cx, int cy, int grow);
  void SendDefaultFont() const;
};

// What each painter class keeps for all its painters: the installed ones, by window, and the skin
// images of its caption band; and the steps of installing one.
template <typename T>
class CKxUIPainter : public CKxUIPainterCore {
 public:
  static std::map<HWND, T*> m_mapObjectMap;
  static CCriticalSection m_crsObjectMapCriticalSection;
  static CStaticImageListEx m_imlApex;
  static CStaticImageListEx m_imlFocusBarTopEnd;
  static CStaticImageListEx m_imlFocusTopBarRightEnd;
  static CStaticBitmapEx m_bmpLeftEdge;
  static CStaticBitmapEx m_bmpTopEdge;
  static CStaticBitmapEx m_bmpRightEdge;
  static CStaticBitmapEx m_bmpBottomEdge;
  static CStaticBitmapEx m_bmpFocusTopBar;

 protected:
  // Registers the painter for the window, keeps its styles (the window takes the reduced ones) and
  // gives it the library's font; `reset` clears what the painter class keeps besides.
  template <typename Reset>
  BOOL InstallOn(CWnd* wnd, Reset reset) {
    if (!wnd || !IsWindow(wnd->m_hWnd)) return 0;
    CSingleLock lock(&m_crsObjectMapCriticalSection, TRUE);
    const HWND hwnd = wnd->m_hWnd;
    if (m_mapObjectMap.count(hwnd) || !Hook(hwnd, HookProc)) return 0;
    m_mapObjectMap[hwnd] = static_cast<T*>(this);
    static_cast<T*>(this)->CreateBitmapAndImageList();
    m_hWnd = hwnd;
    KeepStyles();
    ResetButtons();
    reset();
    SendDefaultFont();
    return 1;
  }
  void UninstallFrom() {
    if (!m_hWnd) return;
    {
      CSingleLock lock(&m_crsObjectMapCriticalSection, TRUE);
      m_mapObjectMap.erase(m_hWnd);
    }
    Unhook();
  }
  // The caption band's ends (36 x `endHeight` left ends), the edges and the band's colours, from the
  // library's own module.
  static void LoadBandImages(int endHeight) {
    FillImageList(m_imlFocusBarTopEnd, 3015, 36, endHeight, 4);
    FillImageList(m_imlFocusTopBarRightEnd, 3016, 3, 26, 2);
    CKxUICommonAPI::LoadBitmapFromCommUIEx(m_bmpLeftEdge, 3017);
    CKxUICommonAPI::LoadBitmapFromCommUIEx(m_bmpTopEdge, 3018);
    CKxUICommonAPI::LoadBitmapFromCommUIEx(m_bmpRightEdge, 3019);
    CKxUICommonAPI::LoadBitmapFromCommUIEx(m_bmpBottomEdge, 3020);
    CKxUICommonAPI::LoadBitmapFromCommUIEx(m_bmpFocusTopBar, 3021);
  }

 private:
  static LRESULT HookProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, int* continueFlag) {
    T* painter = nullptr;
    {
      CSingleLock lock(&m_crsObjectMapCriticalSection, TRUE);
      auto it = m_mapObjectMap.find(hwnd);
      if (it != m_mapObjectMap.end()) painter = it->second;
    }
    return painter ? painter->WindowProc(message, wParam, lParam, continueFlag) : 0;
  }
};

template <typename T>
std::map<HWND, T*> CKxUIPainter<T>::m_mapObjectMap;
template <typename T>
CCriticalSection CKxUIPainter<T>::m_crsObjectMapCriticalSection;
template <typename T>
CStaticImageListEx CKxUIPainter<T>::m_imlApex;
template <typename T>
CStaticImageListEx CKxUIPainter<T>::m_imlFocusBarTopEnd;
template <typename T>
CStaticImageListEx CKxUIPainter<T>::m_imlFocusTopBarRightEnd;
template <typename T>
CStaticBitmapEx CKxUIPainter<T>::m_bmpLeftEdge;
template <typename T>
CStaticBitmapEx CKxUIPainter<T>::m_bmpTopEdge;
template <typename T>
CStaticBitmapEx CKxUIPainter<T>::m_bmpRightEdge;
template <typename T>
CStaticBitmapEx CKxUIPainter<T>::m_bmpBottomEdge;
template <typename T>
CStaticBitmapEx CKxUIPainter<T>::m_bmpFocusTopBar;

class CKxUIWndPainter : public CKxUIPainter<CKxUIWndPainter> {
 public:
  CKxUIWndPainter() = default;
  ~CKxUIWndPainter() override;
  BOOL Install(CWnd* wnd);
  BOOL Uninstall();
  BOOL SetTitleBitmap(CBitmap* bitmap);
  BOOL SetTitleBitmap(CBitmap* bitmap, CBitmap* mask);
  BOOL SetMinimamLimitSize(CSize size);
  BOOL SetSystemMenu(CMenu* menu);
  BOOL SetCaptionText(LPCWSTR text);
  const CString& GetCaptionText() const { return m_strCaption; }
  int NDRActiveWindowEnable(int enable);
  void EnableCloseButton(int enable) { m_bCloseEnabled = enable; }
  void EnableMinButton(int enable) { m_bMinEnabled = enable; }
  void EnableMaxButton(int enable) { m_bMaxEnabled = enable; }
  void SetDrawEx(int drawEx) { m_bDrawEx = drawEx; }
  int GetDrawEx() const { return m_bDrawEx; }
  // Always empty: this painter shows no menu button.
  void GetMenuButtonRect(CRect& rect) const { rect.SetRectEmpty(); }
  BOOL GetSysButtonRect(int index, CRect& rect) const;
  int OnToolHitTest(CPoint point, UINT* tool, CRect* rect) const;
  CWnd* GetInstalledWnd() const;


 private:
  friend class CKxUIPainter<CKxUIWndPainter>;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, int* continueFlag);
  void CreateBitmapAndImageList();
  CRect ClientRect() const;
  void CalcSysButtonPos();
  BOOL IsEnableSysButton(int button) const;
  int SysButtonHitTest(POINT client) const;
  void DrawSysButtonBox(CDC* dc);
  void RedrawButton(int button);
  void SendNotify(UINT code, NMHDR* record);
  LRESULT HitTest(POINT screen) const;
  void DrawCaption(CDC* dc);
  void DrawFocusBar(CDC* dc);
  void BuildTitle();
  BOOL OnEraseBkgnd(CDC* dc);
  void OnPaint(CDC* dc);
  void OnNcPaint();
  void OnNcCalcSize(WPARAM wParam, LPARAM lParam);
  void OnSizing(WPARAM edge, RECT* proposed);
  void OnLButtonDown(POINT client);
  void OnLButtonUp(POINT client);
  void OnMouseMove(POINT client);
  void OnGetTitleBarInfo(TITLEBARINFO* info) const;
  void InvalidateEdgeStrips(bool right, bool bottom);

  CBitmap* m_pTitleBitmap = nullptr;
  CBitmap* m_pTitleMask = nullptr;
  CBitmap m_bmpInactiveTitle;
  CBitmap m_bmpActiveTitle;
  CBitmap m_bmpActiveBand;    // 619
  CBitmap m_bmpInactiveBand;  // 625
  CSize m_szMinimum{0, 0};
  HMENU m_hSystemMenu = nullptr;
  int m_bNDRActive = 1;
  CString m_strCaption;
  int m_bCloseEnabled = 1;
  int m_bMinEnabled = 1;
  int m_bMaxEnabled = 1;
  int m_bDrawEx = 0;
};

class CKxUISystemWndPainter : public CKxUIPainter<CKxUISystemWndPainter> {
 public:
  CKxUISystemWndPainter() = default;
  ~CKxUISystemWndPainter() override;
  BOOL Install(CWnd* wnd);
  BOOL Uninstall();
  BOOL SetTitleBitmap(CBitmap* bitmap);
  BOOL SetSystemMenu(CMenu* menu);
  // In window coordinates; empty without a menu button.
  void GetMenuButtonRect(CRect& rect) const;
  BOOL GetSysButtonRect(int index, CRect& rect) const;
  int OnToolHitTest(CPoint point, UINT* tool, CRect* rect) const;
  void CalcSysButtonPos();
  int GetTitleLeftMargin() const { return HasMenuButton() ? 38 : 17; }
  int GetTitleRightMargin() const { return m_rcButtonBox.Width() + 3; }


 protected:
  void CreateBitmapAndImageList();
  CRect GetTopCaptionRect() const;
  void EraseSysButtonBox(CDC* dc);
  int SysButtonHitTest(POINT window) const;
  LRESULT HitTest(POINT screen) const;
  void DrawBorder(CDC* dc);
  void DrawCaption(CDC* dc);
  void DrawFocusBar(CDC* dc);
  void DrawMenuButton(CDC* dc);
  void DrawSysButtonBox(CDC* dc);
  void OnNcPaint();
  void OnNcLButtonDown(POINT screen);
  void OnNcLButtonUp(POINT screen);
  void OnNcMouseMove(POINT screen);

 private:
  friend class CKxUIPainter<CKxUISystemWndPainter>;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam, int* continueFlag);
  bool HasMenuButton() const { return (m_dwStyle & WS_SYSMENU) && !(m_dwExStyle & WS_EX_DLGMODALFRAME); }
  POINT ToWindow(POINT screen) const;
  void RedrawCaption();

  HMENU m_hSystemMenu = nullptr;
  CBitmap* m_pTitleBitmap = nullptr;
  CBitmap m_bmpInactiveTitle;
  CBitmap m_bmpActiveTitle;
  CBitmap m_bmpMenuButton;  // 616
};
