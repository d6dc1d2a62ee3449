// The framework classes on real windows (offscreen): run-time classes, message maps with reflection,
// the creation hook's order, dialogs and their modal loop, user-interface threads, CString.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "ui/mfc.h"

namespace {

std::vector<std::string> events;

class MfcTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("QT_QPA_PLATFORM", "offscreen", 1); }
  void SetUp() override { events.clear(); }
  void TearDown() override { AfxDeleteTempMaps(); }
  static void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  }
};

// A base window and a derived one: the derived map handles some messages and chains to the base.
class BaseWnd : public CWnd {
 public:
  void PreSubclassWindow() override { events.push_back("PreSubclassWindow"); }
  afx_msg int OnCreate(LPCREATESTRUCTW cs) {
    events.push_back("OnCreate");
    return CWnd::OnCreate(cs);
  }
  afx_msg void OnTimer(UINT_PTR id) { events.push_back("Base::OnTimer " + std::to_string(id)); }
  afx_msg LRESULT OnUser(WPARAM w, LPARAM) { return LRESULT(w * 2); }
  afx_msg void OnAny(UINT id) { events.push_back("range " + std::to_string(id)); }
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_NCCREATE) events.push_back("WM_NCCREATE");
    return CWnd::WindowProc(message, wParam, lParam);
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(BaseWnd, CWnd)
  ON_WM_CREATE()
  ON_WM_TIMER()
  ON_MESSAGE(WM_USER + 5, OnUser)
  ON_COMMAND_RANGE(800, 809, OnAny)
END_MESSAGE_MAP()

class DerivedWnd : public BaseWnd {
  DECLARE_DYNCREATE(DerivedWnd)
 public:
  afx_msg void OnTimer(UINT_PTR id) { events.push_back("Derived::OnTimer " + std::to_string(id)); }
  afx_msg void OnEight() { events.push_back("command 808"); }
  afx_msg void OnUpdateSeven(CCmdUI* ui) { ui->SetCheck(1); }
  afx_msg void OnNotifyClick(NMHDR* nm, LRESULT* result) {
    events.push_back("parent notify " + std::to_string(nm->idFrom));
    *result = 7;
  }
  afx_msg HBRUSH OnCtlColor(CDC* dc, CWnd* wnd, UINT type) {
    events.push_back("parent ctlcolor " + std::to_string(type));
    return CWnd::OnCtlColor(dc, wnd, type);
  }
  DECLARE_MESSAGE_MAP()
};
IMPLEMENT_DYNCREATE(DerivedWnd, CWnd)
BEGIN_MESSAGE_MAP(DerivedWnd, BaseWnd)
  ON_WM_TIMER()
  ON_WM_CTLCOLOR()
  ON_COMMAND(808, OnEight)
  ON_UPDATE_COMMAND_UI(807, OnUpdateSeven)
  ON_NOTIFY(1, 900, OnNotifyClick)
  ON_NOTIFY(1, 901, OnNotifyClick)
END_MESSAGE_MAP()

// A control that handles what its parent is told about it.
class ReflectingCtrl : public CWnd {
 public:
  BOOL passOn = FALSE;
  CBrush brush{RGB(1, 2, 3)};
  afx_msg void OnClicked() { events.push_back("control clicked"); }
  afx_msg BOOL OnChanged() {
    events.push_back("control changed");
    return passOn;
  }
  afx_msg void OnClick(NMHDR*, LRESULT* result) {
    events.push_back("control notify");
    *result = 3;
  }
  afx_msg HBRUSH CtlColor(CDC*, UINT type) {
    events.push_back("control ctlcolor " + std::to_string(type));
    return brush;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(ReflectingCtrl, CWnd)
  ON_CONTROL_REFLECT(BN_CLICKED, OnClicked)
  ON_CONTROL_REFLECT_EX(EN_CHANGE, OnChanged)
  ON_NOTIFY_REFLECT(1, OnClick)
  ON_WM_CTLCOLOR_REFLECT()
END_MESSAGE_MAP()

TEST_F(MfcTest, RunTimeClassesCreateAndCast) {
  CObject* made = RUNTIME_CLASS(DerivedWnd)->CreateObject();
  ASSERT_NE(made, nullptr);
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CWnd)));
  EXPECT_TRUE(made->IsKindOf(RUNTIME_CLASS(CCmdTarget)));
  EXPECT_FALSE(made->IsKindOf(RUNTIME_CLASS(CDialog)));
  EXPECT_STREQ(made->GetRuntimeClass()->m_lpszClassName, "DerivedWnd");
  EXPECT_EQ(DYNAMIC_DOWNCAST(CDialog, made), nullptr);
  EXPECT_NE(DYNAMIC_DOWNCAST(CWnd, made), nullptr);
  EXPECT_EQ(RUNTIME_CLASS(CDialog)->CreateObject(), nullptr);  // not dynamically creatable
  delete made;
}

