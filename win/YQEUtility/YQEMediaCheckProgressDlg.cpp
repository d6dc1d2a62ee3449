#include "YQEMediaCheckProgressDlg.h"

#include "UtilityLog.h"
#include "UtilityMessage.h"
#include "YQEMessageBoxImpl.h"

namespace {
constexpr const WCHAR* kLogSource = u"YQEMediaCheckProgressDlg.cpp";
constexpr UINT kTitle = 195, kInstructionText = 302, kStopText = 185, kStopQuestion = 344, kStopping = 376;
constexpr UINT kYesNoStyle = 4, kRestartQuitStyle = 10;
}  // namespace

BEGIN_MESSAGE_MAP(YQEMediaCheckProgressDlg, CKxUIDialogEx)
  ON_BN_CLICKED(IDOK, OnBnClickedStop)
  ON_MESSAGE(WM_MEDIACHECK_END, OnOperationEnd)
  ON_MESSAGE(WM_MEDIACHECK_STOP_REQUESTED, OnStopRequested)
END_MESSAGE_MAP()

YQEMediaCheckProgressDlg::YQEMediaCheckProgressDlg(CWnd* parent) : CKxUIDialogEx(IDD, parent) {}

YQEMediaCheckProgressDlg::~YQEMediaCheckProgressDlg() = default;

void YQEMediaCheckProgressDlg::DoDataExchange(CDataExchange* dx) {
  CKxUIDialogEx::DoDataExchange(dx);
  DDX_Control(dx, kInstruction, m_instruction);
  DDX_Control(dx, kCurrent, m_current);
  DDX_Control(dx, kSlash, m_slash);
  DDX_Control(dx, kTotal, m_total);
  DDX_Control(dx, kProgress, m_progress);
  DDX_Control(dx, IDOK, m_stop);
  DDX_Control(dx, kLine, m_line);
}

BOOL YQEMediaCheckProgressDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  SetWindowPos(nullptr, 0, 0, 506, 268, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);
  const int w = client.Width();
  m_instruction.MoveWindow(25, 48, 430, 50);
  m_current.MoveWindow(25, 108, 200, 20);
  m_slash.MoveWindow(230, 108, 10, 20);
  m_total.MoveWindow(245, 108, 90, 20);
  m_progress.MoveWindow(50, 138, w - 100, 6);
  m_line.MoveWindow(9, 178, w - 18, 2);
  m_stop.MoveWindow(w - 118, 187, 100, 25);
  // The check reports no count on its way: the count fields stay empty rather than show the template's.
  m_current.SetWindowText(u"");
  m_slash.SetWindowText(u"");
  m_total.SetWindowText(u"");
  SetWindowTextW(UtilityMessage::text(kTitle));
  m_instruction.SetWindowText(UtilityMessage::text(kInstructionText));
  m_stop.SetWindowText(UtilityMessage::text(kStopText));
  m_progress.SetRange(0, 100);
  m_runEvent.SetEvent();
  m_wakeEvent.SetEvent();
  return TRUE;
}

void YQEMediaCheckProgressDlg::OnCancel() {
  // Escape and the title bar's close: the run still reports to this dialog, so they ask to stop.
  if (!m_ended && m_stop.IsWindowEnabled() && !m_openQuestion) OnBnClickedStop();
}

void YQEMediaCheckProgressDlg::OnBnClickedStop() {
  if (m_ended || m_openQuestion || !m_stop.IsWindowEnabled()) return;
  YQEMessageBoxImpl box(this);
  box.m_style = kYesNoStyle;
  box.m_captionId = kTitle;
  box.m_message = UtilityMessage::text(kStopQuestion).str();
  m_openQuestion = &box;
  const INT_PTR answer = box.DoModal();
  m_openQuestion = nullptr;
  if (answer == IDYES && !m_ended) {
    m_stop.EnableWindow(FALSE);
    m_runEvent.ResetEvent();
  }
}

bool YQEMediaCheckProgressDlg::isCancel() {
  if (WaitForSingleObject(m_runEvent.m_hObject, 0) == WAIT_TIMEOUT) {
    ::PostMessageW(GetSafeHwnd(), WM_MEDIACHECK_STOP_REQUESTED, 0, 0);
    WaitForSingleObject(m_runEvent.m_hObject, INFINITE);
  }
  return m_cancel.load();
}

LRESULT YQEMediaCheckProgressDlg::OnStopRequested(WPARAM, LPARAM) {
  if (UtilityMessage::show(this, kStopping, kTitle, kRestartQuitStyle) == IDOK) {
    m_stop.EnableWindow(TRUE);
    m_cancel = false;
  } else {
    m_cancel = true;
  }
  m_runEvent.SetEvent();
  return 0;
}

void YQEMediaCheckProgressDlg::notifyEndMediaCheck(uint32_t result, uint32_t level) {
  ::PostMessageW(GetSafeHwnd(), WM_MEDIACHECK_END, WPARAM(result), LPARAM(level));
}

LRESULT YQEMediaCheckProgressDlg::OnOperationEnd(WPARAM result, LPARAM level) {
  UTILITY_DEBUG(u"YQEMediaCheckProgressDlg::OnOperationEnd", u"OnOperationEnd[wParam=%d lParam=%d]", int(result),
                int(level));
  m_ended = true;
  if (m_openQuestion) m_openQuestion->SendMessage(WM_COMMAND, IDCANCEL, 0);
  m_result = uint32_t(result);
  m_level = uint32_t(level);
  EndDialog(IDCANCEL);
  return 0;
}
