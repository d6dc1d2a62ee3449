#include "WriteSetting.h"

#include "UtilityMessage.h"

namespace {
constexpr int kWidth = 606, kHeight = 216;
constexpr COLORREF kNoteColor = 0x818181;
}  // namespace

BEGIN_MESSAGE_MAP(WriteSetting, CKxUIDialogEx)
  ON_BN_CLICKED(kApply, OnClickedApply)
  ON_BN_CLICKED(kCancel, OnClickedCancel)
END_MESSAGE_MAP()

void WriteSetting::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kMessage, m_message);
  DDX_Control(dx, kNote, m_note);
  DDX_Control(dx, kApply, m_apply);
  DDX_Control(dx, kCancel, m_cancel);
  DDX_Control(dx, kLine, m_line);
}

BOOL WriteSetting::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  using UtilityMessage::text;
  SetWindowTextW(text(287));
  m_message.SetWindowText(text(288));
  m_note.SetWindowText(text(392));
  m_note.SetTextColor(kNoteColor);
  m_apply.SetWindowText(text(109));
  m_cancel.SetWindowText(text(155));
  if (CWnd* check = GetDlgItem(kCheck)) check->ShowWindow(SW_HIDE);

  CRect window;
  GetWindowRect(&window);
  MoveWindow(window.left, window.top, kWidth, kHeight, FALSE);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  m_message.MoveWindow(25, 51, w - 86, 48);
  m_note.MoveWindow(25, 99, w - 86, 24);
  m_line.Initialize();
  m_line.MoveWindow(9, 125, w - 18, 2);
  m_apply.MoveWindow(w - 207, 134, 90, 25);
  m_cancel.MoveWindow(w - 109, 134, 90, 25);
  m_cancel.SetFocus();
  return FALSE;
}