TEST_F(MfcTest, CreationHookSubclassesBeforeTheFirstMessages) {
  DerivedWnd wnd;
  ASSERT_TRUE(wnd.CreateEx(0, nullptr, u"w", WS_OVERLAPPEDWINDOW, 0, 0, 200, 120, nullptr, nullptr));
  EXPECT_EQ(events, (std::vector<std::string>{"PreSubclassWindow", "WM_NCCREATE", "OnCreate"}));
  EXPECT_EQ(CWnd::FromHandlePermanent(wnd.m_hWnd), &wnd);
  EXPECT_EQ(CWnd::FromHandle(wnd.m_hWnd), &wnd);
  wnd.DestroyWindow();
  EXPECT_EQ(wnd.m_hWnd, nullptr);  // unbound on WM_NCDESTROY
}

TEST_F(MfcTest, MessageMapsChainToTheBaseAndRouteCommands) {
  DerivedWnd wnd;
  ASSERT_TRUE(wnd.CreateEx(0, nullptr, u"w", WS_OVERLAPPEDWINDOW, 0, 0, 200, 120, nullptr, nullptr));
  events.clear();
  struct Case {
    UINT message;
    WPARAM wParam;
    LRESULT result;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {WM_TIMER, 3, 0, {"Derived::OnTimer 3"}},           // the derived entry hides the base's
      {WM_USER + 5, 21, 42, {}},                          // only in the base map
      {WM_COMMAND, 803, 1, {"range 803"}},                // a range of the base
      {WM_COMMAND, 808, 1, {"command 808"}},              // the derived entry comes first
      {WM_COMMAND, 850, 0, {}},                           // nobody: the window's procedure
  };
  for (const Case& c : cases) {
    events.clear();
    EXPECT_EQ(wnd.SendMessage(c.message, c.wParam, 0), c.result) << c.message;
    EXPECT_EQ(events, c.events) << c.message;
  }
  wnd.DestroyWindow();
}

TEST_F(MfcTest, ControlsGetTheirNotificationsReflected) {
  DerivedWnd parent;
  ASSERT_TRUE(parent.CreateEx(0, nullptr, u"p", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr));
  ReflectingCtrl ctrl;
  ASSERT_TRUE(ctrl.Create(nullptr, u"c", WS_VISIBLE, CRect(0, 0, 50, 20), &parent, 900));
  HWND plain = CreateWindowExW(0, AfxRegisterWndClass(0), u"s", WS_CHILD, 0, 30, 50, 20, parent.m_hWnd, HMENU(901), nullptr, nullptr);
  events.clear();
  // A command the control handles is eaten; an _EX handler that says FALSE lets the parent see it.
  parent.SendMessage(WM_COMMAND, MAKEWPARAM(900, BN_CLICKED), LPARAM(ctrl.m_hWnd));
  EXPECT_EQ(events, (std::vector<std::string>{"control clicked"}));
  events.clear();
  ctrl.passOn = FALSE;
  parent.SendMessage(WM_COMMAND, MAKEWPARAM(900, EN_CHANGE), LPARAM(ctrl.m_hWnd));
  EXPECT_EQ(events, (std::vector<std::string>{"control changed"}));
  // Notifications: the control's reflected handler, and a control without one tells the parent.
  events.clear();
  NMHDR nm{ctrl.m_hWnd, 900, 1};
  EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 900, LPARAM(&nm)), 3);
  NMHDR nm2{plain, 901, 1};
  EXPECT_EQ(parent.SendMessage(WM_NOTIFY, 901, LPARAM(&nm2)), 7);
  EXPECT_EQ(events, (std::vector<std::string>{"control notify", "parent notify 901"}));
  // WM_CTLCOLOR: the parent's handler runs and the control answers with its brush.
  events.clear();
  CClientDC dc(&ctrl);
  EXPECT_EQ(HBRUSH(parent.SendMessage(WM_CTLCOLORBTN, WPARAM(dc.m_hDC), LPARAM(ctrl.m_hWnd))), HBRUSH(ctrl.brush));
  EXPECT_EQ(events, (std::vector<std::string>{"parent ctlcolor 3", "control ctlcolor 3"}));
  parent.DestroyWindow();
  EXPECT_EQ(ctrl.m_hWnd, nullptr);
}

