// The application framework's core classes over the window manager: run-time classes, command
// targets and message maps, windows (CWnd) with their creation hook and message reflection,
// dialogs with the framework's modal loop, threads and the application, the drawing classes and
// the value classes (CString, CPoint, CSize, CRect).
//
// A CWnd is bound to its window by the creation hook: CreateEx and the dialog calls install a CBT
// hook for the thread, and when the window manager announces the new window the hook attaches the
// object, calls PreSubclassWindow and subclasses the window with AfxWndProc, so the object sees
// WM_NCCREATE, WM_CREATE and WM_INITDIALOG. AfxWndProc routes every message to WindowProc, which
// looks it up in the class's message map and its bases' maps, falling back to the window's own
// procedure (DefWindowProc).
#pragma once

#include "base/format.h"
#include "ui/controls.h"
#include "ui/imagelist.h"
#include "ui/user.h"
#include "win32/synch.h"

#include <map>
#include <type_traits>
#include <utility>
#include <string>
#include <vector>

using TCHAR = WCHAR;
using LPTSTR = LPWSTR;
using LPCTSTR = LPCWSTR;
#define afx_msg

inline LONG MAKELONG(WORD lo, WORD hi) { return LONG(DWORD(lo) | (DWORD(hi) << 16)); }

// A place in a collection walked by positions (lists, maps, a list control's selection).
struct __POSITION {};
using POSITION = __POSITION*;

class CObject;
class CCmdTarget;
class CCmdUI;
class CWnd;
class CDialog;
class CWinThread;
class CWinApp;
class CDC;
class CMenu;
class CFrameWnd;
class CDocTemplate;

// ---- run-time classes ----------------------------------------------------------------------------

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  UINT m_wSchema;
  CObject* (*m_pfnCreateObject)();
  CRuntimeClass* (*m_pfnGetBaseClass)();
  CObject* CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
};

#define RUNTIME_CLASS(class_name) (class_name::GetThisClass())

#define DECLARE_DYNAMIC(class_name)            \
 public:                                       \
  static CRuntimeClass class##class_name;      \
  static CRuntimeClass* GetThisClass();        \
  CRuntimeClass* GetRuntimeClass() const override;

#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();

#define AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, create)                                         \
  CRuntimeClass class_name::class##class_name = {#class_name, int(sizeof(class_name)), 0xFFFF, create,          \
                                                 &base_class_name::GetThisClass};                                \
  CRuntimeClass* class_name::GetThisClass() { return &class_name::class##class_name; }                          \
  CRuntimeClass* class_name::GetRuntimeClass() const { return &class_name::class##class_name; }

#define IMPLEMENT_DYNAMIC(class_name, base_class_name) \
  AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                \
  CObject* class_name::CreateObject() { return new class_name; }         \
  AFX_IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, &class_name::CreateObject)

class CObject {
 public:
  static CRuntimeClass classCObject;
  static CRuntimeClass* GetThisClass();
  virtual CRuntimeClass* GetRuntimeClass() const;
  virtual ~CObject() = default;
  BOOL IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

 protected:
  CObject() = default;
};

#define DYNAMIC_DOWNCAST(class_name, object) \
  ((object) && (object)->IsKindOf(RUNTIME_CLASS(class_name)) ? static_cast<class_name*>(object) : nullptr)
#define STATIC_DOWNCAST(class_name, object) (static_cast<class_name*>(object))

// ---- message maps --------------------------------------------------------------------------------

// One dispatched call: the message and its parameters, the result the handler sets, and for
// commands the command id and the command's extra data (a CCmdUI, an AFX_NOTIFY).
struct AFX_CALL {
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  LRESULT result;
  UINT nID;
  int code;
  void* extra;
};
using AFX_PMSG = BOOL (*)(CCmdTarget* target, AFX_CALL& call);

// An entry: the message (WM_COMMAND, WM_NOTIFY, their reflected forms, or any window or thread
// message), the notification code and the id range for commands, and the handler. The handler
// says whether it handled the call (the _EX forms pass on their handler's answer).
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;
  UINT nID;
  UINT nLastID;
  AFX_PMSG pfn;
};
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// Command codes of OnCmdMsg.
constexpr int CN_COMMAND = 0;
constexpr int CN_UPDATE_COMMAND_UI = -1;
// A reflected message arrives at the control as this base plus the message.
constexpr UINT WM_REFLECT_BASE = 0xBC00;
// Sent to a modal dialog while its loop is idle (wParam MSGF_DIALOGBOX, lParam the idle count).
constexpr UINT WM_KICKIDLE = 0x036A;

struct AFX_NOTIFY {
  LRESULT* pResult;
  NMHDR* pNMHDR;
};
// A WM_CTLCOLOR reflected to the control.
struct AFX_CTLCOLOR {
  HWND hWnd;
  HDC hDC;
  UINT nCtlType;
};
// Asked of OnCmdMsg when only the presence of a handler matters (nothing is called).
struct AFX_CMDHANDLERINFO {
  CCmdTarget* pTarget;
};

#define DECLARE_MESSAGE_MAP()                        \
 protected:                                          \
  static const AFX_MSGMAP* GetThisMessageMap();      \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                            \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }       \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                       \
    using ThisClass = theClass;                                                           \
    using TheBaseClass = baseClass;                                                       \
    static const AFX_MSGMAP_ENTRY afxEntries[] = {

#define END_MESSAGE_MAP()                                                 \
  {0, 0, 0, 0, nullptr}                                                   \
  };                                                                      \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, afxEntries}; \
  return &messageMap;                                                     \
  }

// An entry whose handler body sees `self` (the object as ThisClass) and `c` (the AFX_CALL).
#define AFX_ENTRY(msg, code, id, lastId, ...)                                          \
  {UINT(msg), UINT(code), UINT(id), UINT(lastId), [](CCmdTarget* afxTarget, AFX_CALL& c) -> BOOL { \
     [[maybe_unused]] auto* self = static_cast<ThisClass*>(afxTarget);                 \
     __VA_ARGS__;                                                                      \
     return TRUE;                                                                      \
   }},
#define AFX_WM(msg, ...) AFX_ENTRY(msg, 0, 0, 0, __VA_ARGS__)

// Window messages.
#define ON_MESSAGE(message, memberFxn) AFX_WM(message, c.result = self->memberFxn(c.wParam, c.lParam))
#define ON_REGISTERED_MESSAGE(idVar, memberFxn) AFX_WM(idVar, c.result = self->memberFxn(c.wParam, c.lParam))
#define ON_THREAD_MESSAGE(message, memberFxn) AFX_WM(message, self->memberFxn(c.wParam, c.lParam))
#define ON_WM_CREATE() AFX_WM(WM_CREATE, c.result = self->OnCreate(reinterpret_cast<LPCREATESTRUCTW>(c.lParam)))
#define ON_WM_DESTROY() AFX_WM(WM_DESTROY, self->OnDestroy())
#define ON_WM_NCDESTROY() AFX_WM(WM_NCDESTROY, self->OnNcDestroy())
#define ON_WM_CLOSE() AFX_WM(WM_CLOSE, self->OnClose())
#define ON_WM_PAINT() AFX_WM(WM_PAINT, self->OnPaint())
#define ON_WM_NCPAINT() AFX_WM(WM_NCPAINT, self->OnNcPaint())
#define ON_WM_ERASEBKGND() AFX_WM(WM_ERASEBKGND, c.result = self->OnEraseBkgnd(CDC::FromHandle(HDC(c.wParam))))
#define ON_WM_SIZE() AFX_WM(WM_SIZE, self->OnSize(UINT(c.wParam), LOWORD(c.lParam), HIWORD(c.lParam)))
#define ON_WM_MOVE() AFX_WM(WM_MOVE, self->OnMove(GET_X_LPARAM(c.lParam), GET_Y_LPARAM(c.lParam)))
#define ON_WM_TIMER() AFX_WM(WM_TIMER, self->OnTimer(UINT_PTR(c.wParam)))
#define ON_WM_SHOWWINDOW() AFX_WM(WM_SHOWWINDOW, self->OnShowWindow(BOOL(c.wParam), UINT(c.lParam)))
#define ON_WM_ENABLE() AFX_WM(WM_ENABLE, self->OnEnable(BOOL(c.wParam)))
#define ON_WM_SETFOCUS() AFX_WM(WM_SETFOCUS, self->OnSetFocus(CWnd::FromHandle(HWND(c.wParam))))
#define ON_WM_KILLFOCUS() AFX_WM(WM_KILLFOCUS, self->OnKillFocus(CWnd::FromHandle(HWND(c.wParam))))
#define AFX_MOUSE(msg, fn) AFX_WM(msg, self->fn(UINT(c.wParam), CPoint(GET_X_LPARAM(c.lParam), GET_Y_LPARAM(c.lParam))))
#define ON_WM_MOUSEMOVE() AFX_MOUSE(WM_MOUSEMOVE, OnMouseMove)
#define ON_WM_LBUTTONDOWN() AFX_MOUSE(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_MOUSE(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_MOUSEHOVER() AFX_MOUSE(WM_MOUSEHOVER, OnMouseHover)
#define ON_WM_MOUSELEAVE() AFX_WM(WM_MOUSELEAVE, self->OnMouseLeave())
#define ON_WM_MOUSEWHEEL()                                                                                     \
  AFX_WM(WM_MOUSEWHEEL, c.result = self->OnMouseWheel(LOWORD(c.wParam), short(HIWORD(c.wParam)),             \
                                                      CPoint(GET_X_LPARAM(c.lParam), GET_Y_LPARAM(c.lParam))))
