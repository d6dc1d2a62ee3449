// The skinned dialog bases (see KxUIDialog.h).
#include "KxUIDialog.h"

#include <utility>

#include "KxDllHelper.h"
#include "KxUIListCtrl.h"

HWND CKxUIDialog::s_hwndMain = nullptr;

IMPLEMENT_DYNAMIC(CKxUIDialog, CDialog)

BEGIN_MESSAGE_MAP(CKxUIDialog, CDialog)
  ON_WM_CREATE()
  ON_WM_INITMENUPOPUP()
  ON_WM_MOUSEMOVE()
  ON_WM_NCMOUSEMOVE()
  ON_WM_PAINT()
END_MESSAGE_MAP()

CKxUIDialog::CKxUIDialog(UINT templateId, CWnd* parent) : CDialog(templateId, parent) {}

CKxUIDialog::CKxUIDialog(LPCWSTR templateName, CWnd* parent) : CDialog(templateName, parent) {}

CKxUIDialog::~CKxUIDialog() {
  if (m_toolTip.m_hWnd) m_toolTip.DestroyWindow();
  m_bmpTitle.DeleteObject();
  m_bmpTitleMask.DeleteObject();
  m_painter.Uninstall();
}

void CKxUIDialog::PreSubclassWindow() {
  CDialog::PreSubclassWindow();
  m_painter.Install(this);
}

int CKxUIDialog::OnCreate(LPCREATESTRUCTW) { return Default() == -1 ? -1 : 0; }

