// The Help and Tools commands of the application object that open the About box, the system check and
// the file cache folder dialog.
#include "AboutDlg.h"
#include "DriveManager.h"
#include "MainFrm.h"
#include "SystemCheck.h"
#include "YQECacheDlg.h"
#include "YQEUtility.h"

void CYQEUtilityApp::OnAppAbout() {
  CAboutDlg dialog(0);
  dialog.DoModal();
}

void CYQEUtilityApp::OnHelpAbout() {
  CAboutDlg dialog(1);
  dialog.DoModal();
}

void CYQEUtilityApp::OnSystemCheck() {
  auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
  if (!frame || !frame->utilityView) return;
  SystemCheck dialog(DriveManager::getInstance(), frame);
  dialog.DoModal();
}

void CYQEUtilityApp::OnChangeCacheDestination() {
  auto* frame = dynamic_cast<CMainFrame*>(m_pMainWnd);
  if (!frame || !frame->utilityView) return;
  YQECacheDlg dialog(frame);
  dialog.DoModal();
}