#define ON_WM_KEYDOWN() AFX_WM(WM_KEYDOWN, self->OnKeyDown(UINT(c.wParam), LOWORD(c.lParam), HIWORD(c.lParam)))
#define ON_WM_KEYUP() AFX_WM(WM_KEYUP, self->OnKeyUp(UINT(c.wParam), LOWORD(c.lParam), HIWORD(c.lParam)))
#define ON_WM_CHAR() AFX_WM(WM_CHAR, self->OnChar(UINT(c.wParam), LOWORD(c.lParam), HIWORD(c.lParam)))
#define ON_WM_SETCURSOR() \
  AFX_WM(WM_SETCURSOR, c.result = self->OnSetCursor(CWnd::FromHandle(HWND(c.wParam)), LOWORD(c.lParam), HIWORD(c.lParam)))
#define ON_WM_NCHITTEST() \
  AFX_WM(WM_NCHITTEST, c.result = self->OnNcHitTest(CPoint(GET_X_LPARAM(c.lParam), GET_Y_LPARAM(c.lParam))))
#define ON_WM_NCCALCSIZE() \
  AFX_WM(WM_NCCALCSIZE, self->OnNcCalcSize(BOOL(c.wParam), reinterpret_cast<NCCALCSIZE_PARAMS*>(c.lParam)))
#define ON_WM_NCLBUTTONDOWN() \
  AFX_WM(WM_NCLBUTTONDOWN, self->OnNcLButtonDown(UINT(c.wParam), CPoint(GET_X_LPARAM(c.lParam), GET_Y_LPARAM(c.lParam))))
#define ON_WM_NCMOUSEMOVE() \
  AFX_WM(WM_NCMOUSEMOVE, self->OnNcMouseMove(UINT(c.wParam), CPoint(GET_X_LPARAM(c.lParam), GET_Y_LPARAM(c.lParam))))
#define AFX_NCMOUSE(msg, fn) AFX_WM(msg, self->fn(UINT(c.wParam), CPoint(GET_X_LPARAM(c.lParam), GET_Y_LPARAM(c.lParam))))
#define ON_WM_NCLBUTTONUP() AFX_NCMOUSE(WM_NCLBUTTONUP, OnNcLButtonUp)
#define ON_WM_NCLBUTTONDBLCLK() AFX_NCMOUSE(WM_NCLBUTTONDBLCLK, OnNcLButtonDblClk)
#define ON_WM_NCMOUSEHOVER() AFX_NCMOUSE(WM_NCMOUSEHOVER, OnNcMouseHover)
#define ON_WM_NCMOUSELEAVE() AFX_WM(WM_NCMOUSELEAVE, self->OnNcMouseLeave())
#define ON_WM_SIZING() AFX_WM(WM_SIZING, self->OnSizing(UINT(c.wParam), reinterpret_cast<LPRECT>(c.lParam)); c.result = TRUE)
#define ON_WM_STYLECHANGED() \
  AFX_WM(WM_STYLECHANGED, self->OnStyleChanged(int(c.wParam), reinterpret_cast<STYLESTRUCT*>(c.lParam)))
#define ON_WM_STYLECHANGING() \
  AFX_WM(WM_STYLECHANGING, self->OnStyleChanging(int(c.wParam), reinterpret_cast<STYLESTRUCT*>(c.lParam)))
#define ON_WM_DEVICECHANGE() AFX_WM(WM_DEVICECHANGE, c.result = self->OnDeviceChange(UINT(c.wParam), DWORD_PTR(c.lParam)))
#define ON_WM_INITMENU() AFX_WM(WM_INITMENU, self->OnInitMenu(CMenu::FromHandle(HMENU(c.wParam))))
#define ON_WM_MENUSELECT() \
  AFX_WM(WM_MENUSELECT, self->OnMenuSelect(LOWORD(c.wParam), HIWORD(c.wParam), HMENU(c.lParam)))
#define ON_WM_SYSKEYDOWN() AFX_WM(WM_SYSKEYDOWN, self->OnSysKeyDown(UINT(c.wParam), LOWORD(c.lParam), HIWORD(c.lParam)))
#define ON_WM_ENDSESSION() AFX_WM(WM_ENDSESSION, self->OnEndSession(BOOL(c.wParam)))
#define ON_WM_WTSSESSION_CHANGE() AFX_WM(WM_WTSSESSION_CHANGE, self->OnSessionChange(UINT(c.wParam), UINT(c.lParam)))
#define ON_WM_NCACTIVATE() AFX_WM(WM_NCACTIVATE, c.result = self->OnNcActivate(BOOL(c.wParam)))
#define ON_WM_ACTIVATE() \
  AFX_WM(WM_ACTIVATE, self->OnActivate(LOWORD(c.wParam), CWnd::FromHandle(HWND(c.lParam)), BOOL(HIWORD(c.wParam))))
#define ON_WM_GETMINMAXINFO() AFX_WM(WM_GETMINMAXINFO, self->OnGetMinMaxInfo(reinterpret_cast<MINMAXINFO*>(c.lParam)))
#define ON_WM_WINDOWPOSCHANGING() \
  AFX_WM(WM_WINDOWPOSCHANGING, self->OnWindowPosChanging(reinterpret_cast<WINDOWPOS*>(c.lParam)))
#define ON_WM_WINDOWPOSCHANGED() \
  AFX_WM(WM_WINDOWPOSCHANGED, self->OnWindowPosChanged(reinterpret_cast<WINDOWPOS*>(c.lParam)))
#define ON_WM_SYSCOMMAND() AFX_WM(WM_SYSCOMMAND, self->OnSysCommand(UINT(c.wParam), c.lParam))
#define ON_WM_CONTEXTMENU() \
  AFX_WM(WM_CONTEXTMENU, self->OnContextMenu(CWnd::FromHandle(HWND(c.wParam)), CPoint(GET_X_LPARAM(c.lParam), GET_Y_LPARAM(c.lParam))))
#define ON_WM_INITMENUPOPUP()                                                                           \
  AFX_WM(WM_INITMENUPOPUP, self->OnInitMenuPopup(CMenu::FromHandle(HMENU(c.wParam)), LOWORD(c.lParam), \
                                                 BOOL(HIWORD(c.lParam))))
#define ON_WM_CAPTURECHANGED() AFX_WM(WM_CAPTURECHANGED, self->OnCaptureChanged(CWnd::FromHandle(HWND(c.lParam))))
#define ON_WM_GETDLGCODE() AFX_WM(WM_GETDLGCODE, c.result = self->OnGetDlgCode())
#define AFX_SCROLL(msg, fn) \
  AFX_WM(msg, self->fn(LOWORD(c.wParam), short(HIWORD(c.wParam)), CWnd::FromHandle(HWND(c.lParam))))
#define ON_WM_HSCROLL() AFX_SCROLL(WM_HSCROLL, OnHScroll)
#define ON_WM_VSCROLL() AFX_SCROLL(WM_VSCROLL, OnVScroll)
#define ON_WM_CTLCOLOR()                                                                                        \
  AFX_ENTRY(WM_CTLCOLORDLG, 0, 0, 0, c.result = LRESULT(self->OnCtlColor(CDC::FromHandle(HDC(c.wParam)),     \
                                                                        CWnd::FromHandle(HWND(c.lParam)), c.nID)))
#define ON_WM_DRAWITEM() \
  AFX_WM(WM_DRAWITEM, self->OnDrawItem(int(c.wParam), reinterpret_cast<DRAWITEMSTRUCT*>(c.lParam)); c.result = TRUE)
#define ON_WM_MEASUREITEM() \
  AFX_WM(WM_MEASUREITEM, self->OnMeasureItem(int(c.wParam), reinterpret_cast<MEASUREITEMSTRUCT*>(c.lParam)); c.result = TRUE)

// Commands and notifications.
#define ON_COMMAND(id, memberFxn) AFX_ENTRY(WM_COMMAND, CN_COMMAND, id, id, self->memberFxn())
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
  AFX_ENTRY(WM_COMMAND, CN_COMMAND, id, idLast, self->memberFxn(c.nID))