BOOL CKxUIDialog::OnInitDialog() {
  CDialog::OnInitDialog();
  GetToolTipCtrl();
  AddDialogTool();
  m_nToolTipTextId = 0;
  m_bSysButtonToolTips = 1;
  if ((GetStyle() & WS_CAPTION) == WS_CAPTION) {
    // The skin's caption takes the top of the client area: the controls move below it.
    const int caption = GetSystemMetrics(SM_CYCAPTION);
    for (HWND child = ::GetWindow(m_hWnd, GW_CHILD); child; child = ::GetWindow(child, GW_HWNDNEXT)) {
      CRect r;
      ::GetWindowRect(child, &r);
      ScreenToClient(&r);
      ::SetWindowPos(child, nullptr, r.left, r.top + caption, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
    }
  }
  CString text;
  GetWindowText(text);
  SetCaptionText(text);
  return TRUE;
}

// ---- caption and title ---------------------------------------------------------------------------

void CKxUIDialog::SetWindowTextW(LPCWSTR text) { SetCaptionText(text); }

BOOL CKxUIDialog::SetCaptionText(LPCWSTR text) {
  CString caption;
  if (text) caption.Format(u"%s", text);
  m_painter.SetCaptionText(caption);
  if (CWnd* wnd = m_painter.GetInstalledWnd()) wnd->Invalidate(TRUE);
  return TRUE;
}

BOOL CKxUIDialog::SetSystemMenu(CMenu* menu) {
  m_painter.SetSystemMenu(menu);
  return TRUE;
}

namespace {

// A bitmap through the resource chain.
BOOL LoadChainBitmap(CBitmap& bitmap, UINT id) {
  LPCWSTR name = MAKEINTRESOURCEW(id);
  HBITMAP loaded = LoadBitmapW(AfxFindResourceHandle(name, RT_BITMAP), name);
  return loaded && bitmap.Attach(loaded);
}

}  // namespace

BOOL CKxUIDialog::SetTitleBmp(UINT id) {
  m_bmpTitle.DeleteObject();
  if (!LoadChainBitmap(m_bmpTitle, id)) return FALSE;
  return m_painter.SetTitleBitmap(&m_bmpTitle);
}

BOOL CKxUIDialog::SetTitleBmp(UINT id, UINT maskId) {
  m_bmpTitle.DeleteObject();
  m_bmpTitleMask.DeleteObject();
  if (!LoadChainBitmap(m_bmpTitle, id) || !LoadChainBitmap(m_bmpTitleMask, maskId)) return FALSE;
  return m_painter.SetTitleBitmap(&m_bmpTitle, &m_bmpTitleMask);
}

BOOL CKxUIDialog::SetTitleBmpCommonUIEx(UINT id) {
  m_bmpTitle.DeleteObject();
  if (!CKxUICommonAPI::LoadBitmapFromCommUIEx(m_bmpTitle, id)) return FALSE;
  return m_painter.SetTitleBitmap(&m_bmpTitle);
}

BOOL CKxUIDialog::NDRActiveWindowEnable(BOOL enable) {
  const BOOL old = m_painter.NDRActiveWindowEnable(enable);
  if (old != enable && m_hWnd) Invalidate(TRUE);
  return old;
}

void CKxUIDialog::EnableCloseButton(BOOL enable) {
  m_painter.EnableCloseButton(enable);
  if (m_hWnd) Invalidate(TRUE);
}

void CKxUIDialog::EnableMinButton(BOOL enable) {
  m_painter.EnableMinButton(enable);
  if (m_hWnd) Invalidate(TRUE);
}

void CKxUIDialog::EnableMaxButton(BOOL enable) {
  m_painter.EnableMaxButton(enable);
  if (m_hWnd) Invalidate(TRUE);
}

// ---- tool tips -----------------------------------------------------------------------------------

CKxUIToolTipCtrl* CKxUIDialog::GetToolTipCtrl() {
  if (!m_toolTip.m_hWnd && m_hWnd) m_toolTip.Create(this, 0);
  return &m_toolTip;
}

void CKxUIDialog::AddDialogTool() {
  if (!m_toolTip.m_hWnd) return;
  TOOLINFOW info{sizeof info, 0, m_hWnd, 0};
  GetClientRect(&info.rect);
  info.lpszText = const_cast<LPWSTR>(u"");
  m_toolTip.SendMessage(TTM_ADDTOOLW, 0, LPARAM(&info));
}

void CKxUIDialog::SetTipText(UINT stringId) {
  if (!m_toolTip.m_hWnd) return;
  CString text;
  if (stringId) text.LoadString(stringId);
  TOOLINFOW info{sizeof info, 0, m_hWnd, 0};
  info.lpszText = const_cast<LPWSTR>(text.GetString());
  m_toolTip.SendMessage(TTM_UPDATETIPTEXTW, 0, LPARAM(&info));
}

void CKxUIDialog::SetToolTipText(CPoint point) {
  UINT tool = 0;
  if (!m_painter.OnToolHitTest(point, &tool, nullptr)) tool = 0;
  if (tool == m_nToolTipTextId) return;
  m_nToolTipTextId = tool;
  SetTipText(tool);
}

BOOL CKxUIDialog::EnableSystemButtonToolTips(BOOL enable) {
  m_bSysButtonToolTips = enable;
  if (!enable) {
    m_nToolTipTextId = 0;
    SetTipText(0);
  }
  return enable;
}

void CKxUIDialog::OnMouseMove(UINT, CPoint point) {
  if (m_bSysButtonToolTips) SetToolTipText(point);
  Default();
}

void CKxUIDialog::OnNcMouseMove(UINT, CPoint point) {
  if (m_bSysButtonToolTips) {
    ScreenToClient(&point);
    SetToolTipText(point);
  }
  Default();
}

void CKxUIDialog::OnInitMenuPopup(CMenu* menu, UINT index, BOOL systemMenu) {
  CKxUICommonAPI::InitPopupMenu(this, menu, index, systemMenu, TRUE);
}

void CKxUIDialog::OnPaint() {
  Default();
  if (CKxUICommonAPI::WindowsMajorVersion() < 6 || (GetStyle() & WS_CAPTION) != WS_CAPTION) return;
  // A black outline along the client edge, in the window DC's coordinates.
  CRect r, window;
  GetClientRect(&r);
  ClientToScreen(&r);
  GetWindowRect(&window);
  r.OffsetRect(-window.left, -window.top);
  CWindowDC dc(this);
  CPen pen(PS_SOLID, 1, RGB(0, 0, 0));
  CPen* oldPen = dc.SelectObject(&pen);
  CGdiObject* oldBrush = dc.SelectStockObject(HOLLOW_BRUSH);
  dc.Rectangle(&r);
  dc.SelectObject(oldPen);
  dc.SelectObject(oldBrush);
}

// ---- modal running and ending --------------------------------------------------------------------

int CKxUIDialog::DoModalIndirect(UINT templateId, CWnd* parent) {
  CDialogTemplate dialogTemplate;
  if (!dialogTemplate.Load(MAKEINTRESOURCEW(templateId))) return -1;
  m_lpszTemplateName = nullptr;
  m_nIDHelp = 0;
  InitModalIndirect(dialogTemplate.Template(), parent);
  const int result = int(DoModal());
  m_lpszTemplateName = nullptr;
  m_nIDHelp = 0;
  m_lpDialogTemplate = nullptr;
  return result;
}

void CKxUIDialog::EndDialog(int result) {
  HWND parent = nullptr;
  if (ContinueModal() && m_hWnd && !IsWindowEnabled()) parent = ::GetParent(m_hWnd);
  CDialog::EndDialog(result);
  if (parent) ::EnableWindow(parent, FALSE);
}

void CKxUIDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CKxUIDialog::OnCancel() { EndDialog(IDCANCEL); }

// ---- services for derived dialogs ----------------------------------------------------------------

BOOL CKxUIDialog::SetTabOrder(const UINT* ids, int count) {
  for (int i = 0; i < count; ++i)
    if (HWND control = ::GetDlgItem(m_hWnd, int(ids[i])))
      ::SetWindowPos(control, HWND_BOTTOM, 0, 0, 0, 0, SWP_NOOWNERZORDER | SWP_NOMOVE | SWP_NOSIZE);
  return TRUE;
}

HWND CKxUIDialog::SetMainWnd(HWND hwnd) { return std::exchange(s_hwndMain, hwnd); }

void CKxUIDialog::KXUI_DDX_Check(CDataExchange* dx, CKxUICheckBox* checkBox, int& value) {
  if (!checkBox || !checkBox->m_hWnd) return;
  CKxUICheckWnd& check = checkBox->CheckPart();
  const int checked = check.GetCheck() ? 1 : 0;
  if (dx->m_bSaveAndValidate) {
    value = checked;
    return;
  }
  value = value ? 1 : 0;
  if (value != checked) {
    // Stored without a notification, then shown.
    check._SetState(value ? CKxUIBitmapWnd::BMP_SELECTED : CKxUIBitmapWnd::BMP_NORMAL, TRUE);
  }
}

void CKxUIDialog::KXUI_DDX_COMBO(CDataExchange* dx, CKxUIComboBox* comboBox, int& value) {
  if (!comboBox || !comboBox->m_hWnd) return;
  if (dx->m_bSaveAndValidate) value = int(::SendMessageW(comboBox->GetRealListBox(), LB_GETCURSEL, 0, 0));
  else comboBox->SetCurSel(value);
}

// ---- keyboard ------------------------------------------------------------------------------------

CKxUIRadioButton* CKxUIDialog::GetRadioButton(HWND hwnd) const {
  CWnd* wnd = hwnd ? CWnd::FromHandlePermanent(hwnd) : nullptr;
  return DYNAMIC_DOWNCAST(CKxUIRadioButton, wnd);
}

BOOL CKxUIDialog::SelectNextRadioButton(CKxUIRadioButton* button, BOOL previous) {
  if (!m_hWnd || !button || !button->m_hWnd) return FALSE;
  HWND next = ::GetNextDlgGroupItem(m_hWnd, button->m_hWnd, previous);
  CKxUIRadioButton* radio = GetRadioButton(next);
  if (!radio || !radio->m_hWnd || next == button->m_hWnd) return FALSE;
  const bool currentGroup = (button->GetStyle() & WS_GROUP) != 0, nextGroup = (radio->GetStyle() & WS_GROUP) != 0;
  // No wrap-around at either end of the group.
  if (!previous && !currentGroup && nextGroup) return FALSE;
  if (previous && !nextGroup && currentGroup) return FALSE;
  // Checks it, gives it the tab stop and the focus and sends it one BM_SETCHECK, with which it
  // unchecks the rest of its group and notifies the dialog once.
  radio->SetCheck(TRUE);
  return TRUE;
}

BOOL CKxUIDialog::OpenCaptionMenu(MSG* msg) {
  HWND target = msg->hwnd;
  while (target && (::GetWindowLongW(target, GWL_STYLE) & WS_CHILD)) target = ::GetParent(target);
  if (!target) return FALSE;
  // The skin's caption menu button, then Down to open its first item.
  ::PostMessageW(target, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 15));
  INPUT keys[2] = {};
  keys[0].type = keys[1].type = INPUT_KEYBOARD;
  keys[0].ki.wVk = keys[1].ki.wVk = VK_DOWN;
  keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
  SendInput(2, keys, sizeof(INPUT));
  return TRUE;
}

