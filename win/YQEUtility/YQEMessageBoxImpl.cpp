#include "YQEMessageBoxImpl.h"

#include <algorithm>

namespace {

// Captions of the string table.
constexpr UINT kClose = 270, kOk = 271, kCancel = 155, kYes = 139, kNo = 140, kRetry = 145, kRestart = 116,
               kReselect = 183, kConfirm = 184, kQuit = 186;
constexpr int kReselectWidth = 150;

// Icon resources by the style's icon value.
UINT iconResource(UINT style) {
  switch (style & 0xF0) {
    case 0x10: return 902;
    case 0x20: return 904;
    case 0x30: return 905;
    case 0x40: return 903;
    default: return 0;
  }
}

// Client-area rectangle of a child.
CRect clientRect(CWnd& parent, CWnd& child) {
  CRect r;
  child.GetWindowRect(&r);
  parent.ScreenToClient(&r);
  return r;
}

}  // namespace

BEGIN_MESSAGE_MAP(YQEMessageBoxImpl, CKxUIDialogEx)
  ON_WM_SHOWWINDOW()
  ON_BN_CLICKED(YQEMessageBoxImpl::kOkButton, OnClickedOk)
  ON_BN_CLICKED(YQEMessageBoxImpl::kNoButton, OnClickedNo)
  ON_BN_CLICKED(YQEMessageBoxImpl::kCancelButton, OnClickedCancel)
END_MESSAGE_MAP()

YQEMessageBoxImpl::YQEMessageBoxImpl(CWnd* parent) : CKxUIDialogEx(IDD, parent) {}

std::vector<YQEMessageBoxImpl::ButtonEntry> YQEMessageBoxImpl::buttonSet(UINT set) {
  switch (set) {
    case 0: return {{kOkButton, kClose}};
    case 1: return {{kOkButton, kOk}, {kCancelButton, kCancel}};
    case 3: return {{kOkButton, kYes}, {kNoButton, kNo}, {kCancelButton, kCancel}};
    case 4: return {{kOkButton, kYes}, {kNoButton, kNo}};
    case 5: return {{kNoButton, kRetry}, {kCancelButton, kCancel}};
    case 7: return {{kNoButton, kRestart}};
    case 8: return {{kOkButton, kReselect}, {kNoButton, kConfirm}};
    case 9: return {{kOkButton, kReselect}};
    case 10: return {{kOkButton, kRestart}, {kNoButton, kQuit}};
    case 11: return {{kOkButton, kOk}};
    default: return {};
  }
}

void YQEMessageBoxImpl::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kIcon, m_icon);
  DDX_Control(dx, kMessage, m_text);
  DDX_Control(dx, kSubMessage, m_subText);
  DDX_Control(dx, kNoButton, m_noButton);
  DDX_Control(dx, kOkButton, m_okButton);
  DDX_Control(dx, kCancelButton, m_cancelButton);
  DDX_Control(dx, kLine, m_line);
}

CKxUIButton* YQEMessageBoxImpl::button(UINT control) {
  switch (control) {
    case kNoButton: return &m_noButton;
    case kOkButton: return &m_okButton;
    default: return &m_cancelButton;
  }
}

CRect YQEMessageBoxImpl::fitText(CKxUIMultilineTextStatic& text, const std::u16string& value, bool hasIcon) {
  CSize needed(0, 0);
  {
    CClientDC dc(&text);
    CFont* old = dc.SelectObject(text.GetFont());
    size_t start = 0;
    while (start <= value.size()) {
      size_t end = value.find(u'\n', start);
      if (end == std::u16string::npos) end = value.size();
      if (end > start) {
        const CSize extent = dc.GetTextExtent(value.substr(start, end - start).c_str(), int(end - start));
        needed.cx = std::max(needed.cx, extent.cx);
        needed.cy += extent.cy + 3;
      }
      start = end + 1;
    }
    dc.SelectObject(old);
  }
  needed.cx += 10;
  text.SetWindowText(value.c_str());
  CRect r = clientRect(*this, text);
  if (!hasIcon) r.OffsetRect(-40, 0);
  r.right = r.left + needed.cx;
  r.bottom = r.top + needed.cy;
  text.MoveWindow(&r);
  return r;
}

BOOL YQEMessageBoxImpl::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  m_line.Initialize();
  m_icon.SetWindowPos(nullptr, 25, 52, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
  m_text.SetWindowPos(nullptr, 70, 52, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);

  const UINT icon = iconResource(m_style);
  const CRect message = fitText(m_text, m_message, icon != 0);
  if (!m_subMessage.empty()) {
    m_subText.SetTextColor(kSubMessageColor);
    m_subText.SetWindowPos(nullptr, 70, message.bottom + 15, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    fitText(m_subText, m_subMessage, icon != 0);
  } else {
    m_subText.ShowWindow(SW_HIDE);
  }

  CString title;
  if (m_captionId != 0) title.LoadString(m_captionId);
  SetWindowTextW(title);

  const UINT set = buttonSetOfStyle();
  const std::vector<ButtonEntry> entries = buttonSet(set);
  std::vector<CKxUIButton*> buttons;
  for (const ButtonEntry& entry : entries) {
    CKxUIButton* b = button(entry.control);
    if (entry.control == kOkButton && (set == 8 || set == 9)) {
      CRect r = clientRect(*this, *b);
      b->SetWindowPos(nullptr, 0, 0, kReselectWidth, r.Height(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    CString caption;
    caption.LoadString(entry.caption);
    b->SetWindowText(caption);
    b->ShowWindow(SW_SHOW);
    buttons.push_back(b);
  }

  if (icon != 0) {
    if (HICON handle = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(icon))) {
      m_icon.SetIcon(handle);
      m_icon.ShowWindow(SW_SHOW);
    }
  }

  // 0x000 the first entry, 0x100 the second, 0x200 the third (the last when there are fewer);
  // 0x100 of a one-button set picks nothing.
  m_pDefaultButton = nullptr;
  const UINT which = m_style & 0xF00;
  if (!buttons.empty()) {
    if (which == 0x000) m_pDefaultButton = buttons.front();
    else if (which == 0x100 && buttons.size() >= 2) m_pDefaultButton = buttons[1];
    else if (which == 0x200) m_pDefaultButton = buttons.back();
  }

  SetWindowPos(nullptr, 0, 0, 596, message.Height() + 178, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);

  int right = client.right - 18;
  int buttonTop = client.bottom - 18;
  for (auto it = buttons.rbegin(); it != buttons.rend(); ++it) {
    CRect r = clientRect(*this, **it);
    const int top = client.Height() - r.Height() - 18;
    (*it)->SetWindowPos(nullptr, right - r.Width(), top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    right -= r.Width() + 8;
    buttonTop = std::min(buttonTop, top);
  }
  m_line.SetWindowPos(nullptr, 9, buttonTop - 10, client.Width() - 18, 2, SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

void YQEMessageBoxImpl::OnShowWindow(BOOL show, UINT status) {
  CKxUIDialogEx::OnShowWindow(show, status);
  if (m_pDefaultButton) GotoDlgCtrl(m_pDefaultButton);
}

void YQEMessageBoxImpl::OnOKBtn() {
  const UINT set = buttonSetOfStyle();
  EndDialog(set == 3 || set == 4 ? IDYES : IDOK);
}

void YQEMessageBoxImpl::OnClickedNo() {
  const UINT set = buttonSetOfStyle();
  EndDialog(set == 5 || set == 7 ? IDRETRY : IDNO);
}