#define ON_COMMAND_EX(id, memberFxn) AFX_ENTRY(WM_COMMAND, CN_COMMAND, id, id, return self->memberFxn(c.nID))
#define ON_CONTROL(code, id, memberFxn) AFX_ENTRY(WM_COMMAND, code, id, id, self->memberFxn())
#define ON_CONTROL_RANGE(code, id, idLast, memberFxn) AFX_ENTRY(WM_COMMAND, code, id, idLast, self->memberFxn(c.nID))
#define ON_UPDATE_COMMAND_UI(id, memberFxn) \
  AFX_ENTRY(WM_COMMAND, CN_UPDATE_COMMAND_UI, id, id, self->memberFxn(static_cast<CCmdUI*>(c.extra)))
#define ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn) \
  AFX_ENTRY(WM_COMMAND, CN_UPDATE_COMMAND_UI, id, idLast, self->memberFxn(static_cast<CCmdUI*>(c.extra)))
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define AFX_NOTIFY_ARGS static_cast<AFX_NOTIFY*>(c.extra)->pNMHDR, static_cast<AFX_NOTIFY*>(c.extra)->pResult
#define ON_NOTIFY(code, id, memberFxn) AFX_ENTRY(WM_NOTIFY, code, id, id, self->memberFxn(AFX_NOTIFY_ARGS))
#define ON_NOTIFY_RANGE(code, id, idLast, memberFxn) \
  AFX_ENTRY(WM_NOTIFY, code, id, idLast, self->memberFxn(c.nID, AFX_NOTIFY_ARGS))
#define ON_NOTIFY_EX(code, id, memberFxn) AFX_ENTRY(WM_NOTIFY, code, id, id, return self->memberFxn(c.nID, AFX_NOTIFY_ARGS))

// Reflected to the control that sent them.
#define ON_CONTROL_REFLECT(code, memberFxn) AFX_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, self->memberFxn())
#define ON_CONTROL_REFLECT_EX(code, memberFxn) \
  AFX_ENTRY(WM_REFLECT_BASE + WM_COMMAND, code, 0, 0, return self->memberFxn())
#define ON_NOTIFY_REFLECT(code, memberFxn) AFX_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0, self->memberFxn(AFX_NOTIFY_ARGS))
#define ON_NOTIFY_REFLECT_EX(code, memberFxn) \
  AFX_ENTRY(WM_REFLECT_BASE + WM_NOTIFY, code, 0, 0, return self->memberFxn(AFX_NOTIFY_ARGS))
#define ON_WM_CTLCOLOR_REFLECT()                                                                       \
  AFX_WM(WM_REFLECT_BASE + WM_CTLCOLORDLG, {                                                           \
    auto* cc = reinterpret_cast<AFX_CTLCOLOR*>(c.lParam);                                              \
    c.result = LRESULT(self->CtlColor(CDC::FromHandle(cc->hDC), cc->nCtlType));                        \
  })
#define ON_WM_DRAWITEM_REFLECT() \
  AFX_WM(WM_REFLECT_BASE + WM_DRAWITEM, self->DrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(c.lParam)); c.result = TRUE)
#define ON_WM_MEASUREITEM_REFLECT() \
  AFX_WM(WM_REFLECT_BASE + WM_MEASUREITEM, self->MeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(c.lParam)); c.result = TRUE)
#define ON_WM_HSCROLL_REFLECT() AFX_WM(WM_REFLECT_BASE + WM_HSCROLL, self->HScroll(LOWORD(c.wParam), short(HIWORD(c.wParam))))
#define ON_WM_VSCROLL_REFLECT() AFX_WM(WM_REFLECT_BASE + WM_VSCROLL, self->VScroll(LOWORD(c.wParam), short(HIWORD(c.wParam))))

// ---- values --------------------------------------------------------------------------------------

class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int x0, int y0) : POINT{x0, y0} {}
  CPoint(POINT p) : POINT(p) {}
  void Offset(int dx, int dy) { x += dx, y += dy; }
  bool operator==(const POINT& p) const { return x == p.x && y == p.y; }
  CPoint operator+(const POINT& p) const { return {x + p.x, y + p.y}; }
  CPoint operator-(const POINT& p) const { return {x - p.x, y - p.y}; }
};

class CSize : public SIZE {
 public:
  CSize() : SIZE{0, 0} {}
  CSize(int cx0, int cy0) : SIZE{cx0, cy0} {}
  CSize(SIZE s) : SIZE(s) {}
  bool operator==(const SIZE& s) const { return cx == s.cx && cy == s.cy; }
};

class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  CRect(const RECT& r) : RECT(r) {}
  CRect(POINT p, SIZE s) : RECT{p.x, p.y, p.x + s.cx, p.y + s.cy} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  CSize Size() const { return {Width(), Height()}; }
  CPoint TopLeft() const { return {left, top}; }
  CPoint BottomRight() const { return {right, bottom}; }
  CPoint CenterPoint() const { return {(left + right) / 2, (top + bottom) / 2}; }
  BOOL IsRectEmpty() const { return ::IsRectEmpty(this); }
  BOOL IsRectNull() const { return !left && !top && !right && !bottom; }
  BOOL PtInRect(POINT p) const { return ::PtInRect(this, p); }
  void SetRect(int l, int t, int r, int b) { left = l, top = t, right = r, bottom = b; }
  void SetRectEmpty() { SetRect(0, 0, 0, 0); }
  void OffsetRect(int dx, int dy) { ::OffsetRect(this, dx, dy); }
  void OffsetRect(POINT p) { ::OffsetRect(this, p.x, p.y); }
  void InflateRect(int dx, int dy) { ::InflateRect(this, dx, dy); }
  void DeflateRect(int dx, int dy) { ::InflateRect(this, -dx, -dy); }
  void DeflateRect(int l, int t, int r, int b) { left += l, top += t, right -= r, bottom -= b; }
  BOOL IntersectRect(const RECT* a, const RECT* b) { return ::IntersectRect(this, a, b); }
  BOOL UnionRect(const RECT* a, const RECT* b) { return ::UnionRect(this, a, b); }
  void NormalizeRect();
  bool operator==(const RECT& r) const { return ::EqualRect(this, &r); }
  operator LPRECT() { return this; }
  operator const RECT*() const { return this; }
};

// A wide text with the framework's operations. Format uses the Windows printf dialect.
class CString {
 public:
  CString() = default;
  CString(LPCWSTR s) : m_s(s ? s : u"") {}
  CString(LPCWSTR s, int length) : m_s(s, size_t(length)) {}
  CString(const std::u16string& s) : m_s(s) {}
  CString(WCHAR ch, int repeat = 1) : m_s(size_t(repeat), ch) {}
  CString(const char* utf8);

  int GetLength() const { return int(m_s.size()); }
  BOOL IsEmpty() const { return m_s.empty(); }
  void Empty() { m_s.clear(); }
  LPCWSTR GetString() const { return m_s.c_str(); }
  operator LPCWSTR() const { return m_s.c_str(); }
  const std::u16string& str() const { return m_s; }
  WCHAR GetAt(int i) const { return m_s.at(size_t(i)); }
  WCHAR operator[](int i) const { return GetAt(i); }
  void SetAt(int i, WCHAR ch) { m_s.at(size_t(i)) = ch; }

  CString& operator=(LPCWSTR s) { m_s = s ? s : u""; return *this; }
  CString& operator+=(const CString& s) { m_s += s.m_s; return *this; }
  CString& operator+=(LPCWSTR s) { m_s += s ? s : u""; return *this; }
  CString& operator+=(WCHAR ch) { m_s += ch; return *this; }
  friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
  friend CString operator+(const CString& a, LPCWSTR b) { return a + CString(b); }
  friend CString operator+(LPCWSTR a, const CString& b) { return CString(a) + b; }
  friend CString operator+(const CString& a, WCHAR b) { return CString(a.m_s + b); }
  friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
  friend bool operator==(const CString& a, LPCWSTR b) { return a.m_s == (b ? b : u""); }
  friend bool operator<(const CString& a, const CString& b) { return a.m_s < b.m_s; }

  int Compare(LPCWSTR s) const;
  int CompareNoCase(LPCWSTR s) const;
  CString Left(int count) const;
  CString Right(int count) const;
  CString Mid(int first) const;
  CString Mid(int first, int count) const;
  int Find(WCHAR ch, int start = 0) const;
  int Find(LPCWSTR sub, int start = 0) const;
  int ReverseFind(WCHAR ch) const;
  int Replace(WCHAR oldCh, WCHAR newCh);
  int Replace(LPCWSTR oldText, LPCWSTR newText);
  int Remove(WCHAR ch);
  CString& Trim();
  CString& Trim(WCHAR ch);
  CString& Trim(LPCWSTR chars);
  CString& TrimLeft(LPCWSTR chars = nullptr);
  CString& TrimRight(LPCWSTR chars = nullptr);
  CString& MakeUpper();
  CString& MakeLower();
  // The next token after `start` delimited by any of `delims`; start becomes -1 after the last one.
  CString Tokenize(LPCWSTR delims, int& start) const;
  LPWSTR GetBuffer(int minLength = 0);
  LPWSTR GetBufferSetLength(int length);
  void ReleaseBuffer(int newLength = -1);
  // The string `id` of the resource chain; FALSE when no module has it.
  BOOL LoadString(UINT id);

