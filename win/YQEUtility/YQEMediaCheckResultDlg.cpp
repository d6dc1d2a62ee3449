#include "YQEMediaCheckResultDlg.h"

#include "UtilityMessage.h"

namespace {
constexpr UINT kWarningIcon = 905;
constexpr UINT kTitle = 195, kHeadingText = 377, kDuplicateText = 144, kCloseText = 270;
// The stopped check's message for a part found normal.
constexpr UINT kStoppedNormal = 960;

struct Verdict {
  UINT word;
  UINT message;
};
// Judgement word and message of levels 0, 1 and 2.
constexpr Verdict kVerdicts[] = {{378, 379}, {380, 381}, {382, 383}};
}  // namespace

YQEMediaCheckResultDlg::YQEMediaCheckResultDlg(CWnd* parent) : CKxUIDialogEx(IDD, parent) {}

void YQEMediaCheckResultDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kWarning, m_warning);
  DDX_Control(dx, kMessage, m_message);
  DDX_Control(dx, kHeading, m_heading);
  DDX_Control(dx, kJudgement, m_judgement);
  DDX_Control(dx, kLine, m_line);
  DDX_Control(dx, IDOK, m_duplicate);
  DDX_Control(dx, IDCANCEL, m_close);
}

BOOL YQEMediaCheckResultDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  SetWindowPos(nullptr, 0, 0, 506, 268, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  m_heading.MoveWindow(25, 48, 125, 20);
  m_warning.MoveWindow(155, 48, 16, 16);
  // The template's picture is drawn at its own size: the mark is loaded at the control's.
  if (HANDLE icon = ::LoadImageW(AfxGetResourceHandle(), MAKEINTRESOURCEW(kWarningIcon), IMAGE_ICON, 16, 16, 0))
    m_warning.SendMessage(STM_SETICON, WPARAM(icon));
  m_judgement.MoveWindow(175, 48, 150, 20);
  m_message.MoveWindow(25, 88, w - 50, 60);
  m_line.MoveWindow(9, 178, w - 18, 2);
  m_duplicate.MoveWindow(w - 226, 187, 100, 25);
  m_close.MoveWindow(w - 118, 187, 100, 25);
  SetWindowTextW(UtilityMessage::text(kTitle));
  m_heading.SetWindowText(UtilityMessage::text(kHeadingText));
  m_message.SetBkColor(kMessageBackground);
  m_duplicate.SetWindowText(UtilityMessage::text(kDuplicateText));
  m_close.SetWindowText(UtilityMessage::text(kCloseText));

  const bool known = m_level < std::size(kVerdicts);
  const bool warn = known && m_level != 0;
  CString word, message;
  if (known) {
    word = UtilityMessage::text(kVerdicts[m_level].word);
    message = UtilityMessage::text(m_stopped && m_level == 0 ? kStoppedNormal : kVerdicts[m_level].message);
  }
  m_judgement.SetWindowText(word);
  m_message.SetWindowText(message);
  m_warning.ShowWindow(warn ? SW_SHOW : SW_HIDE);
  m_duplicate.ShowWindow(warn ? SW_SHOW : SW_HIDE);
  m_close.SetFocus();
  return FALSE;
}