TEST_F(MfcTest, PopupMenuItemsAreUpdatedAndThoseWithoutHandlerDisabled) {
  DerivedWnd wnd;
  ASSERT_TRUE(wnd.CreateEx(0, nullptr, u"w", WS_OVERLAPPEDWINDOW, 0, 0, 200, 120, nullptr, nullptr));
  CMenu popup;
  popup.CreatePopupMenu();
  popup.AppendMenu(MF_STRING, 808, u"handled");
  popup.AppendMenu(MF_STRING, 807, u"updated");
  popup.AppendMenu(MF_SEPARATOR);
  popup.AppendMenu(MF_STRING, 850, u"no handler");
  AfxUpdatePopupMenu(&wnd, &popup);
  EXPECT_EQ(popup.GetMenuState(808, MF_BYCOMMAND) & MF_GRAYED, 0u);
  EXPECT_EQ(popup.GetMenuState(807, MF_BYCOMMAND) & MF_CHECKED, MF_CHECKED);
  EXPECT_EQ(popup.GetMenuState(850, MF_BYCOMMAND) & MF_GRAYED, MF_GRAYED);
  wnd.DestroyWindow();
}

// A dialog from the resource template 700.
class TestDialog : public CDialog {
 public:
  explicit TestDialog(CWnd* parent = nullptr) : CDialog(700, parent) {}
  CWnd apply;
  HWND owner = nullptr;
  int idles = 0;
  bool nested = false;
  void PreSubclassWindow() override { events.push_back("PreSubclassWindow"); }
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 710, apply); }
  BOOL OnInitDialog() override {
    events.push_back("OnInitDialog");
    return CDialog::OnInitDialog();
  }
  // The first idle time of the loop starts the work.
  afx_msg LRESULT OnKick(WPARAM, LPARAM count) {
    if (idles++ == 0) PostMessage(WM_APP);
    return FALSE;
  }
  afx_msg LRESULT OnApp(WPARAM, LPARAM) {
    events.push_back(owner && !::IsWindowEnabled(owner) ? "owner disabled" : "owner enabled");
    if (nested) {
      TestDialog inner(this);
      inner.owner = m_hWnd;
      events.push_back("inner " + std::to_string(inner.DoModal()));
    }
    EndDialog(IDOK);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(TestDialog, CDialog)
  ON_MESSAGE(WM_KICKIDLE, OnKick)
  ON_MESSAGE(WM_APP, OnApp)
END_MESSAGE_MAP()

TEST_F(MfcTest, ModalDialogRunsTheFrameworkLoop) {
  DerivedWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, u"o", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr));
  TestDialog dialog(&owner);
  dialog.owner = owner.m_hWnd;
  dialog.nested = true;
  events.clear();
  EXPECT_EQ(dialog.DoModal(), IDOK);
  EXPECT_EQ(events, (std::vector<std::string>{"PreSubclassWindow", "OnInitDialog", "owner disabled",
                                              "PreSubclassWindow", "OnInitDialog", "owner disabled", "inner 1"}));
  EXPECT_GT(dialog.idles, 0);
  EXPECT_TRUE(::IsWindowEnabled(owner.m_hWnd));
  EXPECT_EQ(dialog.m_hWnd, nullptr);
  EXPECT_EQ(dialog.apply.m_hWnd, nullptr);  // the control went with the dialog
  owner.DestroyWindow();
}

TEST_F(MfcTest, ModelessDialogAndAChildPane) {
  DerivedWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, u"o", WS_OVERLAPPEDWINDOW, 0, 0, 300, 200, nullptr, nullptr));
  CDialog pane;
  ASSERT_TRUE(pane.Create(701, &owner));
  EXPECT_TRUE(pane.GetStyle() & WS_CHILD);
  EXPECT_EQ(pane.GetParent(), &owner);
  ASSERT_NE(pane.GetDlgItem(711), nullptr);
  // The dialog's IDCANCEL command ends it through OnCancel; the window stays until destroyed.
  TestDialog modeless(&owner);
  ASSERT_TRUE(modeless.Create(700, &owner));
  EXPECT_NE(modeless.apply.m_hWnd, nullptr);  // bound by OnInitDialog's data exchange
  EXPECT_EQ(modeless.GetDefID(), DWORD(MAKELRESULT(IDOK, DC_HASDEFID)));
  modeless.DestroyWindow();
  owner.DestroyWindow();
  EXPECT_EQ(pane.m_hWnd, nullptr);
}

