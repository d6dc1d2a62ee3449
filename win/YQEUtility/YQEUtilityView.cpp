#include "YQEUtilityView.h"

#include <unistd.h>

#include <algorithm>

#include <boost/interprocess/exceptions.hpp>

#include "DriveCtrlThread.h"
#include "DriveManager.h"
#include "MainFrm.h"
#include "UtilityLog.h"
#include "YQEUtility.h"
#include "base/text.h"
#include "win32/sessions.h"

namespace {

constexpr const WCHAR* kLogSource = u"YQEUtilityView.cpp";
constexpr UINT WM_SAVE_FOCUS = WM_APP + 1;
constexpr UINT_PTR kTimer = 1;
constexpr UINT kRefreshPeriod = 10000;
constexpr COLORREF kBackground = RGB(75, 75, 75);

// The account whose listener may connect: the user of the session, else this process's own.
uid_t sessionUser(DWORD sessionId) {
  for (const auto& session : jov::win32::EnumerateSessions()) {
    if (session.id == sessionId) return session.uid;
  }
  return geteuid();
}

std::u16string decimal(DWORD value) { return jov::Utf8ToUtf16(std::to_string(value)); }

}  // namespace

IMPLEMENT_DYNCREATE(YQEUtilityView, CFormView)
BEGIN_MESSAGE_MAP(YQEUtilityView, CFormView)
  ON_WM_CREATE()
  ON_WM_DESTROY()
  ON_WM_TIMER()
  ON_NOTIFY(TCN_SELCHANGE, YQEUtilityView::kTabId, onTabChanged)
  ON_MESSAGE(WM_NOTIFY_LAUNCHER, OnNotifyLauncher)
  ON_MESSAGE(WM_DRIVE_CHANGE_NOTICE, onDriveChangeNotice)
  ON_WM_WTSSESSION_CHANGE()
  ON_MESSAGE(WM_SAVE_FOCUS, OnSaveFocus)
  ON_WM_ERASEBKGND()
  ON_WM_NCPAINT()
END_MESSAGE_MAP()

YQEUtilityView::YQEUtilityView() : CFormView(IDD) {}

YQEUtilityView::~YQEUtilityView() {
  delete m_pMessageQueueThread;
  delete m_thReceiveWindowEvent;
}

