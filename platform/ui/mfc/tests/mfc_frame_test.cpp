// A multiple-document application on real windows (offscreen): a frame with a dialog bar at the
// top, one maximised child frame with a form view over a template and its document; command
// routing and command update, frame titles, accelerators, focus kept over a minimise, the frame's
// pixels.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ui/mfc.h"

namespace {

std::vector<std::string> routed;
int documentsAlive = 0;

constexpr UINT kUpdate = 32775, kCopy = 32776, kHelp = 32777, kFrameCommand = 32780, kDocCommand = 32781;
constexpr COLORREF kViewColour = RGB(75, 75, 75), kEdgeColour = RGB(68, 68, 68), kBarColour = RGB(38, 87, 128);

class TestDoc : public CDocument {
  DECLARE_DYNCREATE(TestDoc)
 public:
  TestDoc() { ++documentsAlive; }
  ~TestDoc() override { --documentsAlive; }
  afx_msg void OnDocCommand() { routed.push_back("document"); }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(TestDoc, CDocument)
BEGIN_MESSAGE_MAP(TestDoc, CDocument)
  ON_COMMAND(kDocCommand, OnDocCommand)
END_MESSAGE_MAP()

class TestView : public CFormView {
  DECLARE_DYNCREATE(TestView)
 public:
  TestView() : CFormView(751) {}
  int initialUpdates = 0;
  void OnInitialUpdate() override {
    ++initialUpdates;
    CFormView::OnInitialUpdate();
  }
  afx_msg void OnUpdateCommand() { routed.push_back("view"); }
  // What the frame sends before it is minimised: keep the control that has the focus.
  afx_msg LRESULT OnSaveFocus(WPARAM, LPARAM) {
    SaveFocusControl();
    return 0;
  }
  afx_msg BOOL OnEraseBkgnd(CDC* dc) {
    CRect r;
    GetClientRect(r);
    dc->FillSolidRect(r, kViewColour);
    return TRUE;
  }
  // The sunken edge painted flat in the view's colour, without the default frame.
  afx_msg void OnNcPaint() {
    CWindowDC dc(this);
    CRect r;
    GetWindowRect(r);
    r.OffsetRect(-r.left, -r.top);
    CBrush brush(kEdgeColour);
    for (int i = 0; i < GetSystemMetrics(SM_CXEDGE); ++i, r.DeflateRect(1, 1)) dc.FrameRect(r, &brush);
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(TestView, CFormView)
BEGIN_MESSAGE_MAP(TestView, CFormView)
  ON_COMMAND(kUpdate, OnUpdateCommand)
  ON_MESSAGE(WM_APP + 1, OnSaveFocus)
  ON_WM_ERASEBKGND()
  ON_WM_NCPAINT()
END_MESSAGE_MAP()

class TestChild : public CMDIChildWnd {
  DECLARE_DYNCREATE(TestChild)
 public:
  BOOL PreCreateWindow(CREATESTRUCTW& cs) override {
    cs.style = WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_MAXIMIZEBOX | FWS_ADDTOTITLE;
    return CMDIChildWnd::PreCreateWindow(cs);
  }
  void ActivateFrame(int) override { CMDIChildWnd::ActivateFrame(SW_SHOWMAXIMIZED); }
  afx_msg BOOL OnNcActivate(BOOL active) {
    routed.push_back(active ? "child active" : "child inactive");
    return CMDIChildWnd::OnNcActivate(active);
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(TestChild, CMDIChildWnd)
BEGIN_MESSAGE_MAP(TestChild, CMDIChildWnd)
  ON_WM_NCACTIVATE()
END_MESSAGE_MAP()

// A bar that chooses its own height while it is created and paints itself.
class PaintedBar : public CDialogBar {
 public:
  afx_msg int OnCreate(LPCREATESTRUCTW cs) {
    if (CDialogBar::OnCreate(cs) == -1) return -1;
    m_sizeDefault.cy = 25;
    return 0;
  }
  void DoPaint(CDC* dc) override {
    CRect r;
    GetClientRect(r);
    dc->FillSolidRect(r, kBarColour);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(PaintedBar, CDialogBar)
  ON_WM_CREATE()
END_MESSAGE_MAP()

// The MDI client subclassed by an object that sees its messages.
class ClientWnd : public CWnd {
 public:
  int asked = 0;
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_MDIGETACTIVE) ++asked;
    return CWnd::WindowProc(message, wParam, lParam);
  }
};

class TestFrame : public CMDIFrameWnd {
  DECLARE_DYNCREATE(TestFrame)
 public:
  PaintedBar bar;
  CDialogBar status;
  CToolBar toolbar;  // held, never created
  ClientWnd client;
  afx_msg int OnCreate(LPCREATESTRUCTW cs) {
    if (CMDIFrameWnd::OnCreate(cs) == -1 || !client.SubclassWindow(m_hWndMDIClient)) return -1;
    if (!status.Create(this, 752, CBRS_BOTTOM, AFX_IDW_STATUS_BAR)) return -1;
    return bar.Create(this, 752, CBRS_TOP, AFX_IDW_DIALOGBAR) ? 0 : -1;
  }
  afx_msg void OnFrameCommand() { routed.push_back("frame"); }
  afx_msg void OnApply() { routed.push_back("apply"); }
  afx_msg BOOL OnDeviceChange(UINT event, DWORD_PTR) {
    routed.push_back("device " + std::to_string(event));
    return TRUE;
  }
  afx_msg void OnSysCommand(UINT id, LPARAM lParam) {
    routed.push_back("syscommand " + std::to_string(id & 0xFFF0));
    CMDIFrameWnd::OnSysCommand(id, lParam);
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(TestFrame, CMDIFrameWnd)
BEGIN_MESSAGE_MAP(TestFrame, CMDIFrameWnd)
  ON_WM_CREATE()
  ON_COMMAND(kFrameCommand, OnFrameCommand)
  ON_COMMAND(770, OnApply)
  ON_WM_DEVICECHANGE()
  ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

class TestMdiApp : public CWinApp {
 public:
  TestMdiApp() : CWinApp(u"Test Application") {}
  TestFrame* frame = nullptr;
  afx_msg void OnHelp() { routed.push_back("application"); }
  BOOL InitInstance() override {
    AddDocTemplate(new CMultiDocTemplate(750, RUNTIME_CLASS(TestDoc), RUNTIME_CLASS(TestChild), RUNTIME_CLASS(TestView)));
    frame = new TestFrame;
    if (!frame->LoadFrame(750)) return FALSE;
    m_pMainWnd = frame;
    CCommandLineInfo info;
    if (!ProcessShellCommand(info)) return FALSE;
    frame->SetWindowPos(nullptr, 0, 0, 640, 480, SWP_NOZORDER | SWP_NOMOVE);
    frame->ShowWindow(SW_SHOW);
    frame->UpdateWindow();
    return TRUE;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestMdiApp, CWinApp)
  ON_COMMAND(kHelp, OnHelp)
  ON_COMMAND(ID_FILE_NEW, OnFileNew)
END_MESSAGE_MAP()

class MfcFrameTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  TestMdiApp app;
  void SetUp() override {
    ASSERT_TRUE(app.InitInstance());
    Pump();
    routed.clear();
  }
  void TearDown() override {
    if (app.m_pMainWnd && app.m_pMainWnd->m_hWnd) app.m_pMainWnd->DestroyWindow();
    Pump();
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {}  // the main window's quit
    AfxDeleteTempMaps();
    EXPECT_EQ(documentsAlive, 0);
  }
  // The application's own pump: each message through its PreTranslateMessage (accelerators).
  void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE) && msg.message != WM_QUIT) app.PumpMessage();
  }
  TestChild* Child(BOOL* maximized = nullptr) { return static_cast<TestChild*>(app.frame->MDIGetActive(maximized)); }
  TestView* View() { return static_cast<TestView*>(Child()->GetActiveView()); }
  std::u16string Text(HWND hwnd) {
    WCHAR text[200] = {};
    GetWindowTextW(hwnd, text, 200);
    return text;
  }
  void Keys(std::initializer_list<WORD> down) {
    std::vector<INPUT> in;
    for (WORD k : down) in.push_back(INPUT{INPUT_KEYBOARD, {.ki = {k, 0, 0, 0, 0}}});
    for (auto it = std::rbegin(down); it != std::rend(down); ++it)
      in.push_back(INPUT{INPUT_KEYBOARD, {.ki = {*it, 0, KEYEVENTF_KEYUP, 0, 0}}});
    SendInput(UINT(in.size()), in.data(), sizeof(INPUT));
    Pump();
  }
};

TEST_F(MfcFrameTest, FileNewMakesAMaximisedChildWithItsDocumentAndFormView) {
  BOOL maximized = FALSE;
  TestChild* child = Child(&maximized);
  ASSERT_NE(child, nullptr);
  EXPECT_TRUE(maximized);
  TestView* view = View();
  ASSERT_NE(view, nullptr);
  EXPECT_TRUE(view->IsKindOf(RUNTIME_CLASS(CFormView)));
  EXPECT_EQ(view->initialUpdates, 1);
  auto* doc = DYNAMIC_DOWNCAST(TestDoc, view->GetDocument());
  ASSERT_NE(doc, nullptr);
  EXPECT_EQ(doc->GetTitle(), u"Report1");  // the template's document name and a number
  EXPECT_EQ(app.frame->GetActiveDocument(), doc);
  // The form's controls come from the template, as a dialog's.
  EXPECT_NE(view->GetDlgItem(760), nullptr);
  EXPECT_NE(view->GetDlgItem(762), nullptr);
  EXPECT_TRUE(view->GetStyle() & WS_CHILD);
  // The titles: the child shows its document, the frame adds it to its own.
  EXPECT_EQ(Text(child->m_hWnd), u"Report1");
  EXPECT_EQ(Text(app.frame->m_hWnd), u"Test Application - Report1");
  doc->SetTitle(u"Drives");
  EXPECT_EQ(Text(child->m_hWnd), u"Drives");
  EXPECT_EQ(Text(app.frame->m_hWnd), u"Test Application - Drives");
  // The bar takes the top of the frame at its template's height; the client the rest; the view
  // fills the maximised child.
  CRect frameClient, bar, client, childClient, viewRect;
  app.frame->GetClientRect(frameClient);
  app.frame->bar.GetWindowRect(bar);
  app.frame->ScreenToClient(bar);
  ::GetWindowRect(app.frame->m_hWndMDIClient, &client);
  app.frame->ScreenToClient(client);
  CRect status;
  app.frame->status.GetWindowRect(status);
  app.frame->ScreenToClient(status);
  EXPECT_EQ(bar.top, 0);
  EXPECT_EQ(bar.Width(), frameClient.Width());
  EXPECT_EQ(bar.Height(), 25);  // the bar's own choice
  EXPECT_EQ(client.top, bar.bottom);
  EXPECT_EQ(status.bottom, frameClient.bottom);
  EXPECT_GT(status.Height(), 20);  // the template's height
  EXPECT_EQ(client.bottom, status.top);
  // The subclassed client still answers the frame.
  EXPECT_GT(app.frame->client.asked, 0);
  child->GetClientRect(childClient);
  view->GetWindowRect(viewRect);
  EXPECT_EQ(viewRect.Size(), childClient.Size());
  EXPECT_EQ(app.frame->toolbar.m_hWnd, nullptr);
}

TEST_F(MfcFrameTest, CommandsReachTheMapThatHasThem) {
  // A menu command goes view, document, child frame, main frame, application.
  for (UINT id : {kUpdate, kDocCommand, kFrameCommand, kHelp, kCopy})
    app.frame->SendMessage(WM_COMMAND, id, 0);
  EXPECT_EQ(routed, (std::vector<std::string>{"view", "document", "frame", "application"}));
  // A button of the dialog bar is the frame's command.
  routed.clear();
  ::SendMessageW(app.frame->bar.GetDlgItem(770)->m_hWnd, BM_CLICK, 0, 0);
  EXPECT_EQ(routed, std::vector<std::string>{"apply"});
  // The application's File New makes a second child with the next number; the first child's caption
  // goes inactive.
  routed.clear();
  app.frame->SendMessage(WM_COMMAND, ID_FILE_NEW, 0);
  EXPECT_EQ(View()->GetDocument()->GetTitle(), u"Report2");
  EXPECT_EQ(documentsAlive, 2);
  EXPECT_EQ(routed, (std::vector<std::string>{"child inactive", "child active"}));
  // Closing the new child activates the first again; its document goes with its last view.
  routed.clear();
  Child()->SendMessage(WM_CLOSE);
  EXPECT_EQ(documentsAlive, 1);
  ASSERT_NE(Child(), nullptr);
  EXPECT_EQ(View()->GetDocument()->GetTitle(), u"Report1");
  EXPECT_EQ(Text(app.frame->m_hWnd), u"Test Application - Report1");
}

TEST_F(MfcFrameTest, CommandUpdateDisablesCommandsWithoutHandler) {
  CMenu* view = app.frame->GetMenu()->GetSubMenu(1);
  ASSERT_NE(view, nullptr);
  app.frame->SendMessage(WM_INITMENUPOPUP, WPARAM(view->m_hMenu), MAKELPARAM(1, FALSE));
  auto grayed = [&](UINT id) { return (view->GetMenuState(id, MF_BYCOMMAND) & MF_GRAYED) != 0; };
  EXPECT_FALSE(grayed(kUpdate));
  EXPECT_FALSE(grayed(kDocCommand));
  EXPECT_FALSE(grayed(kFrameCommand));
  EXPECT_FALSE(grayed(kHelp));
  EXPECT_TRUE(grayed(kCopy));
}

TEST_F(MfcFrameTest, AcceleratorsOfTheFrameReachTheirHandlers) {
  CWnd* edit = View()->GetDlgItem(760);
  edit->SetFocus();
  Keys({VK_CONTROL, 'R'});
  Keys({VK_CONTROL, 'H'});
  Keys({VK_CONTROL, 'A'});
  Keys({VK_CONTROL, 'C'});  // no handler: nothing
  Keys({'R'});             // not an accelerator: the edit's character
  EXPECT_EQ(routed, (std::vector<std::string>{"view", "application", "application"}));
  EXPECT_EQ(Text(edit->m_hWnd), u"r");
}

TEST_F(MfcFrameTest, FocusComesBackToTheSavedControlAfterAMinimise) {
  CWnd* second = View()->GetDlgItem(761);
  second->SetFocus();
  View()->SendMessage(WM_APP + 1);
  app.frame->SendMessage(WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(::IsIconic(app.frame->m_hWnd));
  ::SetFocus(nullptr);
  app.frame->SendMessage(WM_SYSCOMMAND, SC_RESTORE, 0);
  app.frame->SetFocus();
  Pump();
  EXPECT_EQ(::GetFocus(), second->m_hWnd);
  EXPECT_EQ(routed, (std::vector<std::string>{"syscommand " + std::to_string(SC_MINIMIZE),
                                              "syscommand " + std::to_string(SC_RESTORE)}));
}

TEST_F(MfcFrameTest, DeviceChangeReachesTheFrameAndExitClosesEverything) {
  EXPECT_EQ(app.frame->SendMessage(WM_DEVICECHANGE, 0x8000, 0), TRUE);
  EXPECT_EQ(routed, std::vector<std::string>{"device 32768"});
  HWND frame = app.frame->m_hWnd;
  app.frame->SendMessage(WM_COMMAND, ID_APP_EXIT, 0);
  EXPECT_FALSE(::IsWindow(frame));
  EXPECT_EQ(documentsAlive, 0);
  EXPECT_EQ(app.m_pMainWnd, nullptr);
}

TEST_F(MfcFrameTest, FramePaintsItsDialogBarAndView) {
  CRect bar, status, view;
  app.frame->bar.GetWindowRect(bar);
  app.frame->ScreenToClient(bar);
  app.frame->status.GetWindowRect(status);
  app.frame->ScreenToClient(status);
  View()->GetWindowRect(view);
  app.frame->ScreenToClient(view);
  CRect client;
  app.frame->GetClientRect(client);
  CClientDC screen(nullptr);
  CDC mem;
  mem.CreateCompatibleDC(&screen);
  CBitmap bitmap;
  bitmap.CreateCompatibleBitmap(&screen, client.Width(), client.Height());
  mem.SelectObject(&bitmap);
  ASSERT_TRUE(PrintWindow(app.frame->m_hWnd, mem.m_hDC, PW_CLIENTONLY));
  // The top bar paints itself; the bottom one is the dialog's face under its border line.
  EXPECT_EQ(mem.GetPixel(bar.right - 10, bar.top + 4), kBarColour);
  EXPECT_EQ(mem.GetPixel(status.right - 10, status.top), GetSysColor(COLOR_BTNSHADOW));
  EXPECT_EQ(mem.GetPixel(status.right - 10, status.top + 1), GetSysColor(COLOR_BTNHIGHLIGHT));
  EXPECT_EQ(mem.GetPixel(status.right - 10, status.bottom - 2), GetSysColor(COLOR_BTNFACE));
  // The view erases itself in its own colour, away from its controls, and paints its edge.
  EXPECT_EQ(mem.GetPixel(view.right - 10, view.bottom - 10), kViewColour);
  EXPECT_EQ(mem.GetPixel(view.right - 1, view.bottom - 10), kEdgeColour);
}

}  // namespace