  template <typename... A>
  void Format(LPCWSTR format, const A&... args) {
    m_s = jov::FormatArgs(std::u16string_view(format ? format : u""), {AfxFormatArg(args)...});
  }
  template <typename... A>
  void AppendFormat(LPCWSTR format, const A&... args) {
    m_s += jov::FormatArgs(std::u16string_view(format ? format : u""), {AfxFormatArg(args)...});
  }
  template <typename... A>
  void Format(UINT formatId, const A&... args) {
    CString f;
    f.LoadString(formatId);
    Format(f.GetString(), args...);
  }
  // Over a list collected by the caller (the framework's varargs form takes such a list here).
  void FormatV(LPCWSTR format, const jov::FormatArg* args, size_t count) {
    m_s = jov::FormatArgs(std::u16string_view(format ? format : u""), args, count);
  }

  template <typename T>
  static jov::FormatArg AfxFormatArg(const T& v) {
    if constexpr (std::is_same_v<T, CString>) return jov::FormatArg(v.GetString());
    else return jov::FormatArg(v);
  }

 private:
  std::u16string m_s;
};

// ---- command targets -----------------------------------------------------------------------------

class CCmdTarget : public CObject {
  DECLARE_DYNAMIC(CCmdTarget)
 public:
  // Routes a command (nCode CN_COMMAND or CN_UPDATE_COMMAND_UI, or MAKELONG(code, WM_NOTIFY) and
  // the reflected forms) to this object's map; with pHandlerInfo only says whether a handler exists.
  virtual BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo);
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const;

  // Finds the first entry of the maps, from this class's to the bases', that takes the message.
  static const AFX_MSGMAP_ENTRY* FindEntry(const AFX_MSGMAP* map, UINT message, UINT code, UINT id);
};

// The state of one command (a menu item, a control) while its update handler runs.
class CCmdUI {
 public:
  UINT m_nID = 0;
  UINT m_nIndex = 0;
  CMenu* m_pMenu = nullptr;
  CWnd* m_pOther = nullptr;
  UINT m_nIndexMax = 0;
  BOOL m_bEnableChanged = FALSE;
  BOOL m_bContinueRouting = FALSE;
  virtual ~CCmdUI() = default;
  virtual void Enable(BOOL on = TRUE);
  virtual void SetCheck(int check = 1);
  virtual void SetText(LPCWSTR text);
  void ContinueRouting() { m_bContinueRouting = TRUE; }
  // Asks the target's update handler; with no handler, disables the command when it has no
  // command handler either (bDisableIfNoHndler).
  BOOL DoUpdate(CCmdTarget* target, BOOL bDisableIfNoHndler);
};

// Updates every item of a popup menu through the target's update handlers, disabling those
// without a command handler (what a frame does on WM_INITMENUPOPUP).
void AfxUpdatePopupMenu(CCmdTarget* target, CMenu* popup, BOOL bDisableIfNoHndler = TRUE);

// ---- drawing classes -----------------------------------------------------------------------------

class CGdiObject : public CObject {
  DECLARE_DYNAMIC(CGdiObject)
 public:
  HGDIOBJ m_hObject = nullptr;
  CGdiObject() = default;
  ~CGdiObject() override { DeleteObject(); }
  CGdiObject(const CGdiObject&) = delete;
  CGdiObject& operator=(const CGdiObject&) = delete;
  HGDIOBJ GetSafeHandle() const { return m_hObject; }
  operator HGDIOBJ() const { return m_hObject; }
  BOOL Attach(HGDIOBJ h) { m_hObject = h; return h != nullptr; }
  HGDIOBJ Detach() { return std::exchange(m_hObject, nullptr); }
  BOOL DeleteObject();
  int GetObject(int size, LPVOID buffer) const { return ::GetObjectW(m_hObject, size, buffer); }
  BOOL CreateStockObject(int index) { return Attach(::GetStockObject(index)); }
  // A temporary object for a handle, deleted (not the handle) when the thread is next idle.
  static CGdiObject* FromHandle(HGDIOBJ h);
};

class CPen : public CGdiObject {
  DECLARE_DYNAMIC(CPen)
 public:
  CPen() = default;
  CPen(int style, int width, COLORREF color) { CreatePen(style, width, color); }
  BOOL CreatePen(int style, int width, COLORREF color) { return Attach(::CreatePen(style, width, color)); }
  operator HPEN() const { return HPEN(m_hObject); }
};

class CBrush : public CGdiObject {
  DECLARE_DYNAMIC(CBrush)
 public:
  CBrush() = default;
  explicit CBrush(COLORREF color) { CreateSolidBrush(color); }
  BOOL CreateSolidBrush(COLORREF color) { return Attach(::CreateSolidBrush(color)); }
  BOOL CreateSysColorBrush(int index) { return Attach(::GetSysColorBrush(index)); }
  operator HBRUSH() const { return HBRUSH(m_hObject); }
  static CBrush* FromHandle(HBRUSH h) { return static_cast<CBrush*>(CGdiObject::FromHandle(h)); }
};

class CFont : public CGdiObject {
  DECLARE_DYNAMIC(CFont)
 public:
  BOOL CreateFontIndirect(const LOGFONTW* lf) { return Attach(::CreateFontIndirectW(lf)); }
  BOOL CreateFont(int height, int width, int escapement, int orientation, int weight, BYTE italic, BYTE underline,
                  BYTE strikeOut, BYTE charSet, BYTE outPrecision, BYTE clipPrecision, BYTE quality,
                  BYTE pitchAndFamily, LPCWSTR face) {
    return Attach(::CreateFontW(height, width, escapement, orientation, weight, italic, underline, strikeOut, charSet,
                                outPrecision, clipPrecision, quality, pitchAndFamily, face));
  }
  // A font of `pointSize` tenths of a point on the screen (or the given DC).
  BOOL CreatePointFont(int pointSize, LPCWSTR face, CDC* dc = nullptr);
  int GetLogFont(LOGFONTW* lf) const { return GetObject(sizeof *lf, lf); }
  operator HFONT() const { return HFONT(m_hObject); }
  static CFont* FromHandle(HFONT h) { return static_cast<CFont*>(CGdiObject::FromHandle(h)); }
};

class CBitmap : public CGdiObject {
  DECLARE_DYNAMIC(CBitmap)
 public:
  // From the resource chain.
  BOOL LoadBitmap(UINT id);
  BOOL LoadBitmap(LPCWSTR name);
  BOOL CreateCompatibleBitmap(CDC* dc, int width, int height);
  int GetBitmap(BITMAP* bm) const { return GetObject(sizeof *bm, bm); }
  DWORD GetBitmapBits(DWORD size, LPVOID bits) const { return DWORD(::GetBitmapBits(HBITMAP(m_hObject), LONG(size), bits)); }
  operator HBITMAP() const { return HBITMAP(m_hObject); }
  static CBitmap* FromHandle(HBITMAP h) { return static_cast<CBitmap*>(CGdiObject::FromHandle(h)); }
};

class CRgn : public CGdiObject {
  DECLARE_DYNAMIC(CRgn)
 public:
  BOOL CreateRectRgn(int l, int t, int r, int b) { return Attach(::CreateRectRgn(l, t, r, b)); }
  BOOL CreateRectRgnIndirect(const RECT* r) { return Attach(::CreateRectRgnIndirect(r)); }
  int CombineRgn(CRgn* a, CRgn* b, int mode) { return ::CombineRgn(HRGN(m_hObject), HRGN(a->m_hObject), b ? HRGN(b->m_hObject) : nullptr, mode); }
  int OffsetRgn(int dx, int dy) { return ::OffsetRgn(HRGN(m_hObject), dx, dy); }
  BOOL PtInRegion(int x, int y) const { return ::PtInRegion(HRGN(m_hObject), x, y); }
  int GetRgnBox(LPRECT r) const { return ::GetRgnBox(HRGN(m_hObject), r); }
  operator HRGN() const { return HRGN(m_hObject); }
};

class CDC : public CObject {
  DECLARE_DYNAMIC(CDC)
 public:
  HDC m_hDC = nullptr;
  HDC m_hAttribDC = nullptr;
  CDC() = default;
  ~CDC() override;
  CDC(const CDC&) = delete;
  CDC& operator=(const CDC&) = delete;
  operator HDC() const { return m_hDC; }
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL Attach(HDC dc);
  HDC Detach();
  static CDC* FromHandle(HDC dc);
  BOOL CreateCompatibleDC(CDC* dc) { return Attach(::CreateCompatibleDC(dc ? dc->m_hDC : nullptr)); }
  BOOL DeleteDC();