int YQEUtilityView::OnCreate(LPCREATESTRUCTW cs) {
  constexpr const WCHAR* kFunction = u"YQEUtilityView::OnCreate";
  if (CFormView::OnCreate(cs) == -1) {
    UTILITY_INFO(kFunction, u"CFormView::OnCreate error");
    return -1;
  }
  WTSRegisterSessionNotification(m_hWnd, NOTIFY_FOR_THIS_SESSION);
  CYQEUtilityApp* app = theUtility();
  ownProcessId = app ? app->processId : GetCurrentProcessId();
  if (app) app->utilityStarted = true;
  const std::u16string utility = jov::Format(u"Utility: %d", int(ownProcessId));
  UTILITY_OPERATION(u"Velarion Utility started.  %ls", utility.c_str());
  getActiveSession(&sessionId);
  try {
    delete m_pMessageQueueThread;
    m_pMessageQueueThread = new ThreadToReceiveItFromOtherProcesses(m_hWnd, sessionId);
    m_pMessageQueueThread->start();
    m_thReceiveWindowEvent = new ThreadToReceiveWindowsEvent(m_hWnd, listenerPipeName(sessionId), sessionUser(sessionId));
    m_thReceiveWindowEvent->start();
  } catch (const boost::interprocess::interprocess_exception& e) {
    UTILITY_INFO(kFunction, u"boost error[MessageQueueThread create] what=%hs, native_error=%d error_code=%d", e.what(),
                 e.get_native_error(), int(e.get_error_code()));
  } catch (const std::exception& e) {
    UTILITY_INFO(kFunction, u"create pipe Error what=%hs", e.what());
  }
  DriveManager* manager = DriveManager::getInstance();
  PROCESS_INFORMATION listener{};
  if (CYQEUtilityApp::LunchAppWithNormalUser(u"JOVUtility_Listener.exe", &listener, true)) {
    m_listnerProcessHandle = listener.hProcess;
    CloseHandle(listener.hThread);
  }
  tab.Create(WS_CHILD | WS_VISIBLE | TCS_FIXEDWIDTH, CRect(1, 2, 1171, 826), this, kTabId);
  CString text;
  text.LoadString(114);
  tab.InsertItem(0, text);
  text.LoadString(113);
  tab.InsertItem(1, text);
  text.LoadString(115);
  tab.InsertItem(2, text);
  tab.SetItemSize(CSize(120, 31));
  tab.SetCurSel(0);
  devicePane = new YQEDeviceView;
  devicePane->Create(YQEDeviceView::IDD, &tab);
  manager->setListener(devicePane);
  manager->postAllUpdate(true);
  settingPane = new YQESetOptionView;
  settingPane->Create(YQESetOptionView::IDD, &tab);
  logPane = new YQELogView;
  logPane->Create(YQELogView::IDD, &tab);
  SetWindowText(u"JOVUtility");
  CRect area;
  tab.GetClientRect(&area);
  area.OffsetRect(3, 18);
  area.DeflateRect(8, 23);
  for (CWnd* pane : {static_cast<CWnd*>(devicePane), static_cast<CWnd*>(settingPane), static_cast<CWnd*>(logPane)}) {
    pane->MoveWindow(area, FALSE);
    pane->ShowWindow(SW_HIDE);  // the current tab shows its own
  }
  timerId = SetTimer(kTimer, kRefreshPeriod);
  SetForegroundWindow();
  const BOOL shown = ShowWindow(SW_SHOWNORMAL);
  UTILITY_INFO(kFunction, u"ShowWindow(SW_SHOWNORMAL) ret = %d", int(shown));
  return 0;
}

void YQEUtilityView::destroySteps() {
  constexpr const WCHAR* kFunction = u"YQEUtilityView::OnDestroy";
  UTILITY_INFO(kFunction, u"OnDestroy() thread_id[%d]", int(GetCurrentThreadId()));
  if (CYQEUtilityApp* app = theUtility(); app && app->moduleMutex) {
    CloseHandle(app->moduleMutex);
    app->moduleMutex = nullptr;
  }
  WTSUnRegisterSessionNotification(m_hWnd);
  if (m_pMessageQueueThread) {
    m_pMessageQueueThread->stop();
    UTILITY_DEBUG(kFunction, u"m_pMessageQueueThread was stopped");
  }
  const std::u16string quit = u"Global\\YQEListenerQuit_" + decimal(sessionId);
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, TRUE, quit.c_str());
  if (event) SetEvent(event);
  if (m_listnerProcessHandle) {
    // The listener ends on its quit event; one that does not is ended here.
    if (WaitForSingleObject(m_listnerProcessHandle, kListenerWait) != WAIT_OBJECT_0) {
      UTILITY_INFO(kFunction, u"the listener did not end within %u ms: terminated", unsigned(kListenerWait));
      TerminateProcess(m_listnerProcessHandle, 0);
      WaitForSingleObject(m_listnerProcessHandle, kListenerWait);
    }
    CloseHandle(m_listnerProcessHandle);
    m_listnerProcessHandle = nullptr;
  }
  if (event) CloseHandle(event);
  UTILITY_DEBUG(kFunction, u"m_listnerProcessHandle was closed");
  if (m_thReceiveWindowEvent) {
    m_thReceiveWindowEvent->stop();
    UTILITY_INFO(kFunction, u"m_thReceiveWindowEvent was stopped");
  }
  DriveManager::getInstance()->setListener(nullptr);
  for (CWnd* pane : {static_cast<CWnd*>(devicePane), static_cast<CWnd*>(settingPane), static_cast<CWnd*>(logPane)}) {
    if (pane && pane->m_hWnd) pane->DestroyWindow();
    delete pane;
  }
  devicePane = nullptr;
  settingPane = nullptr;
  logPane = nullptr;
}

