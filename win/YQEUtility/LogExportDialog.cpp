#include "LogExportDialog.h"

#include "Util.h"

BEGIN_MESSAGE_MAP(LogExportDialog, CKxUIDialogEx)
  ON_BN_CLICKED(kYes, OnYes)
  ON_BN_CLICKED(kNo, OnNo)
END_MESSAGE_MAP()

void LogExportDialog::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kMessage, m_message);
  DDX_Control(dx, kNote, m_note);
  DDX_Control(dx, kYes, m_yes);
  DDX_Control(dx, kNo, m_no);
  DDX_Control(dx, kSeparator, m_separator);
}

BOOL LogExportDialog::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  CString text;
  text.LoadString(233);
  CWnd::SetWindowText(text);  // the window's own title, and the skin's caption
  SetWindowTextW(text);
  text.LoadString(388);
  m_message.SetWindowText(text);
  text.LoadString(389);
  if (CWnd* box = GetDlgItem(kDriveLog)) box->SetWindowText(text);
  Util::replaceCheckBox(this, kDriveLog, m_driveLog);
  text.LoadString(390);
  m_note.SetWindowText(text);
  text.LoadString(139);
  m_yes.SetWindowText(text);
  text.LoadString(140);
  m_no.SetWindowText(text);

  SetWindowPos(nullptr, 0, 0, 606, 268, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);
  const int width = client.Width() - 86;
  m_message.MoveWindow(25, 51, width, 25);
  m_driveLog.MoveWindow(25, 76, width, 25);
  m_note.MoveWindow(55, 121, width, 50);
  m_separator.Initialize();
  m_separator.MoveWindow(9, 176, client.Width() - 18, 2);
  m_yes.MoveWindow(client.Width() - 177, 185, 75, 25);
  m_no.MoveWindow(client.Width() - 94, 185, 75, 25);

  if (m_bDriveLogAvailable) {
    m_driveLog.SetCheck(TRUE);
  } else {
    m_driveLog.EnableWindow(FALSE);
    m_note.SetTextColor(kGreyNote);
  }
  m_no.SetFocus();
  return FALSE;  // the focus is set
}

void LogExportDialog::OnYes() {
  m_includeDriveLog = m_driveLog.GetCheck() != FALSE;
  EndDialog(IDOK);
}