  CGdiObject* SelectObject(CGdiObject* object) { return CGdiObject::FromHandle(::SelectObject(m_hDC, object->m_hObject)); }
  CPen* SelectObject(CPen* pen) { return static_cast<CPen*>(SelectObject(static_cast<CGdiObject*>(pen))); }
  CBrush* SelectObject(CBrush* brush) { return static_cast<CBrush*>(SelectObject(static_cast<CGdiObject*>(brush))); }
  CFont* SelectObject(CFont* font) { return static_cast<CFont*>(SelectObject(static_cast<CGdiObject*>(font))); }
  CBitmap* SelectObject(CBitmap* bitmap) { return static_cast<CBitmap*>(SelectObject(static_cast<CGdiObject*>(bitmap))); }
  int SelectObject(CRgn* region) { return ::SelectClipRgn(m_hDC, region ? HRGN(region->m_hObject) : nullptr); }
  CGdiObject* SelectStockObject(int index) { return CGdiObject::FromHandle(::SelectObject(m_hDC, ::GetStockObject(index))); }
  int SaveDC() { return ::SaveDC(m_hDC); }
  BOOL RestoreDC(int saved) { return ::RestoreDC(m_hDC, saved); }
  int GetDeviceCaps(int index) const { return ::GetDeviceCaps(m_hDC, index); }

  BOOL BitBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, DWORD rop) {
    return ::BitBlt(m_hDC, x, y, w, h, src ? src->m_hDC : nullptr, sx, sy, rop);
  }
  BOOL StretchBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh, DWORD rop) {
    return ::StretchBlt(m_hDC, x, y, w, h, src->m_hDC, sx, sy, sw, sh, rop);
  }
  int SetStretchBltMode(int mode) { return ::SetStretchBltMode(m_hDC, mode); }
  BOOL TransparentBlt(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh, UINT transparent) {
    return ::TransparentBlt(m_hDC, x, y, w, h, src->m_hDC, sx, sy, sw, sh, transparent);
  }
  BOOL AlphaBlend(int x, int y, int w, int h, CDC* src, int sx, int sy, int sw, int sh, BLENDFUNCTION blend) {
    return ::AlphaBlend(m_hDC, x, y, w, h, src->m_hDC, sx, sy, sw, sh, blend);
  }
  BOOL PatBlt(int x, int y, int w, int h, DWORD rop) { return ::PatBlt(m_hDC, x, y, w, h, rop); }
  int DrawText(const CString& text, LPRECT rect, UINT format);
  int DrawText(LPCWSTR text, int count, LPRECT rect, UINT format);
  BOOL TextOut(int x, int y, const CString& text) { return ::TextOutW(m_hDC, x, y, text, text.GetLength()); }
  BOOL TextOut(int x, int y, LPCWSTR text, int count) { return ::TextOutW(m_hDC, x, y, text, count); }
  CSize GetTextExtent(const CString& text) const;
  CSize GetTextExtent(LPCWSTR text, int count) const;
  CSize GetTabbedTextExtent(const CString& text, int tabPositions, LPINT tabStops) const;
  BOOL GetTextMetrics(TEXTMETRICW* tm) const { return ::GetTextMetricsW(m_hDC, tm); }
  BOOL DrawState(CPoint pt, CSize size, HBITMAP bitmap, UINT flags, HBRUSH brush = nullptr) {
    return ::DrawStateW(m_hDC, brush, nullptr, LPARAM(bitmap), 0, pt.x, pt.y, size.cx, size.cy, flags | DST_BITMAP);
  }
  BOOL DrawState(CPoint pt, CSize size, LPCWSTR text, UINT flags, BOOL prefixText = TRUE, int length = 0,
                 HBRUSH brush = nullptr) {
    return ::DrawStateW(m_hDC, brush, nullptr, LPARAM(text), WPARAM(length), pt.x, pt.y, size.cx, size.cy,
                        flags | (prefixText ? DST_PREFIXTEXT : DST_TEXT));
  }
  void FillRect(const RECT* r, CBrush* brush) { ::FillRect(m_hDC, r, HBRUSH(brush->m_hObject)); }
  void FillSolidRect(const RECT* r, COLORREF color);
  void FillSolidRect(int x, int y, int cx, int cy, COLORREF color);
  void FrameRect(const RECT* r, CBrush* brush) { ::FrameRect(m_hDC, r, HBRUSH(brush->m_hObject)); }
  void Draw3dRect(const RECT* r, COLORREF topLeft, COLORREF bottomRight);
  void Draw3dRect(int x, int y, int cx, int cy, COLORREF topLeft, COLORREF bottomRight);
  BOOL Rectangle(int l, int t, int r, int b) { return ::Rectangle(m_hDC, l, t, r, b); }
  BOOL Rectangle(const RECT* r) { return ::Rectangle(m_hDC, r->left, r->top, r->right, r->bottom); }
  BOOL Ellipse(int l, int t, int r, int b) { return ::Ellipse(m_hDC, l, t, r, b); }
  BOOL Ellipse(const RECT* r) { return ::Ellipse(m_hDC, r->left, r->top, r->right, r->bottom); }
  CPoint MoveTo(int x, int y) {
    CPoint old;
    ::MoveToEx(m_hDC, x, y, &old);
    return old;
  }
  CPoint MoveTo(POINT p) { return MoveTo(p.x, p.y); }
  BOOL LineTo(int x, int y) { return ::LineTo(m_hDC, x, y); }
  BOOL LineTo(POINT p) { return ::LineTo(m_hDC, p.x, p.y); }
  COLORREF SetTextColor(COLORREF c) { return ::SetTextColor(m_hDC, c); }
  COLORREF SetBkColor(COLORREF c) { return ::SetBkColor(m_hDC, c); }
  COLORREF GetTextColor() const { return ::GetTextColor(m_hDC); }
  COLORREF GetBkColor() const { return ::GetBkColor(m_hDC); }
  int SetBkMode(int mode) { return ::SetBkMode(m_hDC, mode); }
  COLORREF GetPixel(int x, int y) const { return ::GetPixel(m_hDC, x, y); }
  COLORREF SetPixel(int x, int y, COLORREF c) { return ::SetPixel(m_hDC, x, y, c); }
  int GetClipBox(LPRECT r) const { return ::GetClipBox(m_hDC, r); }
  int SelectClipRgn(CRgn* region) { return ::SelectClipRgn(m_hDC, region ? HRGN(region->m_hObject) : nullptr); }
  int ExcludeClipRect(int l, int t, int r, int b) { return ::ExcludeClipRect(m_hDC, l, t, r, b); }
  int ExcludeClipRect(const RECT* r) { return ::ExcludeClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  int IntersectClipRect(int l, int t, int r, int b) { return ::IntersectClipRect(m_hDC, l, t, r, b); }
  int IntersectClipRect(const RECT* r) { return ::IntersectClipRect(m_hDC, r->left, r->top, r->right, r->bottom); }
  CPoint SetViewportOrg(int x, int y) {
    CPoint old;
    ::SetViewportOrgEx(m_hDC, x, y, &old);
    return old;
  }
  CPoint GetViewportOrg() const {
    CPoint p;
    ::GetViewportOrgEx(m_hDC, &p);
    return p;
  }
  void DPtoLP(LPPOINT points, int count = 1) const { ::DPtoLP(m_hDC, points, count); }
  void DPtoLP(LPRECT r) const { ::DPtoLP(m_hDC, reinterpret_cast<LPPOINT>(r), 2); }
  BOOL ScrollDC(int dx, int dy, const RECT* scroll, const RECT* clip, CRgn* update, LPRECT updateRect) {
    return ::ScrollDC(m_hDC, dx, dy, scroll, clip, update ? HRGN(update->m_hObject) : nullptr, updateRect);
  }
};

class CImageList : public CObject {
 public:
  HIMAGELIST m_hImageList = nullptr;
  CImageList() = default;
  ~CImageList() override { DeleteImageList(); }
  CImageList(const CImageList&) = delete;
  CImageList& operator=(const CImageList&) = delete;
  operator HIMAGELIST() const { return m_hImageList; }
  HIMAGELIST GetSafeHandle() const { return m_hImageList; }
  BOOL Create(int cx, int cy, UINT flags, int initial, int grow) {
    return Attach(ImageList_Create(cx, cy, flags, initial, grow));
  }
  // From a bitmap of the resource chain cut into images `cx` wide; `mask` colour is transparent.
  BOOL Create(UINT bitmapId, int cx, int grow, COLORREF mask);
  BOOL Attach(HIMAGELIST list) {
    m_hImageList = list;
    return list != nullptr;
  }
  HIMAGELIST Detach() { return std::exchange(m_hImageList, nullptr); }
  BOOL DeleteImageList() { return m_hImageList && ImageList_Destroy(Detach()); }
  int Add(CBitmap* image, CBitmap* mask) {
    return ImageList_Add(m_hImageList, HBITMAP(image->m_hObject), mask ? HBITMAP(mask->m_hObject) : nullptr);
  }
  int Add(CBitmap* image, COLORREF mask) { return ImageList_AddMasked(m_hImageList, HBITMAP(image->m_hObject), mask); }
  int Add(HICON icon) { return ImageList_ReplaceIcon(m_hImageList, -1, icon); }
  BOOL Draw(CDC* dc, int image, POINT pt, UINT style) {
    return ImageList_Draw(m_hImageList, image, dc->m_hDC, pt.x, pt.y, style);
  }
  int GetImageCount() const { return ImageList_GetImageCount(m_hImageList); }
  BOOL SetImageCount(UINT count) { return ImageList_SetImageCount(m_hImageList, count); }
  BOOL GetImageInfo(int image, IMAGEINFO* info) const { return ImageList_GetImageInfo(m_hImageList, image, info); }
  COLORREF SetBkColor(COLORREF color) { return ImageList_SetBkColor(m_hImageList, color); }
};