void YQEUtilityView::OnDestroy() {
  if (timerId) KillTimer(timerId);
  destroySteps();
  if (auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd()); frame && frame->utilityView == this) {
    frame->utilityView = nullptr;
  }
  CFormView::OnDestroy();
}

void YQEUtilityView::OnInitialUpdate() {
  UTILITY_INFO(u"YQEUtilityView::OnInitialUpdate", u"OnInitialUpdate");
  if (auto* frame = dynamic_cast<CMainFrame*>(AfxGetMainWnd())) frame->utilityView = this;
  showTab(std::max(tab.GetCurSel(), 0));
}

void YQEUtilityView::showTab(int index) {
  if (!devicePane || !logPane || !settingPane) return;
  switch (index) {
    case 0:
      devicePane->SetFocus();
      logPane->ShowWindow(SW_HIDE);
      settingPane->ShowWindow(SW_HIDE);
      devicePane->ShowWindow(SW_SHOW);
      break;
    case 1:
      logPane->SetFocus();
      devicePane->ShowWindow(SW_HIDE);
      settingPane->ShowWindow(SW_HIDE);
      logPane->userSorted = false;
      logPane->updateLogDate(false);
      logPane->updateLogInfo(true);
      logPane->ShowWindow(SW_SHOW);
      break;
    case 2: {
      settingPane->SetFocus();
      devicePane->ShowWindow(SW_HIDE);
      logPane->ShowWindow(SW_HIDE);
      settingPane->updateView();
      settingPane->ShowWindow(SW_SHOW);
      break;
    }
    default:
      break;
  }
}

void YQEUtilityView::onTabChanged(NMHDR*, LRESULT* result) {
  showTab(tab.GetCurSel());
  if (result) *result = 0;
}

void YQEUtilityView::onUpdate() {
  switch (tab.GetCurSel()) {
    case 0:
      DriveManager::getInstance()->postAllUpdate(true);
      break;
    case 1:
      logPane->userSorted = false;
      logPane->updateLogDate(true);
      logPane->updateLogInfo(true);
      break;
    default:
      break;
  }
}

void YQEUtilityView::OnTimer(UINT_PTR id) {
  if (id == timerId) DriveManager::getInstance()->postAllUpdate(false);
}

LRESULT YQEUtilityView::OnNotifyLauncher(WPARAM, LPARAM) {
  UTILITY_DEBUG(u"YQEUtilityView::OnNotifyLauncher", u"--- OnNotifyLauncher ---\n");
  SetForegroundWindow();
  ShowWindow(SW_SHOWNORMAL);
  if (CWnd* frame = AfxGetMainWnd()) {
    // The frame comes back from the task bar with its view.
    if (::IsIconic(frame->m_hWnd)) frame->ShowWindow(SW_RESTORE);
    frame->SetForegroundWindow();
  }
  return 0;
}

LRESULT YQEUtilityView::onDriveChangeNotice(WPARAM letter, LPARAM) {
  DriveManager* manager = DriveManager::getInstance();
  const WCHAR drive = WCHAR(letter & 0xFFFF);
  auto refresh = [manager](WCHAR d) {
    if (!manager->checkProcessing(d, DriveManager::RequestRefresh)) manager->postDriveUpdate(d, 2);
  };
  if (drive == 0) {
    manager->forEachDrive(refresh);
  } else {
    refresh(drive);
  }
  return 0;
}

