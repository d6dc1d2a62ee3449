#include "YQEProgressDlg.h"

#include "UtilityLog.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQEProgressDlg.cpp";
constexpr int kWidth = 606, kHeight = 256;
constexpr UINT kElapsedTextId = 293;
constexpr UINT kRebootWaitTextId = 309;
}  // namespace

BEGIN_MESSAGE_MAP(YQEProgressDlg, CKxUIDialogEx)
  ON_MESSAGE(UM_UPDATE_PROGRESS, OnUpdateProgress)
  ON_MESSAGE(UM_UPDATE_ELAPSED, OnUpdateElapsedTime)
  ON_MESSAGE(UM_REBOOT_WAIT, OnRebootWait)
  ON_MESSAGE(UM_OPERATION_END, OnOperationEnd)
  ON_WM_CLOSE()
  ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

YQEProgressDlg::YQEProgressDlg(CWnd* parent, UINT messageId, UINT titleId)
    : CKxUIDialogEx(IDD, parent), m_messageId(messageId), m_titleId(titleId) {}

YQEProgressDlg::~YQEProgressDlg() { stopElapsedTimer(); }

void YQEProgressDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kMessageStatic, m_messageStatic);
  DDX_Control(dx, kPercentStatic, m_percentStatic);
  DDX_Control(dx, kProgress, m_progress);
}

void YQEProgressDlg::post(UINT message, WPARAM wParam) {
  const HWND target = m_postTarget.load();
  if (!target || !::PostMessageW(target, message, wParam, 0))
    UTILITY_INFO(u"YQEProgressDlg::post", u"PostMessage(%u) error: no window", message);
}

void YQEProgressDlg::notifyProgressFirmUpdate(uint8_t percentage) { post(UM_UPDATE_PROGRESS, percentage); }
void YQEProgressDlg::notifyRebootWait() { post(UM_REBOOT_WAIT, 0); }
void YQEProgressDlg::notifyEndFirmUpdate(uint32_t code) { post(UM_OPERATION_END, code); }
void YQEProgressDlg::notifyProgressFinalize(uint8_t percentage) { post(UM_UPDATE_PROGRESS, percentage); }
void YQEProgressDlg::notifyEndFinalize(uint32_t code) { post(UM_OPERATION_END, code); }

BOOL YQEProgressDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  CRect around;
  if (CWnd* parent = GetParent()) {
    parent->GetWindowRect(&around);
  } else {
    around = CRect(0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN));
  }
  MoveWindow(around.left + (around.Width() - kWidth) / 2, around.top + (around.Height() - kHeight) / 2, kWidth,
             kHeight, FALSE);
  CRect client;
  GetClientRect(&client);
  m_messageStatic.MoveWindow(25, 50, client.Width() - 50, 105);
  m_progress.MoveWindow(50, 165, client.Width() - 100, 6);
  // The percentage under the middle of the bar.
  m_percentStatic.MoveWindow(client.Width() / 2 - 30, 178, 60, 18);
  m_progress.SetRange(0, 100);
  m_postTarget = m_hWnd;

  CString title;
  title.LoadString(m_titleId);
  SetWindowTextW(title);
  if (elapsedMode) {
    UTILITY_DEBUG(u"YQEProgressDlg::OnInitDialog", u"startElapsedTimer");
    // The text is there from the first paint on, not only once the timer's first update arrives.
    OnUpdateElapsedTime(0, 0);
    m_stopLock.lock();
    m_elapsedThread = std::make_unique<std::thread>(&YQEProgressDlg::threadMain, this);
  } else {
    CString message;
    message.LoadString(m_messageId);
    m_messageStatic.SetWindowText(message);
  }
  if (ownerPane) ownerPane->setProgressDlg(this);
  m_wakeEvent.SetEvent();
  return TRUE;
}

BOOL YQEProgressDlg::DestroyWindow() {
  if (ownerPane) ownerPane->setProgressDlg(nullptr);
  m_postTarget = nullptr;
  stopElapsedTimer();
  return CKxUIDialogEx::DestroyWindow();
}