// A user-interface thread that answers thread messages by posting to the test's thread.
class WorkerThread : public CWinThread {
  DECLARE_DYNCREATE(WorkerThread)
 public:
  static DWORD replyTo;
  WorkerThread() { m_bAutoDelete = FALSE; }
  BOOL InitInstance() override { return TRUE; }
  afx_msg void OnWork(WPARAM w, LPARAM) { PostThreadMessageW(replyTo, WM_APP + 1, w + 1, 0); }
  afx_msg void OnStop(WPARAM, LPARAM) { PostQuitMessage(5); }
  int ExitInstance() override {
    PostThreadMessageW(replyTo, WM_APP + 2, WPARAM(CWinThread::ExitInstance()), 0);
    return 0;
  }
  DECLARE_MESSAGE_MAP()
};
DWORD WorkerThread::replyTo = 0;
IMPLEMENT_DYNCREATE(WorkerThread, CWinThread)
BEGIN_MESSAGE_MAP(WorkerThread, CWinThread)
  ON_THREAD_MESSAGE(WM_APP + 10, OnWork)
  ON_THREAD_MESSAGE(WM_APP + 11, OnStop)
END_MESSAGE_MAP()

TEST_F(MfcTest, UserInterfaceThreadServesPostedThreadMessages) {
  WorkerThread::replyTo = GetCurrentThreadId();
  CWinThread* thread = AfxBeginThread(RUNTIME_CLASS(WorkerThread));
  ASSERT_NE(thread, nullptr);
  ASSERT_TRUE(thread->PostThreadMessage(WM_APP + 10, 41, 0));
  MSG msg;
  ASSERT_TRUE(GetMessageW(&msg, nullptr, WM_APP + 1, WM_APP + 1));
  EXPECT_EQ(msg.wParam, 42u);
  ASSERT_TRUE(thread->PostThreadMessage(WM_APP + 11, 0, 0));
  ASSERT_TRUE(GetMessageW(&msg, nullptr, WM_APP + 2, WM_APP + 2));
  EXPECT_EQ(msg.wParam, 5u);  // the quit code
  EXPECT_EQ(WaitForSingleObject(thread->m_hThread, INFINITE), WAIT_OBJECT_0);
  delete thread;
}

