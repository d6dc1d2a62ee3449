#include "YQELogDetailDlg.h"

BEGIN_MESSAGE_MAP(YQELogDetailDlg, CKxUIDialogEx)
  ON_BN_CLICKED(kClose, OnClose)
END_MESSAGE_MAP()

YQELogDetailDlg::YQELogDetailDlg(int32_t kind, const std::u16string* dateTime, const std::u16string* message,
                                 CWnd* parent)
    : CKxUIDialogEx(IDD, parent), m_kind(kind), m_dateTime(dateTime), m_message(message) {}

void YQELogDetailDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kKind, m_kindText);
  DDX_Control(dx, kDateTime, m_dateText);
  DDX_Control(dx, kMessage, m_messageField);
  DDX_Control(dx, kSeparator, m_separator);
  DDX_Control(dx, kClose, m_closeButton);
  DDX_Control(dx, kIcon, m_icon);
}

BOOL YQELogDetailDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  m_messageField.setConectHwnd();
  CString text;
  text.LoadString(113);
  CWnd::SetWindowText(text);  // the window's own title, and the skin's caption
  SetWindowTextW(text);

  if (m_kind >= 0 && m_kind <= 2) {
    if (HICON icon = ::LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(906 + m_kind))) m_icon.SendMessage(STM_SETICON, WPARAM(icon));
    text.LoadString(250 + m_kind);
    m_kindText.SetWindowText(text);
  }

  SetWindowPos(nullptr, 0, 0, 516, 438, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);
  m_icon.MoveWindow(21, 45, 16, 16);
  m_kindText.MoveWindow(46, 47, 73, 25);
  m_dateText.MoveWindow(23, 68, 300, 25);
  m_messageField.MoveWindow(19, 86, 461, 251);
  m_separator.Initialize();
  m_separator.MoveWindow(9, 347, client.Width() - 18, 2);
  m_closeButton.MoveWindow(382, 357, 100, 25);

  text.LoadString(154);
  m_dateText.SetWindowText(text + CString(m_dateTime ? *m_dateTime : std::u16string()));
  m_messageField.SetBkColor(RGB(0x3B, 0x3B, 0x3B));
  m_messageField.SetWindowText(m_message ? m_message->c_str() : u"");
  text.LoadString(270);
  m_closeButton.SetWindowText(text);
  return TRUE;
}