BOOL YQEProgressDlg::PreTranslateMessage(MSG* msg) {
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) {
    // To the focused control, never to the dialog's own Enter and Escape handling.
    ::TranslateMessage(msg);
    ::DispatchMessageW(msg);
    return TRUE;
  }
  if (msg->message == WM_SYSKEYDOWN && msg->wParam == VK_F4) return TRUE;
  return CKxUIDialogEx::PreTranslateMessage(msg);
}

void YQEProgressDlg::OnClose() {
  UTILITY_DEBUG(u"YQEProgressDlg::OnClose", u"refused: the operation is running");
}

void YQEProgressDlg::OnSysCommand(UINT id, LPARAM) {
  if ((id & 0xFFF0) == SC_CLOSE) {
    UTILITY_DEBUG(u"YQEProgressDlg::OnSysCommand", u"SC_CLOSE refused: the operation is running");
    return;
  }
  Default();
}

LRESULT YQEProgressDlg::OnUpdateProgress(WPARAM wParam, LPARAM lParam) {
  UTILITY_DEBUG(u"YQEProgressDlg::OnUpdateProgress", u"OnUpdateProgress[wParam=%d lParam=%d]", int(wParam),
                int(lParam));
  m_percent = wParam > 100 ? 100 : uint32_t(wParam);
  m_progress.SetPos(int(m_percent));
  CString text;
  text.Format(u"%d%%", int(m_percent));
  m_percentStatic.SetWindowText(text);
  return 0;
}

LRESULT YQEProgressDlg::OnUpdateElapsedTime(WPARAM wParam, LPARAM lParam) {
  UTILITY_DEBUG(u"YQEProgressDlg::OnUpdateElapsedTime", u"OnUpdateElapsedTime[wParam=%d lParam=%d]", int(wParam),
                int(lParam));
  const unsigned long seconds = static_cast<unsigned long>(wParam);
  CString text;
  text.Format(kElapsedTextId, m_iFormatClearMinute, int(seconds / 60), int(seconds % 60));
  m_messageStatic.SetWindowText(text);
  UTILITY_DEBUG(u"YQEProgressDlg::OnUpdateElapsedTime", u"m_iFormatClearMinute=(%d) elapsed=%lu", m_iFormatClearMinute,
                seconds);
  return 0;
}

LRESULT YQEProgressDlg::OnRebootWait(WPARAM wParam, LPARAM lParam) {
  UTILITY_DEBUG(u"YQEProgressDlg::OnRebootWait", u"OnRebootWait[wParam=%d lParam=%d]", int(wParam), int(lParam));
  CString text;
  text.LoadString(kRebootWaitTextId);
  m_messageStatic.SetWindowText(text);
  return 0;
}

LRESULT YQEProgressDlg::OnOperationEnd(WPARAM wParam, LPARAM lParam) {
  UTILITY_DEBUG(u"YQEProgressDlg::OnOperationEnd", u"OnOperationEnd[wParam=%d lParam=%d]", int(wParam), int(lParam));
  if (elapsedMode) {
    UTILITY_DEBUG(u"YQEProgressDlg::OnOperationEnd", u"stopElapsedTimer");
    stopElapsedTimer();
  }
  result = uint32_t(wParam);
  CKxUIDialogEx::EndDialog(IDCANCEL);
  return 0;
}

void YQEProgressDlg::stopElapsedTimer() {
  if (!m_elapsedThread) return;
  m_stopLock.unlock();
  m_elapsedThread->join();
  m_elapsedThread.reset();
}

void YQEProgressDlg::threadMain() {
  UTILITY_DEBUG(u"YQEProgressDlg::threadMain", u"start");
  const auto start = std::chrono::steady_clock::now();
  for (unsigned long k = 0;; ++k) {
    post(UM_UPDATE_ELAPSED, k);
    UTILITY_DEBUG(u"YQEProgressDlg::threadMain", u"elapsed=%lu", k + 1);
    if (m_stopLock.try_lock_until(start + std::chrono::seconds(k + 1))) {
      m_stopLock.unlock();
      return;
    }
  }
}