TEST_F(MfcTest, CStringFormatsWithTheWindowsDialect) {
  struct Case {
    std::u16string expected;
    CString text;
  };
  CString name(u"disc");
  auto fmt = [](auto... args) {
    CString s;
    s.Format(args...);
    return s;
  };
  const Case cases[] = {
      {u"7 of disc files", fmt(u"%d of %s files", 7, name)},
      {u"[  -5|0x1f|narrow]", fmt(u"[%4d|%#x|%S]", -5, 31, "narrow")},
      {u"00000000000000FF", fmt(u"%p", reinterpret_cast<void*>(0xFF))},
      {u"1.50 12345678901", fmt(u"%.2f %I64d", 1.5, 12345678901LL)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text.str(), c.expected);
  CString loaded;
  ASSERT_TRUE(loaded.LoadString(720));
  loaded.Format(720, 3, CString(u"x"));
  EXPECT_EQ(loaded, u"3 of x files");
}

TEST_F(MfcTest, CStringOperations) {
  CString s(u"  Alpha,Beta;;Gamma  ");
  s.Trim();
  EXPECT_EQ(s, u"Alpha,Beta;;Gamma");
  EXPECT_EQ(s.Left(5), u"Alpha");
  EXPECT_EQ(s.Right(5), u"Gamma");
  EXPECT_EQ(s.Mid(6, 4), u"Beta");
  EXPECT_EQ(s.Mid(40), u"");
  EXPECT_EQ(s.Find(u';'), 10);
  EXPECT_EQ(s.Find(u"Gam"), 12);
  EXPECT_EQ(s.ReverseFind(u'a'), 16);
  std::vector<std::u16string> tokens;
  int at = 0;
  for (CString t = s.Tokenize(u",;", at); at != -1; t = s.Tokenize(u",;", at)) tokens.push_back(t.str());
  EXPECT_EQ(tokens, (std::vector<std::u16string>{u"Alpha", u"Beta", u"Gamma"}));
  CString r(u"a.b.c");
  EXPECT_EQ(r.Replace(u".", u"::"), 2);
  EXPECT_EQ(r, u"a::b::c");
  EXPECT_EQ(r.Remove(u':'), 4);
  EXPECT_EQ(CString(u"MiXed").MakeUpper(), u"MIXED");
  EXPECT_EQ(CString(u"abc").CompareNoCase(u"ABC"), 0);
  CString b;
  WCHAR* p = b.GetBuffer(10);
  p[0] = u'h', p[1] = u'i', p[2] = 0;
  b.ReleaseBuffer();
  EXPECT_EQ(b.GetLength(), 2);
}

// Painted through CPaintDC: a swatch and a framed rectangle, read back with PrintWindow.
class SwatchWnd : public CWnd {
 public:
  afx_msg void OnPaint() {
    CPaintDC dc(this);
    dc.FillSolidRect(10, 10, 40, 30, RGB(200, 30, 30));
    CBrush frame(RGB(0, 0, 255));
    dc.FrameRect(CRect(60, 10, 100, 40), &frame);
    dc.Draw3dRect(CRect(110, 10, 150, 40), RGB(255, 255, 255), RGB(0, 0, 0));
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(SwatchWnd, CWnd)
  ON_WM_PAINT()
END_MESSAGE_MAP()

TEST_F(MfcTest, PaintingThroughTheDrawingClasses) {
  SwatchWnd wnd;
  ASSERT_TRUE(wnd.CreateEx(0, nullptr, u"s", WS_POPUP | WS_VISIBLE, 0, 0, 160, 60, nullptr, nullptr));
  CClientDC screen(&wnd);
  CDC mem;
  ASSERT_TRUE(mem.CreateCompatibleDC(&screen));
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.CreateCompatibleBitmap(&screen, 160, 60));
  CBitmap* old = mem.SelectObject(&bitmap);
  ASSERT_TRUE(PrintWindow(wnd.m_hWnd, mem.m_hDC, PW_CLIENTONLY));
  EXPECT_EQ(mem.GetPixel(20, 20), RGB(200, 30, 30));
  EXPECT_EQ(mem.GetPixel(60, 20), RGB(0, 0, 255));   // the frame
  EXPECT_NE(mem.GetPixel(70, 20), RGB(0, 0, 255));   // not filled
  EXPECT_EQ(mem.GetPixel(110, 20), RGB(255, 255, 255));
  EXPECT_EQ(mem.GetPixel(149, 20), RGB(0, 0, 0));
  mem.SelectObject(old);
  wnd.DestroyWindow();
}

}  // namespace

namespace {

TEST_F(MfcTest, ResourceChainFindsABitmapInAnExtensionModule) {
  CBitmap missing;
  EXPECT_FALSE(missing.LoadBitmap(730));
  HINSTANCE module = AfxLoadLibrary(u"MfcTestExt.Dll");
  ASSERT_NE(module, nullptr);
  AFX_EXTENSION_MODULE ext;
  ASSERT_TRUE(AfxInitExtensionModule(ext, module));
  auto* link = new CDynLinkLibrary(ext);
  EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEW(730), RT_BITMAP), module);
  // The application comes first: its own dialog is still found in it.
  EXPECT_EQ(AfxFindResourceHandle(MAKEINTRESOURCEW(700), RT_DIALOG), AfxGetResourceHandle());
  CBitmap bitmap;
  ASSERT_TRUE(bitmap.LoadBitmap(730));
  BITMAP bm{};
  ASSERT_TRUE(bitmap.GetBitmap(&bm));
  EXPECT_GT(bm.bmWidth, 0);
  AfxTermExtensionModule(ext);
  delete link;
  EXPECT_NE(AfxFindResourceHandle(MAKEINTRESOURCEW(730), RT_BITMAP), module);
  EXPECT_TRUE(AfxFreeLibrary(module));
}

}  // namespace