BOOL CKxUIDialog::ForwardToMain(MSG* msg) {
  if (ContinueModal() || !s_hwndMain || !::IsWindow(s_hwndMain)) return FALSE;
  if (msg->hwnd && (::SendMessageW(msg->hwnd, WM_GETDLGCODE, 0, LPARAM(msg)) & DLGC_WANTCHARS)) return FALSE;
  return ::SendMessageW(s_hwndMain, msg->message, msg->wParam, msg->lParam) == 0;
}

BOOL CKxUIDialog::PreTranslateMessage(MSG* msg) {
  GetToolTipCtrl();
  if (m_toolTip.m_hWnd) m_toolTip.RelayEvent(msg);
  const UINT message = msg->message;
  if ((message == WM_SYSKEYDOWN || message == WM_KEYDOWN) && (GetKeyState(VK_MENU) & 0x8000) &&
      ((GetKeyState(VK_LWIN) & 0x8000) || (GetKeyState(VK_RWIN) & 0x8000)) && OpenCaptionMenu(msg))
    return TRUE;
  if (ProcessTabSwitchKey(m_hWnd, msg)) return TRUE;
  if (message >= WM_KEYDOWN && message <= WM_UNICHAR && ForwardToMain(msg)) return TRUE;
  if (message == WM_KEYDOWN) {
    const WPARAM key = msg->wParam;
    if (CKxUIRadioButton* radio = GetRadioButton(::GetFocus())) {
      if (key == VK_LEFT || key == VK_UP) {
        SelectNextRadioButton(radio, TRUE);
        return TRUE;
      }
      if (key == VK_RIGHT || key == VK_DOWN) {
        SelectNextRadioButton(radio, FALSE);
        return TRUE;
      }
    }
  }
  return CDialog::PreTranslateMessage(msg);
}

// ---- CKxUIDialogEx -------------------------------------------------------------------------------

CKxUIDialogEx::CKxUIDialogEx(UINT templateId, CWnd* parent) : CKxUIDialog(templateId, parent) {
  m_painter.SetDrawEx(1);
  SetTitleBmp(616, 654);
}

CKxUIDialogEx::CKxUIDialogEx(LPCWSTR templateName, CWnd* parent) : CKxUIDialog(templateName, parent) {
  m_painter.SetDrawEx(1);
  SetTitleBmp(616, 654);
}
