// The framework's demonstration: an application whose main window paints through the drawing
// classes and holds a dialog pane, a user-interface thread, and a modal dialog opened from a timer.
// Once the modal dialog is idle it writes the file named by its argument, for a screenshot.
#include <cstdio>

#include "ui/mfc.h"

namespace {

const char* readyFile = nullptr;
constexpr UINT_PTR kModalTimer = 1;

class PingThread : public CWinThread {
  DECLARE_DYNCREATE(PingThread)
 public:
  BOOL InitInstance() override { return TRUE; }
  afx_msg void OnPing(WPARAM, LPARAM lParam) { ::PostMessageW(HWND(lParam), WM_APP, 0, 0); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(PingThread, CWinThread)
BEGIN_MESSAGE_MAP(PingThread, CWinThread)
  ON_THREAD_MESSAGE(WM_APP, OnPing)
END_MESSAGE_MAP()

class DemoDialog : public CDialog {
 public:
  explicit DemoDialog(CWnd* parent) : CDialog(700, parent) {}
  afx_msg LRESULT OnKickIdle(WPARAM, LPARAM count) {
    if (count == 0 && readyFile) {
      if (FILE* f = std::fopen(readyFile, "w")) std::fclose(f);
      readyFile = nullptr;
    }
    return FALSE;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(DemoDialog, CDialog)
  ON_MESSAGE(WM_KICKIDLE, OnKickIdle)
END_MESSAGE_MAP()

class MainWnd : public CWnd {
 public:
  CDialog pane;
  CWinThread* pinger = nullptr;
  CString status = u"waiting for the thread";
  afx_msg int OnCreate(LPCREATESTRUCTW cs) {
    if (CWnd::OnCreate(cs) == -1) return -1;
    pane.Create(701, this);
    pane.SetWindowPos(nullptr, 20, 150, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    pane.ShowWindow(SW_SHOW);
    pinger = AfxBeginThread(RUNTIME_CLASS(PingThread));
    pinger->PostThreadMessage(WM_APP, 0, LPARAM(m_hWnd));
    SetTimer(kModalTimer, 200);
    return 0;
  }
  afx_msg LRESULT OnPinged(WPARAM, LPARAM) {
    status = u"answered by the user-interface thread";
    Invalidate();
    return 0;
  }
  afx_msg void OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(client);
    dc.FillSolidRect(client, RGB(250, 250, 245));
    dc.FillSolidRect(20, 20, 120, 60, RGB(200, 30, 30));
    dc.Draw3dRect(CRect(160, 20, 280, 80), RGB(255, 255, 255), RGB(64, 64, 64));
    CBrush blue(RGB(0, 0, 255));
    dc.FrameRect(CRect(300, 20, 420, 80), &blue);
    dc.SetBkMode(TRANSPARENT);
    CString text;
    text.Format(u"Drawn through CPaintDC; %s", status.GetString());
    dc.TextOut(20, 100, text);
  }
  afx_msg void OnTimer(UINT_PTR id) {
    if (id != kModalTimer) return CWnd::OnTimer(id);
    KillTimer(id);
    DemoDialog dialog(this);
    dialog.DoModal();
  }
  afx_msg void OnDestroy() {
    if (pinger) pinger->PostThreadMessage(WM_QUIT, 0, 0);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(MainWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_PAINT()
  ON_WM_TIMER()
  ON_WM_DESTROY()
  ON_MESSAGE(WM_APP, OnPinged)
END_MESSAGE_MAP()

class DemoApp : public CWinApp {
 public:
  DemoApp() : CWinApp(u"Framework demonstration") {}
  MainWnd main;
  BOOL InitInstance() override {
    m_pMainWnd = &main;
    if (!main.CreateEx(0, nullptr, u"Cartridge Utility framework", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 560, 320,
                       nullptr, nullptr))
      return FALSE;
    main.UpdateWindow();
    return TRUE;
  }
};

DemoApp theApp;

}  // namespace

int main(int argc, char** argv) {
  readyFile = argc > 1 ? argv[1] : nullptr;
  return AfxWinMain(GetModuleHandleW(nullptr), nullptr, nullptr, SW_SHOW);
}