// The DC of a WM_PAINT: BeginPaint on construction, EndPaint on destruction.
class CPaintDC : public CDC {
  DECLARE_DYNAMIC(CPaintDC)
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC() override;
  PAINTSTRUCT m_ps{};

 protected:
  HWND m_hWnd;
};

class CClientDC : public CDC {
  DECLARE_DYNAMIC(CClientDC)
 public:
  explicit CClientDC(CWnd* wnd);
  ~CClientDC() override;

 protected:
  HWND m_hWnd;
};

class CWindowDC : public CDC {
  DECLARE_DYNAMIC(CWindowDC)
 public:
  explicit CWindowDC(CWnd* wnd);
  ~CWindowDC() override;

 protected:
  HWND m_hWnd;
};

class CMenu : public CObject {
  DECLARE_DYNAMIC(CMenu)
 public:
  HMENU m_hMenu = nullptr;
  CMenu() = default;
  ~CMenu() override { DestroyMenu(); }
  operator HMENU() const { return m_hMenu; }
  HMENU GetSafeHmenu() const { return m_hMenu; }
  // Attached menus are found by FromHandle (so owner-drawn items reach the object's DrawItem).
  BOOL Attach(HMENU menu);
  HMENU Detach();
  static CMenu* FromHandle(HMENU menu);
  static CMenu* FromHandlePermanent(HMENU menu);
  // The attached menu that holds the command `id` (directly or in a submenu).
  static CMenu* FindPermanentWithItem(UINT id);
  BOOL LoadMenu(UINT id);
  BOOL CreatePopupMenu() { return Attach(::CreatePopupMenu()); }
  BOOL DestroyMenu();
  CMenu* GetSubMenu(int pos) const { return FromHandle(::GetSubMenu(m_hMenu, pos)); }
  UINT GetMenuItemCount() const { return UINT(::GetMenuItemCount(m_hMenu)); }
  UINT GetMenuItemID(int pos) const { return ::GetMenuItemID(m_hMenu, pos); }
  UINT GetMenuState(UINT item, UINT flags) const { return ::GetMenuState(m_hMenu, item, flags); }
  int GetMenuString(UINT item, CString& text, UINT flags) const;
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr) { return ::AppendMenuW(m_hMenu, flags, id, text); }
  BOOL ModifyMenu(UINT pos, UINT flags, UINT_PTR id = 0, LPCWSTR text = nullptr) {
    return ::ModifyMenuW(m_hMenu, pos, flags, id, text);
  }
  BOOL DeleteMenu(UINT pos, UINT flags) { return ::DeleteMenu(m_hMenu, pos, flags); }
  UINT EnableMenuItem(UINT item, UINT enable) { return ::EnableMenuItem(m_hMenu, item, enable); }
  UINT CheckMenuItem(UINT item, UINT check) { return ::CheckMenuItem(m_hMenu, item, check); }
  BOOL TrackPopupMenu(UINT flags, int x, int y, CWnd* owner, const RECT* rect = nullptr);
  virtual void MeasureItem(MEASUREITEMSTRUCT*) {}
  virtual void DrawItem(DRAWITEMSTRUCT*) {}
};

// ---- windows -------------------------------------------------------------------------------------

// The thread's framework state: the message being handled, the object the creation hook binds next,
// and the thread's temporary handle objects.
struct AFX_THREAD_STATE {
  MSG m_lastSentMsg{};
  MSG m_msgCur{};
  CWnd* m_pWndInit = nullptr;
  HHOOK m_hHookOldCbtFilter = nullptr;
  CWinThread* m_pThread = nullptr;
  std::map<HWND, CWnd*> m_tempWnds;
  std::map<HGDIOBJ, CGdiObject*> m_tempGdi;
  std::map<HDC, CDC*> m_tempDCs;
  std::map<HMENU, CMenu*> m_tempMenus;
  void DeleteTempMaps();
  ~AFX_THREAD_STATE();
};
AFX_THREAD_STATE* AfxGetThreadState();

// Frees the thread's temporary handle objects (the idle loop does it).
void AfxDeleteTempMaps();

LRESULT AfxWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
// Binds the next window this thread creates to `wnd` (see the header comment).
void AfxHookWindowCreate(CWnd* wnd);
BOOL AfxUnhookWindowCreate();
// A registered class name for windows of these styles (reused while the same).
LPCWSTR AfxRegisterWndClass(UINT classStyle, HCURSOR cursor = nullptr, HBRUSH background = nullptr, HICON icon = nullptr);

// Window flags of the framework (m_nFlags).
constexpr UINT WF_MODALLOOP = 0x0002;
constexpr UINT WF_CONTINUEMODAL = 0x0004;

class CDataExchange {
 public:
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
  CDataExchange(CWnd* dlg, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dlg) {}
};
// Binds the control `id` of the dialog to `control` (subclassing it) the first time.
void DDX_Control(CDataExchange* dx, int id, CWnd& control);
void DDX_Text(CDataExchange* dx, int id, CString& value);

class CWnd : public CCmdTarget {
  DECLARE_DYNCREATE(CWnd)
 public:
  HWND m_hWnd = nullptr;
  WNDPROC m_pfnSuper = nullptr;
  UINT m_nFlags = 0;

  CWnd() = default;
  ~CWnd() override;
  operator HWND() const { return m_hWnd; }
  HWND GetSafeHwnd() const { return m_hWnd; }

