#include "AboutDlg.h"

#include "YQEUtility.h"

CAboutDlg::CAboutDlg(int mode, CWnd* parent) : CKxUIDialogEx(IDD, parent), m_mode(mode) {}

void CAboutDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kIcon, m_icon);
  DDX_Control(dx, kProductName, m_productName);
  DDX_Control(dx, kLegalNotice, m_legalNotice);
  DDX_Control(dx, kVersion, m_version);
  DDX_Control(dx, IDOK, m_ok);
  DDX_Control(dx, kSeparator, m_separator);
}

BOOL CAboutDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  if (CYQEUtilityApp* app = theUtility(); app && !app->productVersion.IsEmpty()) {
    m_version.SetWindowText(u"Version " + app->productVersion);
  }
  if (HICON icon = LoadIconW(AfxGetResourceHandle(), MAKEINTRESOURCEW(901))) {
    m_icon.ModifyStyle(0, SS_ICON);
    m_icon.SendMessage(STM_SETICON, WPARAM(icon));
  }
  // Everything follows the width of the legal notice in the product name's font.
  CString notice;
  m_legalNotice.GetWindowText(notice);
  int width = 0;
  {
    CClientDC dc(&m_legalNotice);
    CFont* old = dc.SelectObject(m_productName.GetFont());
    width = dc.GetTextExtent(notice).cx;
    dc.SelectObject(old);
  }
  CRect window;
  GetWindowRect(&window);
  SetWindowPos(nullptr, 0, 0, width + 22 + 106, 219, SWP_NOMOVE | SWP_NOZORDER);
  m_icon.SetWindowPos(nullptr, 25, 52, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  m_productName.SetWindowPos(nullptr, 75, 52, width + 22, 22, SWP_NOZORDER);
  m_version.SetWindowPos(nullptr, 75, 73, width + 22, 22, SWP_NOZORDER);
  m_legalNotice.SetWindowPos(nullptr, 75, 94, width + 22, 22, SWP_NOZORDER);
  m_separator.Initialize();
  CRect client;
  GetClientRect(&client);
  m_separator.SetWindowPos(nullptr, 9, 128, client.Width() - 18, 2, SWP_NOZORDER);
  m_ok.SetWindowPos(nullptr, width, 137, 85, 25, SWP_NOZORDER);
  CString title;
  title.LoadString(m_mode == 0 ? 277 : 280);
  SetWindowTextW(title);
  return TRUE;
}