void YQEUtilityView::OnSessionChange(UINT state, UINT session) {
  constexpr const WCHAR* kFunction = u"YQEUtilityView::OnSessionChange";
  const int sid = int(session);
  switch (state) {
    case 1:
      UTILITY_DEBUG(kFunction, u"***** OnSessionChange WTS_CONSOLE_CONNECT(sid=%d) *****\n", sid);
      connected = true;
      break;
    case 2:
      UTILITY_DEBUG(kFunction, u"***** OnSessionChange WTS_CONSOLE_DISCONNECT(sid=%d) *****\n", sid);
      connected = false;
      break;
    case 3:
      UTILITY_DEBUG(kFunction, u"***** OnSessionChange WTS_REMOTE_CONNECT(sid=%d) *****\n", sid);
      connected = true;
      break;
    case 4:
      UTILITY_DEBUG(kFunction, u"***** OnSessionChange WTS_REMOTE_DISCONNECT(sid=%d) *****\n", sid);
      connected = false;
      break;
    case 5:
      UTILITY_DEBUG(kFunction, u"***** OnSessionChange WTS_SESSION_LOGON(sid=%d) *****\n", sid);
      break;
    case 6: {
      UTILITY_DEBUG(kFunction, u"***** OnSessionChange WTS_SESSION_LOGOFF(sid=%d) *****\n", sid);
      const bool enabled = IsWindowEnabled();
      UTILITY_DEBUG(kFunction, u"***** IsWindowEnabled (%hs) *****\n", enabled ? "MF_ENABLED" : "MF_GRAYED");
      if (!enabled) {
        // A modal dialog holds the view: nothing would close the frame, so the process ends here.
        destroySteps();
        _exit(0);
      }
      break;
    }
    case 7:
      UTILITY_DEBUG(kFunction, u"***** OnSessionChange WTS_SESSION_LOCK(sid=%d) *****\n", sid);
      locked = true;
      break;
    case 8:
      UTILITY_DEBUG(kFunction, u"***** OnSessionChange WTS_SESSION_UNLOCK(sid=%d) *****\n", sid);
      locked = false;
      break;
    default:
      break;
  }
  if (!m_pMessageQueueThread) return;
  if (connected && !locked) {
    m_pMessageQueueThread->resume();
    DriveManager::getInstance()->postAllUpdate(true);
  } else {
    m_pMessageQueueThread->suspend();
  }
}

LRESULT YQEUtilityView::OnSaveFocus(WPARAM, LPARAM) {
  SaveFocusControl();
  return 0;
}

BOOL YQEUtilityView::OnEraseBkgnd(CDC* dc) {
  CRect client;
  GetClientRect(&client);
  CBrush brush;
  brush.CreateSolidBrush(kBackground);
  CRgn bands;
  bands.CreateRectRgn(0, 0, client.right, 2);
  CRgn bottom;
  bottom.CreateRectRgn(0, client.bottom - 2, client.right, client.bottom);
  bands.CombineRgn(&bands, &bottom, RGN_OR);
  ::FillRgn(dc->m_hDC, HRGN(bands.m_hObject), HBRUSH(brush.m_hObject));
  const CRect middle(0, 2, client.right, client.bottom - 2);
  dc->FillSolidRect(&middle, kBackground);
  return TRUE;
}

void YQEUtilityView::OnNcPaint() {
  CWindowDC dc(this);
  CRect window;
  GetWindowRect(&window);
  window.OffsetRect(-window.left, -window.top);
  const int edge = GetSystemMetrics(SM_CXEDGE);
  CRect inner = window;
  inner.DeflateRect(edge, edge);
  CRgn outer, hole;
  outer.CreateRectRgnIndirect(&window);
  hole.CreateRectRgnIndirect(&inner);
  outer.CombineRgn(&outer, &hole, RGN_DIFF);
  CBrush brush;
  brush.CreateSolidBrush(kBackground);
  ::FillRgn(dc.m_hDC, HRGN(outer.m_hObject), HBRUSH(brush.m_hObject));
}