  // Creation and binding.
  virtual BOOL Create(LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent, UINT id,
                      void* context = nullptr);
  virtual BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int cx,
                        int cy, HWND parent, HMENU idOrMenu, LPVOID param = nullptr);
  BOOL CreateEx(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, const RECT& rect, CWnd* parent,
                UINT id, LPVOID param = nullptr);
  virtual BOOL DestroyWindow();
  BOOL Attach(HWND hwnd);
  HWND Detach();
  BOOL SubclassWindow(HWND hwnd);
  BOOL SubclassDlgItem(UINT id, CWnd* parent);
  HWND UnsubclassWindow();
  static CWnd* FromHandle(HWND hwnd);
  static CWnd* FromHandlePermanent(HWND hwnd);

  // The framework's virtual operations, in the order they are called.
  virtual BOOL PreCreateWindow(CREATESTRUCTW& cs);
  virtual void PreSubclassWindow() {}
  virtual LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL OnWndMsg(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam);
  virtual BOOL PreTranslateMessage(MSG* msg) { (void)msg; return FALSE; }
  virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
  virtual BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual BOOL OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  virtual INT_PTR OnToolHitTest(CPoint point, void* toolInfo) const { (void)point, (void)toolInfo; return -1; }
  virtual void DoDataExchange(CDataExchange*) {}
  virtual void PostNcDestroy() {}
  virtual BOOL ContinueModal() { return (m_nFlags & WF_CONTINUEMODAL) != 0; }
  virtual void EndModalLoop(int result);
  int RunModalLoop(DWORD flags = 0);
  LRESULT Default();
  // Reflects the message being handled (the thread's last sent one) to the control `child`.
  static BOOL ReflectLastMsg(HWND child, LRESULT* pResult = nullptr);
  BOOL ReflectChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);
  // From the message's window up through its parents, each permanent object's PreTranslateMessage.
  static BOOL WalkPreTranslateTree(HWND stop, MSG* msg);

  // Window calls.
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  CWnd* GetParentOwner() const;
  CWnd* GetTopLevelParent() const;
  // The nearest frame among the window's parents.
  CFrameWnd* GetParentFrame() const;
  CWnd* GetOwner() const { return FromHandle(::GetWindow(m_hWnd, GW_OWNER)); }
  static CWnd* GetSafeOwner(CWnd* parent = nullptr);
  CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  LRESULT SendMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const { return ::SendMessageW(m_hWnd, m, w, l); }
  BOOL PostMessage(UINT m, WPARAM w = 0, LPARAM l = 0) const { return ::PostMessageW(m_hWnd, m, w, l); }
  BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
  }
  void MoveWindow(int x, int y, int w, int h, BOOL repaint = TRUE) { ::MoveWindow(m_hWnd, x, y, w, h, repaint); }
  void MoveWindow(const RECT* r, BOOL repaint = TRUE) { MoveWindow(r->left, r->top, r->right - r->left, r->bottom - r->top, repaint); }
  void GetWindowRect(LPRECT r) const { ::GetWindowRect(m_hWnd, r); }
  void GetClientRect(LPRECT r) const { ::GetClientRect(m_hWnd, r); }
  void ClientToScreen(LPPOINT p) const { ::ClientToScreen(m_hWnd, p); }
  void ClientToScreen(LPRECT r) const;
  // Centres the window on `alternateOwner`, else on its parent (a child) or owner (a popup), else
  // on the work area, keeping it inside the work area.
  void CenterWindow(CWnd* alternateOwner = nullptr);
  void ScreenToClient(LPPOINT p) const { ::ScreenToClient(m_hWnd, p); }
  void ScreenToClient(LPRECT r) const;
  void Invalidate(BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, nullptr, erase); }
  void InvalidateRect(const RECT* r, BOOL erase = TRUE) { ::InvalidateRect(m_hWnd, r, erase); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  BOOL RedrawWindow(const RECT* r = nullptr, CRgn* rgn = nullptr, UINT flags = RDW_INVALIDATE | RDW_UPDATENOW | RDW_ERASE) {
    return ::RedrawWindow(m_hWnd, r, rgn ? HRGN(rgn->m_hObject) : nullptr, flags);
  }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
  CWnd* SetCapture() { return FromHandle(::SetCapture(m_hWnd)); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, elapse, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  void SetWindowText(LPCWSTR text) { ::SetWindowTextW(m_hWnd, text); }
  void GetWindowText(CString& text) const;
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  void SetDlgItemText(int id, LPCWSTR text) { ::SetDlgItemTextW(m_hWnd, id, text); }
  void SetFont(CFont* font, BOOL redraw = TRUE) { SendMessage(WM_SETFONT, WPARAM(font ? font->m_hObject : nullptr), redraw); }
  CFont* GetFont() const { return CFont::FromHandle(HFONT(SendMessage(WM_GETFONT))); }
  DWORD GetStyle() const { return DWORD(::GetWindowLongW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return DWORD(::GetWindowLongW(m_hWnd, GWL_EXSTYLE)); }
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT swpFlags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT swpFlags = 0);
  BOOL SetScrollInfo(int bar, SCROLLINFO* info, BOOL redraw = TRUE) { return ::SetScrollInfo(m_hWnd, bar, info, redraw); }
  BOOL GetScrollInfo(int bar, SCROLLINFO* info, UINT mask = SIF_ALL);
  BOOL UpdateData(BOOL saveAndValidate = TRUE);
  CMenu* GetSystemMenu(BOOL revert) const { return CMenu::FromHandle(::GetSystemMenu(m_hWnd, revert)); }
  CMenu* GetMenu() const { return CMenu::FromHandle(::GetMenu(m_hWnd)); }
  BOOL SetMenu(CMenu* menu) { return ::SetMenu(m_hWnd, menu ? menu->m_hMenu : nullptr); }
  CDC* GetDC() { return CDC::FromHandle(::GetDC(m_hWnd)); }
  int ReleaseDC(CDC* dc) { return ::ReleaseDC(m_hWnd, dc->m_hDC); }

  // Default handlers: each passes the message being handled to the window's own procedure;
  // those of the reflected messages first offer them to the control.
  afx_msg int OnCreate(LPCREATESTRUCTW) { return int(Default()); }
  afx_msg void OnDestroy() { Default(); }
  afx_msg void OnNcDestroy();
  afx_msg void OnClose() { Default(); }
  afx_msg void OnPaint() { Default(); }
  afx_msg void OnNcPaint() { Default(); }
  afx_msg BOOL OnEraseBkgnd(CDC*) { return BOOL(Default()); }
  afx_msg void OnSize(UINT, int, int) { Default(); }
  afx_msg void OnMove(int, int) { Default(); }
  afx_msg void OnTimer(UINT_PTR) { Default(); }
  afx_msg void OnShowWindow(BOOL, UINT) { Default(); }
  afx_msg void OnEnable(BOOL) { Default(); }
  afx_msg void OnSetFocus(CWnd*) { Default(); }
  afx_msg void OnKillFocus(CWnd*) { Default(); }
  afx_msg void OnMouseMove(UINT, CPoint) { Default(); }
  afx_msg void OnLButtonDown(UINT, CPoint) { Default(); }
  afx_msg void OnLButtonUp(UINT, CPoint) { Default(); }
  afx_msg void OnLButtonDblClk(UINT, CPoint) { Default(); }
  afx_msg void OnRButtonDown(UINT, CPoint) { Default(); }
  afx_msg void OnRButtonUp(UINT, CPoint) { Default(); }
  afx_msg void OnMouseHover(UINT, CPoint) { Default(); }
  afx_msg void OnMouseLeave() { Default(); }
  afx_msg BOOL OnMouseWheel(UINT, short, CPoint) { return BOOL(Default()); }
  afx_msg void OnKeyDown(UINT, UINT, UINT) { Default(); }
  afx_msg void OnKeyUp(UINT, UINT, UINT) { Default(); }
  afx_msg void OnChar(UINT, UINT, UINT) { Default(); }
  afx_msg BOOL OnSetCursor(CWnd*, UINT, UINT) { return BOOL(Default()); }
  afx_msg LRESULT OnNcHitTest(CPoint) { return Default(); }
  afx_msg void OnNcCalcSize(BOOL, NCCALCSIZE_PARAMS*) { Default(); }
  afx_msg void OnNcLButtonDown(UINT, CPoint) { Default(); }
  afx_msg void OnNcMouseMove(UINT, CPoint) { Default(); }
  afx_msg void OnNcLButtonUp(UINT, CPoint) { Default(); }
  afx_msg void OnNcLButtonDblClk(UINT, CPoint) { Default(); }
  afx_msg void OnNcMouseHover(UINT, CPoint) { Default(); }
  afx_msg void OnNcMouseLeave() { Default(); }
  afx_msg void OnSizing(UINT, LPRECT) { Default(); }
  afx_msg void OnStyleChanged(int, STYLESTRUCT*) { Default(); }
  afx_msg void OnStyleChanging(int, STYLESTRUCT*) { Default(); }
  afx_msg BOOL OnDeviceChange(UINT, DWORD_PTR) { return BOOL(Default()); }
  afx_msg void OnInitMenu(CMenu*) { Default(); }
  afx_msg void OnMenuSelect(UINT, UINT, HMENU) { Default(); }
  afx_msg void OnSysKeyDown(UINT, UINT, UINT) { Default(); }
  afx_msg void OnEndSession(BOOL) { Default(); }
  afx_msg void OnSessionChange(UINT, UINT) { Default(); }
  afx_msg BOOL OnNcActivate(BOOL) { return BOOL(Default()); }
  afx_msg void OnActivate(UINT, CWnd*, BOOL) { Default(); }
  afx_msg void OnGetMinMaxInfo(MINMAXINFO*) { Default(); }
  afx_msg void OnWindowPosChanging(WINDOWPOS*) { Default(); }
  afx_msg void OnWindowPosChanged(WINDOWPOS*) { Default(); }
  afx_msg void OnSysCommand(UINT, LPARAM) { Default(); }
  afx_msg void OnContextMenu(CWnd*, CPoint) { Default(); }
  afx_msg void OnInitMenuPopup(CMenu*, UINT, BOOL) { Default(); }
  afx_msg void OnCaptureChanged(CWnd*) { Default(); }
  afx_msg UINT OnGetDlgCode() { return UINT(Default()); }
  afx_msg void OnHScroll(UINT, UINT, CWnd* bar);
  afx_msg void OnVScroll(UINT, UINT, CWnd* bar);
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT ctlType);
  afx_msg void OnDrawItem(int id, DRAWITEMSTRUCT* dis);
  afx_msg void OnMeasureItem(int id, MEASUREITEMSTRUCT* mis);

 protected:
  DECLARE_MESSAGE_MAP()
  friend LRESULT AfxWndProc(HWND, UINT, WPARAM, LPARAM);
};

CWnd* AfxGetMainWnd();

// ---- threads and the application -----------------------------------------------------------------

class CWinThread : public CCmdTarget {
  DECLARE_DYNAMIC(CWinThread)
 public:
  CWnd* m_pMainWnd = nullptr;
  BOOL m_bAutoDelete = TRUE;
  HANDLE m_hThread = nullptr;
  DWORD m_nThreadID = 0;
  MSG m_msgCur{};

  CWinThread() = default;
  ~CWinThread() override;
  virtual BOOL InitInstance() { return FALSE; }
  virtual int Run();
  virtual BOOL PreTranslateMessage(MSG* msg);
  virtual BOOL PumpMessage();
  virtual BOOL OnIdle(LONG count);
  virtual BOOL IsIdleMessage(MSG* msg);
  virtual int ExitInstance();
  virtual CWnd* GetMainWnd() { return m_pMainWnd; }
  BOOL PostThreadMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return ::PostThreadMessageW(m_nThreadID, message, wParam, lParam);
  }
  // Starts the thread; returns once its message queue exists.
  BOOL CreateThread(DWORD flags = 0, UINT stackSize = 0, LPSECURITY_ATTRIBUTES security = nullptr);
  // Runs the thread's life on the calling thread: InitInstance, then Run or ExitInstance.
  int RunThread();

 protected:
  int m_exitCode = 0;
  static DWORD ThreadEntry(LPVOID self);
};

