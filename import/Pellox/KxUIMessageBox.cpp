// The skinned message box (see KxUIMessageBox.h).
#include "KxUIMessageBox.h"

#include <algorithm>
#include <vector>

#include "KxUIFont.h"

namespace {

constexpr COLORREF kBack = 0x262626;
constexpr int kButtonWidth = 88;
constexpr int kButtonGap = 15;

bool IsClass(HWND hwnd, const char16_t* name) {
  WCHAR cls[32] = {};
  ::GetClassNameW(hwnd, cls, 32);
  return CString(cls).CompareNoCase(name) == 0;
}

CRect ChildRect(HWND child, HWND parent) {
  CRect r;
  ::GetWindowRect(child, &r);
  ::MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

}  // namespace

// ---- installer and option ------------------------------------------------------------------------

CKxUIHookHandleHolder CKxUICustomMsgBoxInstaller::s_HandleHolder;

BOOL CKxUICustomMsgBoxInstaller::InstallCustomMsgBox() {
  if (!s_HandleHolder.Get()) s_HandleHolder.Set(SetWindowsHookExW(WH_CBT, &CBTProc, nullptr, GetCurrentThreadId()));
  return TRUE;
}

LRESULT CKxUICustomMsgBoxInstaller::CBTProc(int code, WPARAM wParam, LPARAM lParam) {
  if (code == HCBT_CREATEWND) {
    auto* cbt = reinterpret_cast<CBT_CREATEWNDW*>(lParam);
    const HWND hwnd = HWND(wParam);
    // Only the system's own message boxes: a dialog the application makes is left alone.
    if (cbt && cbt->lpcs && cbt->lpcs->hInstance == GetModuleHandleW(u"User32.Dll") && IsClass(hwnd, u"#32770")) {
      auto* box = new CKxUIMessageBox(cbt->lpcs->hwndParent);
      if (!box->SubclassWindow(hwnd)) delete box;
    }
  }
  return CallNextHookEx(s_HandleHolder.Get(), code, wParam, lParam);
}

CString CKxUIMessageBoxOption::m_strOptionMessage;
BOOL CKxUIMessageBoxOption::m_bCheckOn = FALSE;

BOOL CKxUIMessageBoxOption::EnableOptionMessage(LPCWSTR text) {
  const BOOL wasSet = !m_strOptionMessage.IsEmpty();
  m_strOptionMessage = text ? text : u"";
  return wasSet;
}

BOOL CKxUIMessageBoxOption::SetCheck(BOOL check) { return std::exchange(m_bCheckOn, check); }

// ---- the box -------------------------------------------------------------------------------------

BEGIN_MESSAGE_MAP(CKxUIMessageBox, CDialog)
  ON_WM_NCDESTROY()
  ON_WM_SHOWWINDOW()
  ON_WM_CTLCOLOR()
  ON_WM_MOUSEMOVE()
  ON_WM_NCMOUSEMOVE()
END_MESSAGE_MAP()

CKxUIMessageBox::CKxUIMessageBox(HWND parent) : m_hWndParent(parent) {}

CKxUIMessageBox::~CKxUIMessageBox() {
  if (m_toolTip.m_hWnd) m_toolTip.DestroyWindow();
  m_painter.Uninstall();
}

void CKxUIMessageBox::PreSubclassWindow() {
  CDialog::PreSubclassWindow();
  m_painter.Install(this);
}

void CKxUIMessageBox::OnShowWindow(BOOL, UINT) {
  if (m_lstButtons.IsEmpty()) SetUp();
}

void CKxUIMessageBox::SetUp() {
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (IsClass(child, u"Button")) {
      auto* button = new CKxUIButton;
      if (button->SubclassWindow(child)) m_lstButtons.AddTail(button);
      else delete button;
    } else if (IsClass(child, u"Static")) {
      ::SendMessageW(child, WM_SETFONT, WPARAM(CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3)->m_hObject), TRUE);
    }
  }
  if (!CKxUIMessageBoxOption::m_strOptionMessage.IsEmpty() && !m_pOptionCheck) {
    m_pOptionCheck = new CKxUICheckBox;
    if (!m_pOptionCheck->Create(CKxUIMessageBoxOption::m_strOptionMessage, 0, 0, this, KXUI_ID_MSGBOX_OPTION,
                                CKxUICheckBox::kAlignLeft, 0xDCDCDC, kBack, CKxUIFont::GetDefaultFont(CKxUIFont::FONT_3))) {
      delete m_pOptionCheck;
      m_pOptionCheck = nullptr;
    }
  }
  Layout();
  if (m_toolTip.Create(this, TTS_ALWAYSTIP)) {
    m_toolInfo = TOOLINFOW{sizeof(TOOLINFOW), TTF_SUBCLASS, m_hWnd, 0};
    GetClientRect(&m_toolInfo.rect);
    m_toolInfo.hinst = AfxGetInstanceHandle();
    m_toolInfo.lpszText = const_cast<LPWSTR>(u"");
    m_toolTip.SendMessage(TTM_ADDTOOLW, 0, LPARAM(&m_toolInfo));
    m_toolTip.SendMessage(TTM_ACTIVATE, TRUE);
  }
  m_bSysButtonToolTips = TRUE;
  m_nToolTipTextId = 0;
}