namespace {

TEST_F(MfcTest, ImageListsCutAndDrawMaskedImages) {
  CClientDC screen(nullptr);
  CDC mem;
  ASSERT_TRUE(mem.CreateCompatibleDC(&screen));
  CBitmap strip;
  ASSERT_TRUE(strip.CreateCompatibleBitmap(&screen, 32, 16));
  CBitmap* old = mem.SelectObject(&strip);
  mem.FillSolidRect(0, 0, 16, 16, RGB(255, 0, 0));
  mem.FillSolidRect(16, 0, 16, 16, RGB(255, 0, 255));  // the mask colour
  mem.FillSolidRect(22, 6, 4, 4, RGB(0, 0, 255));
  mem.SelectObject(old);
  CImageList list;
  ASSERT_TRUE(list.Create(16, 16, ILC_COLOR32 | ILC_MASK, 2, 2));
  EXPECT_EQ(list.Add(&strip, RGB(255, 0, 255)), 0);
  EXPECT_EQ(list.GetImageCount(), 2);
  IMAGEINFO info{};
  ASSERT_TRUE(list.GetImageInfo(1, &info));
  EXPECT_EQ(info.rcImage.right - info.rcImage.left, 16);
  // Drawn over white: the masked pixels keep the white, the blue square shows.
  CBitmap target;
  ASSERT_TRUE(target.CreateCompatibleBitmap(&screen, 16, 16));
  old = mem.SelectObject(&target);
  mem.FillSolidRect(0, 0, 16, 16, RGB(255, 255, 255));
  ASSERT_TRUE(list.Draw(&mem, 1, CPoint(0, 0), ILD_TRANSPARENT));
  EXPECT_EQ(mem.GetPixel(1, 1), RGB(255, 255, 255));
  EXPECT_EQ(mem.GetPixel(7, 7), RGB(0, 0, 255));
  mem.SelectObject(old);
  EXPECT_TRUE(list.SetImageCount(3));
  EXPECT_EQ(list.GetImageCount(), 3);
  HIMAGELIST handle = list.Detach();
  EXPECT_EQ(list.m_hImageList, nullptr);
  CImageList again;
  again.Attach(handle);
  EXPECT_EQ(again.GetImageCount(), 3);
}

}  // namespace

namespace {

// The application's main window: keys reach it first through the pre-translation chain.
class AppMainWnd : public CWnd {
 public:
  CWnd child;
  BOOL PreTranslateMessage(MSG* msg) override {
    if (msg->message != WM_KEYDOWN) return FALSE;
    events.push_back(msg->hwnd == child.m_hWnd ? "main saw the child's key" : "main saw a key");
    PostMessage(WM_CLOSE);
    return TRUE;  // the child never gets it
  }
};

class TestApp : public CWinApp {
 public:
  bool fail = false;
  CCommandLineInfo info;
  AppMainWnd main;
  LONG idles = 0;
  BOOL InitInstance() override {
    ParseCommandLine(info);
    LoadStdProfileSettings(6);
    if (fail) return FALSE;
    m_pMainWnd = &main;
    main.CreateEx(0, nullptr, u"app", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr, nullptr);
    main.child.Create(nullptr, u"child", WS_VISIBLE, CRect(0, 0, 20, 20), &main, 1);
    return TRUE;
  }
  BOOL OnIdle(LONG count) override {
    if (idles++ == 0) ::PostMessageW(main.child.m_hWnd, WM_KEYDOWN, VK_SPACE, 0);
    return CWinApp::OnIdle(count);
  }
  int ExitInstance() override {
    events.push_back("ExitInstance");
    return CWinApp::ExitInstance();
  }
};

TEST_F(MfcTest, ApplicationRunsItsLoopUntilTheMainWindowQuits) {
  {
    TestApp app;
    EXPECT_EQ(AfxGetApp(), &app);
    std::u16string cmd = u"/Embedding \"C:\\a file.jov\" -x";
    // The main window's going ends the loop (its quit code is 0).
    EXPECT_EQ(AfxWinMain(nullptr, nullptr, cmd.data(), SW_SHOW), 0);
    EXPECT_EQ(events, (std::vector<std::string>{"main saw the child's key", "ExitInstance"}));
    EXPECT_GT(app.idles, 0);
    EXPECT_TRUE(app.info.m_bRunEmbedded);
    EXPECT_EQ(app.info.m_strFileName, u"C:\\a file.jov");
    EXPECT_EQ(app.info.m_nShellCommand, CCommandLineInfo::FileOpen);
    EXPECT_EQ(app.m_nMaxMRU, 6u);
    EXPECT_EQ(AfxGetMainWnd(), nullptr);  // the window is gone
  }
  EXPECT_EQ(AfxGetApp(), nullptr);
  // An application whose InitInstance fails goes straight to ExitInstance (no loop).
  events.clear();
  TestApp failing;
  failing.fail = true;
  EXPECT_EQ(AfxWinMain(nullptr, nullptr, nullptr, SW_SHOW), 0);
  EXPECT_EQ(events, (std::vector<std::string>{"ExitInstance"}));
  EXPECT_EQ(failing.idles, 0);
}

}  // namespace