CWinThread* AfxGetThread();
// A user-interface thread of a run-time class derived from CWinThread.
CWinThread* AfxBeginThread(CRuntimeClass* cls, int priority = 0, UINT stackSize = 0, DWORD flags = 0,
                           LPSECURITY_ATTRIBUTES security = nullptr);
BOOL AfxPumpMessage();

class CCommandLineInfo : public CObject {
 public:
  enum { FileNew, FileOpen, FilePrint, FilePrintTo, FileDDE, AppRegister, AppUnregister, FileNothing = -1 } m_nShellCommand = FileNew;
  BOOL m_bShowSplash = TRUE;
  BOOL m_bRunEmbedded = FALSE;
  BOOL m_bRunAutomated = FALSE;
  CString m_strFileName;
  virtual void ParseParam(LPCWSTR param, BOOL flag, BOOL last);
};

enum AFX_HELP_TYPE { afxWinHelp = 0, afxHTMLHelp = 1 };

class CWinApp : public CWinThread {
  DECLARE_DYNAMIC(CWinApp)
 public:
  explicit CWinApp(LPCWSTR appName = nullptr);
  ~CWinApp() override;
  HINSTANCE m_hInstance = nullptr;
  LPWSTR m_lpCmdLine = nullptr;
  int m_nCmdShow = SW_SHOWNORMAL;
  LPCWSTR m_pszAppName = nullptr;
  LPCWSTR m_pszHelpFilePath = nullptr;
  LPCWSTR m_pszProfileName = nullptr;
  AFX_HELP_TYPE m_eHelpType = afxWinHelp;
  UINT m_nMaxMRU = 0;
  void SetHelpMode(AFX_HELP_TYPE type) { m_eHelpType = type; }
  AFX_HELP_TYPE GetHelpMode() const { return m_eHelpType; }
  virtual BOOL InitApplication() { return TRUE; }
  BOOL InitInstance() override { return TRUE; }
  int ExitInstance() override;
  // Hands each word of the command line to the info's ParseParam (switches without their '/' or '-').
  void ParseCommandLine(CCommandLineInfo& info);
  void LoadStdProfileSettings(UINT maxMRU = 4) { m_nMaxMRU = maxMRU; }
  // Document templates: the application owns them and deletes them with itself.
  void AddDocTemplate(CDocTemplate* docTemplate);
  POSITION GetFirstDocTemplatePosition() const;
  CDocTemplate* GetNextDocTemplate(POSITION& pos) const;
  // FileNew opens a new document of the first template; FileNothing does nothing.
  BOOL ProcessShellCommand(CCommandLineInfo& info);
  void CloseAllDocuments(BOOL endSession);
  afx_msg void OnFileNew();
  // ID_APP_EXIT: closes the main window.
  afx_msg void OnAppExit();

 protected:
  std::vector<CDocTemplate*> m_templates;
  DECLARE_MESSAGE_MAP()

 private:
  std::u16string m_cmdLine;
  friend int AfxWinMain(HINSTANCE, HINSTANCE, LPWSTR, int);
};

class CWinAppEx : public CWinApp {
 public:
  explicit CWinAppEx(LPCWSTR appName = nullptr) : CWinApp(appName) {}
};

CWinApp* AfxGetApp();
HINSTANCE AfxGetInstanceHandle();
HINSTANCE AfxGetResourceHandle();
void AfxSetResourceHandle(HINSTANCE instance);
// The module whose resources hold `name` of `type`: the application's, then each extension module's.
HINSTANCE AfxFindResourceHandle(LPCWSTR name, LPCWSTR type);
// An extension module: its handle and the handle of the module holding its resources.
struct AFX_EXTENSION_MODULE {
  BOOL bInitialized = FALSE;
  HMODULE hModule = nullptr;
  HMODULE hResource = nullptr;
};
BOOL AfxInitExtensionModule(AFX_EXTENSION_MODULE& module, HMODULE instance);
// Takes the module's libraries out of the resource chain.
void AfxTermExtensionModule(AFX_EXTENSION_MODULE& module, BOOL all = FALSE);
// A link of the resource chain: created by an extension module when it loads, searched after the
// application in the order the modules loaded.
class CDynLinkLibrary : public CCmdTarget {
 public:
  explicit CDynLinkLibrary(AFX_EXTENSION_MODULE& module);
  ~CDynLinkLibrary() override;
  HMODULE m_hModule;
  HMODULE m_hResource;
  BOOL m_bAutoDelete = TRUE;
};
std::vector<HINSTANCE> AfxExtensionModules();
// The links of the resource chain, in search order (a satellite's link is found by its m_hModule).
std::vector<CDynLinkLibrary*> AfxDynLinkLibraries();
HINSTANCE AfxLoadLibrary(LPCWSTR name);
BOOL AfxFreeLibrary(HINSTANCE module);
// The application's life: InitApplication, InitInstance, then Run (or ExitInstance when it fails).
int AfxWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR cmdLine, int show);
inline BOOL AfxOleInit() { return TRUE; }
inline void AfxEnableControlContainer() {}
int AfxMessageBox(LPCWSTR text, UINT type = MB_OK, UINT helpId = 0);
int AfxMessageBox(UINT id, UINT type = MB_OK, UINT helpId = 0);

// ---- dialogs -------------------------------------------------------------------------------------

class CDialog : public CWnd {
  DECLARE_DYNAMIC(CDialog)
 public:
  CDialog() = default;
  explicit CDialog(UINT templateId, CWnd* parent = nullptr);
  explicit CDialog(LPCWSTR templateName, CWnd* parent = nullptr);
  // Modeless, from the resource chain's template (a child where the template says WS_CHILD).
  using CWnd::Create;
  virtual BOOL Create(LPCWSTR templateName, CWnd* parent = nullptr);
  virtual BOOL Create(UINT templateId, CWnd* parent = nullptr) { return Create(MAKEINTRESOURCEW(templateId), parent); }
  BOOL CreateIndirect(const DLGTEMPLATE* dialogTemplate, CWnd* parent = nullptr, HINSTANCE instance = nullptr);
  BOOL InitModalIndirect(const DLGTEMPLATE* dialogTemplate, CWnd* parent = nullptr);
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog();
  virtual void OnSetFont(CFont*) {}
  virtual void OnOK();
  virtual void OnCancel();
  void EndDialog(int result);
  BOOL PreTranslateMessage(MSG* msg) override;
  DWORD GetDefID() const;
  void SetDefID(UINT id) { ::SendMessageW(m_hWnd, DM_SETDEFID, id, 0); }
  void NextDlgCtrl() const;
  void PrevDlgCtrl() const;
  void GotoDlgCtrl(CWnd* control);
  CWnd* GetNextDlgGroupItem(CWnd* control, BOOL previous = FALSE) const {
    return FromHandle(::GetNextDlgGroupItem(m_hWnd, control ? control->m_hWnd : nullptr, previous));
  }
  CWnd* GetNextDlgTabItem(CWnd* control, BOOL previous = FALSE) const {
    return FromHandle(::GetNextDlgTabItem(m_hWnd, control ? control->m_hWnd : nullptr, previous));
  }

  LPCWSTR m_lpszTemplateName = nullptr;
  UINT m_nIDHelp = 0;
  CWnd* m_pParentWnd = nullptr;
  int m_nModalResult = -1;

 protected:
  const DLGTEMPLATE* m_lpDialogTemplate = nullptr;
  afx_msg LRESULT HandleInitDialog(WPARAM, LPARAM);
  afx_msg LRESULT OnKickIdle(WPARAM, LPARAM) { return 0; }
  afx_msg void OnOKCommand() { OnOK(); }
  afx_msg void OnCancelCommand() { OnCancel(); }
  BOOL CreateRunning(const DLGTEMPLATE* dialogTemplate, HWND parent, HINSTANCE instance);
  DECLARE_MESSAGE_MAP()
};

LONG_PTR AfxDlgProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// A dialog template loaded from a module's resources, kept as a copy.
class CDialogTemplate {
 public:
  BOOL Load(LPCWSTR templateName);
  const DLGTEMPLATE* Template() const {
    return m_data.empty() ? nullptr : reinterpret_cast<const DLGTEMPLATE*>(m_data.data());
  }
  std::vector<BYTE> m_data;
};

// The control classes (CButton, CEdit, CListBox...).
#include "ui/mfc_controls.h"
// Frames, documents, views and control bars.
#include "ui/mfc_frame.h"
// The file dialog.
#include "ui/mfc_dialogs.h"