void CKxUIMessageBox::Layout() {
  // The statics in z-order: the one without text is the icon, the one with text the message.
  HWND icon = nullptr, text = nullptr;
  std::vector<HWND> buttons;
  for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
    if (m_pOptionCheck && child == m_pOptionCheck->m_hWnd) continue;
    if (IsClass(child, u"Static")) {
      if (::GetWindowTextLengthW(child) == 0) {
        if (!icon) icon = child;
      } else if (!text) {
        text = child;
      }
    } else if (IsClass(child, u"Button")) {
      buttons.push_back(child);
    }
  }
  CRect iconRect(0, 0, 0, 0), textRect(0, 0, 0, 0);
  if (icon) {
    iconRect = ChildRect(icon, m_hWnd);
    ::SetWindowPos(icon, nullptr, 20, 14, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  if (text) {
    CString body;
    CWnd::FromHandle(text)->GetWindowText(body);
    CClientDC dc(CWnd::FromHandle(text));
    CFont* old = dc.SelectObject(CFont::FromHandle(HFONT(::SendMessageW(text, WM_GETFONT, 0, 0))));
    CRect measured;
    ::GetClientRect(text, &measured);
    dc.DrawText(body, &measured, DT_CALCRECT | DT_NOPREFIX);
    dc.SelectObject(old);
    textRect = CRect(CPoint(iconRect.right + 20, 14), measured.Size());
    ::SetWindowPos(text, nullptr, textRect.left, textRect.top, textRect.Width(), textRect.Height(),
                   SWP_NOZORDER | SWP_NOACTIVATE);
  }
  const int h = std::max(iconRect.Height(), textRect.Height());
  int width = std::max(iconRect.Width() + textRect.Width() + 60, 103 * int(buttons.size()) + 25);
  CString caption;
  GetWindowText(caption);
  if (!caption.IsEmpty()) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = 500;
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, 500, &metrics, 0);
    CFont font;
    font.CreateFontIndirect(&metrics.lfCaptionFont);
    CClientDC dc(this);
    CFont* old = dc.SelectObject(&font);
    m_painter.CalcSysButtonPos();
    width = std::max(width, int(dc.GetTextExtent(caption).cx) + m_painter.GetTitleLeftMargin() +
                                m_painter.GetTitleRightMargin() + 30);
    dc.SelectObject(old);
  }
  int option = 0;
  if (m_pOptionCheck) {
    CRect r;
    ::GetWindowRect(m_pOptionCheck->m_hWnd, &r);
    width = std::max(width, iconRect.Width() + 30 + r.Width() + 20);
    m_pOptionCheck->SetWindowPos(nullptr, iconRect.Width() + 30, h + 28, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    option = r.Height() + 14;
  }
  CRect window;
  GetWindowRect(window);
  SetWindowPos(nullptr, 0, 0, width, h + 99 + option, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  GetWindowRect(window);
  // The buttons, 88 wide with 15 between them, centred under the message.
  CPoint origin = window.TopLeft();
  ScreenToClient(&origin);
  const int b = window.Width(), y = window.Height() - 70;
  std::vector<int> xs;
  switch (buttons.size()) {
    case 1: xs = {(b - kButtonWidth) / 2 + origin.x}; break;
    case 2: xs = {(b - kButtonGap) / 2 - kButtonWidth, (b + kButtonGap) / 2}; break;
    case 3: xs = {(b - 3 * kButtonWidth) / 2 - kButtonGap, (b - kButtonWidth) / 2, (b + kButtonWidth) / 2 + kButtonGap}; break;
    default: break;  // four and more keep the system's places
  }
  for (size_t i = 0; i < xs.size(); ++i)
    ::SetWindowPos(buttons[i], nullptr, xs[i], y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  RedrawWindow(nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
}

HBRUSH CKxUIMessageBox::OnCtlColor(CDC* dc, CWnd*, UINT type) {
  if (type != CTLCOLOR_STATIC) return HBRUSH(Default());
  static CBrush* back = new CBrush(kBack);
  dc->SetTextColor(RGB(255, 255, 255));
  dc->SetBkColor(kBack);
  return HBRUSH(back->m_hObject);
}

void CKxUIMessageBox::SetToolTipText(CPoint screen) {
  if (!m_bSysButtonToolTips) return;
  CRect window;
  GetWindowRect(window);
  UINT tool = 0;
  if (!m_painter.OnToolHitTest(screen - window.TopLeft(), &tool, nullptr)) tool = 0;
  if (tool == m_nToolTipTextId || !m_toolTip.m_hWnd) return;
  m_nToolTipTextId = tool;
  CString text;
  if (tool) text.LoadString(tool);
  m_toolInfo.lpszText = const_cast<LPWSTR>(text.GetString());
  m_toolTip.SendMessage(TTM_UPDATETIPTEXTW, 0, LPARAM(&m_toolInfo));
  m_toolInfo.lpszText = const_cast<LPWSTR>(u"");
}

void CKxUIMessageBox::OnMouseMove(UINT, CPoint point) {
  ClientToScreen(&point);
  SetToolTipText(point);
  Default();
}

void CKxUIMessageBox::OnNcMouseMove(UINT, CPoint point) {
  SetToolTipText(point);
  Default();
}

void CKxUIMessageBox::OnNcDestroy() {
  // The check box's window is gone by now (children go first); its object keeps the state.
  if (m_pOptionCheck) CKxUIMessageBoxOption::m_bCheckOn = m_pOptionCheck->GetCheck();
  CDialog::OnNcDestroy();
}

void CKxUIMessageBox::PostNcDestroy() {
  for (POSITION pos = m_lstButtons.GetHeadPosition(); pos;) delete m_lstButtons.GetNext(pos);
  m_lstButtons.RemoveAll();
  delete m_pOptionCheck;
  m_pOptionCheck = nullptr;
  delete this;
}