namespace {

// Handlers see their message's parameters unpacked as the framework's signatures give them.
class UnpackingWnd : public CWnd {
 public:
  afx_msg void OnSizing(UINT side, LPRECT r) { events.push_back("sizing " + std::to_string(side) + " " + std::to_string(r->right)); }
  afx_msg BOOL OnDeviceChange(UINT event, DWORD_PTR data) {
    events.push_back("device " + std::to_string(event) + " " + std::to_string(data));
    return TRUE;
  }
  afx_msg void OnNcMouseHover(UINT hit, CPoint p) {
    events.push_back("nchover " + std::to_string(hit) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  afx_msg void OnLButtonDown(UINT flags, CPoint p) {
    events.push_back("down " + std::to_string(flags) + " " + std::to_string(p.x) + "," + std::to_string(p.y));
  }
  afx_msg void OnKeyDown(UINT key, UINT repeat, UINT flags) {
    events.push_back("key " + std::to_string(key) + " " + std::to_string(repeat) + " " + std::to_string(flags));
  }
  afx_msg void OnMenuSelect(UINT item, UINT flags, HMENU) {
    events.push_back("menu " + std::to_string(item) + " " + std::to_string(flags));
  }
  afx_msg void OnStyleChanged(int type, STYLESTRUCT* ss) {
    events.push_back("style " + std::to_string(type) + " " + std::to_string(ss->styleNew));
  }
  DECLARE_MESSAGE_MAP()
};
BEGIN_MESSAGE_MAP(UnpackingWnd, CWnd)
  ON_WM_SIZING()
  ON_WM_DEVICECHANGE()
  ON_WM_NCMOUSEHOVER()
  ON_WM_LBUTTONDOWN()
  ON_WM_KEYDOWN()
  ON_WM_MENUSELECT()
  ON_WM_STYLECHANGED()
END_MESSAGE_MAP()

TEST_F(MfcTest, HandlersGetTheirParametersUnpacked) {
  UnpackingWnd wnd;
  ASSERT_TRUE(wnd.CreateEx(0, nullptr, u"u", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
  events.clear();
  RECT r{0, 0, 77, 50};
  STYLESTRUCT ss{1, 2};
  struct Case {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    const char* event;
  };
  const Case cases[] = {
      {WM_SIZING, WMSZ_RIGHT, LPARAM(&r), "sizing 2 77"},
      {WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 9, "device 32768 9"},
      {WM_NCMOUSEHOVER, WPARAM(HTCAPTION), MAKELPARAM(-5, 7), "nchover 2 -5,7"},
      {WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, -4), "down 1 3,-4"},
      {WM_KEYDOWN, VK_SPACE, LPARAM(0x00390001), "key 32 1 57"},
      {WM_MENUSELECT, MAKEWPARAM(808, MF_POPUP), 0, "menu 808 16"},
      {WM_STYLECHANGED, WPARAM(GWL_STYLE), LPARAM(&ss), "style -16 2"},
  };
  for (const Case& c : cases) {
    events.clear();
    wnd.SendMessage(c.message, c.wParam, c.lParam);
    EXPECT_EQ(events, std::vector<std::string>{c.event}) << c.event;
  }
  wnd.DestroyWindow();
}

}  // namespace

namespace {

// An owner-drawn menu: its window's WM_MEASUREITEM and WM_DRAWITEM reach the menu object.
class SkinMenu : public CMenu {
 public:
  void MeasureItem(MEASUREITEMSTRUCT* mis) override {
    mis->itemHeight = 21;
    events.push_back("measure " + std::to_string(mis->itemID));
  }
  void DrawItem(DRAWITEMSTRUCT* dis) override { events.push_back("draw " + std::to_string(dis->itemID)); }
};

TEST_F(MfcTest, OwnerDrawnMenuItemsReachTheMenuObject) {
  CWnd wnd;
  ASSERT_TRUE(wnd.CreateEx(0, nullptr, u"m", WS_POPUP, 0, 0, 100, 100, nullptr, nullptr));
  SkinMenu menu;
  ASSERT_TRUE(menu.CreatePopupMenu());
  menu.AppendMenu(MF_OWNERDRAW, 812, nullptr);
  EXPECT_EQ(CMenu::FromHandle(menu.m_hMenu), &menu);
  MEASUREITEMSTRUCT mis{ODT_MENU, 0, 812, 0, 0, 0};
  EXPECT_TRUE(wnd.SendMessage(WM_MEASUREITEM, 0, LPARAM(&mis)));
  EXPECT_EQ(mis.itemHeight, 21u);
  DRAWITEMSTRUCT dis{ODT_MENU, 0, 812, ODA_DRAWENTIRE, 0, reinterpret_cast<HWND>(menu.m_hMenu), nullptr, {}, 0};
  EXPECT_TRUE(wnd.SendMessage(WM_DRAWITEM, 0, LPARAM(&dis)));
  EXPECT_EQ(events, (std::vector<std::string>{"measure 812", "draw 812"}));
  HMENU handle = menu.Detach();
  EXPECT_NE(CMenu::FromHandle(handle), &menu);  // a temporary object once detached
  DestroyMenu(handle);
  wnd.DestroyWindow();
}

}  // namespace

namespace {

// Ends itself from a posted message once its loop runs.
class QuickDialog : public CDialog {
 public:
  std::vector<HWND> focus;
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    GotoDlgCtrl(GetDlgItem(710));
    focus.push_back(::GetFocus());
    NextDlgCtrl();
    focus.push_back(::GetFocus());
    PostMessage(WM_COMMAND, IDCANCEL);
    return FALSE;  // the focus was set here
  }
};

// Notes where it stands once up, then ends; `moveTo` makes it place itself in its initialisation.
class PlacedDialog : public CDialog {
 public:
  PlacedDialog() : CDialog(702u) {}
  std::optional<POINT> moveTo;
  CRect placed;
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    if (moveTo) SetWindowPos(nullptr, moveTo->x, moveTo->y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    PostMessage(WM_COMMAND, IDCANCEL);
    return TRUE;
  }
  void OnCancel() override {
    GetWindowRect(&placed);
    CDialog::OnCancel();
  }
};

TEST_F(MfcTest, ModalDialogsWithoutAPlaceAreCentredOnTheirOwner) {
  DerivedWnd owner;
  ASSERT_TRUE(owner.CreateEx(0, nullptr, u"o", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 80, 600, 400, nullptr, nullptr));
  PlacedDialog centred;
  centred.m_pParentWnd = &owner;
  EXPECT_EQ(centred.DoModal(), IDCANCEL);
  EXPECT_LE(std::abs(centred.placed.CenterPoint().x - 400), 1);
  EXPECT_LE(std::abs(centred.placed.CenterPoint().y - 280), 1);
  // One that places itself keeps that place.
  PlacedDialog moved;
  moved.m_pParentWnd = &owner;
  moved.moveTo = POINT{30, 40};
  EXPECT_EQ(moved.DoModal(), IDCANCEL);
  EXPECT_EQ(moved.placed.TopLeft(), CPoint(30, 40));
  // A modeless one, its owner enabled, stands where the template puts it: its client at the owner's
  // client origin.
  PlacedDialog modeless;
  ASSERT_TRUE(modeless.Create(702u, &owner));
  CPoint client(0, 0), origin(0, 0);
  modeless.ClientToScreen(&client);
  owner.ClientToScreen(&origin);
  EXPECT_EQ(client, origin);
  modeless.DestroyWindow();
  owner.DestroyWindow();
}

TEST_F(MfcTest, ModalDialogFromALoadedTemplate) {
  CDialogTemplate t;
  ASSERT_TRUE(t.Load(MAKEINTRESOURCEW(700)));
  EXPECT_FALSE(CDialogTemplate().Load(MAKEINTRESOURCEW(799)));
  QuickDialog dialog;
  ASSERT_TRUE(dialog.InitModalIndirect(t.Template()));
  EXPECT_EQ(dialog.DoModal(), IDCANCEL);
  ASSERT_EQ(dialog.focus.size(), 2u);
  EXPECT_NE(dialog.focus[0], nullptr);
  EXPECT_NE(dialog.focus[0], dialog.focus[1]);  // the next tab stop
  EXPECT_EQ(CDialog(799u).DoModal(), -1);  // no such template
}

}  // namespace
