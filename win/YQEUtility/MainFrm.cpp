#include "MainFrm.h"

#include "DriveManager.h"
#include "UtilityLog.h"
#include "YQEUtilityView.h"

namespace {
constexpr const WCHAR* kLogSource = u"MainFrm.cpp";
constexpr UINT kAboutCommand = 32785;
}  // namespace

IMPLEMENT_DYNCREATE(CMainFrame, CKxUIMDIFrame)
BEGIN_MESSAGE_MAP(CMainFrame, CKxUIMDIFrame)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_SYSCOMMAND()
  ON_WM_SIZE()
  ON_WM_WINDOWPOSCHANGING()
  ON_WM_ENDSESSION()
  ON_WM_DEVICECHANGE()
END_MESSAGE_MAP()

IMPLEMENT_DYNCREATE(CChildFrame, CKxUIMDIChild)
BEGIN_MESSAGE_MAP(CChildFrame, CKxUIMDIChild)
  ON_WM_SIZE()
END_MESSAGE_MAP()
IMPLEMENT_DYNCREATE(CYQEUtilityDoc, CDocument)

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | FWS_ADDTOTITLE;
  return CKxUIMDIFrame::PreCreateWindow(cs);
}

int CMainFrame::OnCreate(LPCREATESTRUCTW cs) {
  if (CKxUIMDIFrame::OnCreate(cs) == -1) return -1;
  jov::user::StartVolumeFeed();  // volumes that come and go reach the frame as device changes
  return 0;
}

void CMainFrame::OnDestroy() {
  jov::user::StopVolumeFeed();
  CKxUIMDIFrame::OnDestroy();
}

void CMainFrame::OnSysCommand(UINT id, LPARAM lParam) {
  switch (id & 0xFFF0) {
    case 0x0010:
      // The About box in its first mode.
      SendMessage(WM_COMMAND, kAboutCommand);
      return;
    case SC_MINIMIZE:
      if (utilityView) {
        if (CMDIChildWnd* child = MDIGetActive(); child && !child->GetActiveView()) child->SetActiveView(utilityView);
        utilityView->SendMessage(WM_APP + 1);
      }
      break;
    case SC_MAXIMIZE:
      UTILITY_INFO(u"CMainFrame::OnSysCommand", u"MAXIMIZE ignored");
      return;
  }
  CKxUIMDIFrame::OnSysCommand(id, lParam);
}

void CMainFrame::OnSize(UINT type, int cx, int cy) {
  if (type == SIZE_MAXIMIZED) {
    UTILITY_INFO(u"CMainFrame::OnSize", u"MAXIMIZE restore");
    SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    return;
  }
  CKxUIMDIFrame::OnSize(type, cx, cy);
}

void CMainFrame::OnWindowPosChanging(WINDOWPOS* pos) {
  if (!(pos->flags & SWP_NOSIZE) && (pos->cx != kWidth || pos->cy != kHeight)) {
    CRect now;
    GetWindowRect(&now);
    UTILITY_INFO(u"CMainFrame::OnWindowPosChanging", u"(Request for Resize) w=%d h=%d  cx:%d cy:%d flag:0x%X\n",
                 now.Width(), now.Height(), pos->cx, pos->cy, pos->flags);
    pos->cx = kWidth;
    pos->cy = kHeight;
    UTILITY_INFO(u"CMainFrame::OnWindowPosChanging", u"(Disable Resize) --> cx:%d cy:%d flag:0x%X\n", pos->cx, pos->cy,
                 pos->flags);
  }
  CKxUIMDIFrame::OnWindowPosChanging(pos);
}

void CMainFrame::OnEndSession(BOOL ending) {
  CKxUIMDIFrame::OnEndSession(ending);
  DestroyWindow();
}

BOOL CMainFrame::OnDeviceChange(UINT event, DWORD_PTR data) {
  return DriveManager::getInstance()->onDeviceChange(event, data);
}

// The framework's child preparation, not the skinned child's.
BOOL CChildFrame::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.style = WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_MAXIMIZEBOX | FWS_ADDTOTITLE;
  return CMDIChildWnd::PreCreateWindow(cs);
}

void CChildFrame::OnSize(UINT type, int cx, int cy) {
  CKxUIMDIChild::OnSize(type, cx, cy);
  RecalcLayout();
}
