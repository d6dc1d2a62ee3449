#include "MainFrm.h"

#include "DriveManager.h"
#include "UtilityLog.h"
#include "YQEUtilityView.h"

namespace {
constexpr const WCHAR* kLogSource = u"MainFrm.cpp";
constexpr UINT kAboutCommand = 32785;
}  // namespace

IMPLEMENT_DYNCREATE(CMainFrame, CMDIFrameWnd)
BEGIN_MESSAGE_MAP(CMainFrame, CMDIFrameWnd)
  ON_WM_CREATE()
  ON_WM_SYSCOMMAND()
  ON_WM_SIZE()
  ON_WM_WINDOWPOSCHANGING()
  ON_WM_ENDSESSION()
  ON_WM_DEVICECHANGE()
END_MESSAGE_MAP()

IMPLEMENT_DYNCREATE(CChildFrame, CMDIChildWnd)
IMPLEMENT_DYNCREATE(CYQEUtilityDoc, CDocument)

BOOL CMainFrame::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.style = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | FWS_ADDTOTITLE;
  return CMDIFrameWnd::PreCreateWindow(cs);
}

int CMainFrame::OnCreate(LPCREATESTRUCTW cs) { return CMDIFrameWnd::OnCreate(cs) == -1 ? -1 : 0; }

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
  CMDIFrameWnd::OnSysCommand(id, lParam);
}

void CMainFrame::OnSize(UINT type, int cx, int cy) {
  if (type == SIZE_MAXIMIZED) {
    UTILITY_INFO(u"CMainFrame::OnSize", u"MAXIMIZE restore");
    SendMessage(WM_SYSCOMMAND, SC_RESTORE);
    return;
  }
  CMDIFrameWnd::OnSize(type, cx, cy);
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
  CMDIFrameWnd::OnWindowPosChanging(pos);
}

void CMainFrame::OnEndSession(BOOL ending) {
  CMDIFrameWnd::OnEndSession(ending);
  DestroyWindow();
}

BOOL CMainFrame::OnDeviceChange(UINT event, DWORD_PTR data) {
  return DriveManager::getInstance()->onDeviceChange(event, data);
}

BOOL CChildFrame::PreCreateWindow(CREATESTRUCTW& cs) {
  cs.style = WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_MAXIMIZEBOX | FWS_ADDTOTITLE;
  return CMDIChildWnd::PreCreateWindow(cs);
}
