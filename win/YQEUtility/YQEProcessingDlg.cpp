#include "YQEProcessingDlg.h"

#include <algorithm>

#include "UtilityLog.h"
#include "YQEUtility.h"
#include "win32/pipe.h"
#include "win32/process.h"

namespace {

constexpr const WCHAR* kLogSource = u"YQEProcessingDlg.cpp";
constexpr DWORD kReadPiece = 256;
constexpr DWORD kIdleWaitMs = 100;

void closeIfSet(HANDLE& handle) {
  if (handle) CloseHandle(handle);
  handle = nullptr;
}

}  // namespace

BEGIN_MESSAGE_MAP(YQEProcessingDlg, CKxUIDialogEx)
  ON_MESSAGE(WM_PROCESSING_END, OnProcessingEnd)
  ON_MESSAGE(WM_PROCESSING_EXPORT_END, OnExportEnd)
  ON_MESSAGE(WM_PROCESSING_CLEAR_ALARM_END, OnNotifyCAOperationEnd)
  ON_WM_SYSCOMMAND()
END_MESSAGE_MAP()

YQEProcessingDlg::YQEProcessingDlg(UINT captionId, UINT messageId, uint32_t mode, CWnd* parent)
    : CKxUIDialogEx(IDD, parent), m_captionId(captionId), m_messageId(messageId), m_mode(mode) {}

YQEProcessingDlg::~YQEProcessingDlg() {
  if (m_pThread && m_pThread->joinable()) m_pThread->join();
}

void YQEProcessingDlg::setExportRequest(const log_export_info& request) {
  m_pExportRequest = std::make_shared<log_export_info>(request);
}

INT_PTR YQEProcessingDlg::DoModal() {
  CKxUIDialogEx::DoModal();
  return IDCANCEL;
}

void YQEProcessingDlg::notifyEndClearAlarm(uint32_t result) {
  ::PostMessageW(GetSafeHwnd(), WM_PROCESSING_CLEAR_ALARM_END, WPARAM(result), 0);
}

BOOL YQEProcessingDlg::OnInitDialog() {
  CKxUIDialogEx::OnInitDialog();
  m_message.SubclassDlgItem(kMessage, this);
  m_animation.SubclassDlgItem(kAnimation, this);
  // The animation runs from its showing: the template's picture starts hidden.
  m_animation.ShowWindow(SW_HIDE);
  SetWindowPos(nullptr, 0, 0, 606, 257, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CRect client;
  GetClientRect(&client);
  m_message.MoveWindow(25, 50, client.Width() - 50, 85);
  m_animation.MoveWindow(client.Width() / 2 - 20, 135, 40, 40);
  EnableCloseButton(FALSE);
  CString text;
  text.LoadString(m_captionId);
  SetWindowTextW(text);
  text.LoadString(m_messageId);
  m_message.SetWindowText(text);
  m_animation.ShowWindow(SW_SHOW);
  if (m_mode == ModeLogExport) m_pThread = std::make_shared<std::thread>([this] { logExport(); });
  m_initialized.SetEvent();
  return TRUE;
}

BOOL YQEProcessingDlg::PreTranslateMessage(MSG* msg) {
  // Enter and Escape go to the focused control, never to the dialog's own handling; Alt+F4 is dropped.
  if (msg->message == WM_KEYDOWN && (msg->wParam == VK_RETURN || msg->wParam == VK_ESCAPE)) return FALSE;
  if (msg->message == WM_SYSKEYDOWN && msg->wParam == VK_F4) return TRUE;
  return CKxUIDialogEx::PreTranslateMessage(msg);
}

void YQEProcessingDlg::OnSysCommand(UINT id, LPARAM lParam) {
  if ((id & 0xFFF0) == SC_CLOSE) return;
  CKxUIDialogEx::OnSysCommand(id, lParam);
}

LRESULT YQEProcessingDlg::OnProcessingEnd(WPARAM, LPARAM) {
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT YQEProcessingDlg::OnExportEnd(WPARAM success, LPARAM) {
  m_bResult = success != 0;
  if (m_pThread && m_pThread->joinable()) m_pThread->join();
  EndDialog(IDCANCEL);
  return 0;
}

LRESULT YQEProcessingDlg::OnNotifyCAOperationEnd(WPARAM result, LPARAM lParam) {
  UTILITY_INFO(u"YQEProcessingDlg::OnNotifyCAOperationEnd", u"OnNotifyCAOperationEnd[wParam=%d lParam=%d]",
               int(result), int(lParam));
  m_clearAlarmResult = int32_t(result);
  EndDialog(IDCANCEL);
  return 0;
}

bool YQEProcessingDlg::getopenfiles() {
  constexpr const WCHAR* kFunction = u"YQEProcessingDlg::getopenfiles";
  SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    UTILITY_INFO(kFunction, u"CreatePipe error GetLastError=%u", unsigned(GetLastError()));
    return false;
  }
  WCHAR desktop[] = u"winsta0\\default";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nullptr;
  startup.hStdOutput = writeEnd;
  startup.hStdError = writeEnd;
  PROCESS_INFORMATION process{};
  if (!CYQEUtilityApp::LunchAppWithElevation(m_openFilesCommand, &startup, &process)) {
    UTILITY_INFO(kFunction, u"LunchAppWithElevation(%hs) error", m_openFilesCommand.c_str());
    closeIfSet(readEnd);
    closeIfSet(writeEnd);
    return false;
  }
  readOpenFiles(readEnd, process.hProcess);
  closeIfSet(process.hProcess);
  closeIfSet(process.hThread);
  closeIfSet(readEnd);
  closeIfSet(writeEnd);
  return true;
}

void YQEProcessingDlg::readOpenFiles(HANDLE pipe, HANDLE process) {
  constexpr const WCHAR* kFunction = u"YQEProcessingDlg::getopenfiles";
  std::string pending;
  unsigned idle = 0;
  bool ended = false;
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      UTILITY_INFO(kFunction, u"PeekNamedPipe error GetLastError=%u", unsigned(GetLastError()));
      break;
    }
    if (available > 0) {
      idle = 0;
      while (available > 0) {
        char piece[kReadPiece];
        DWORD got = 0;
        if (!ReadFile(pipe, piece, std::min(available, kReadPiece), &got, nullptr)) {
          UTILITY_INFO(kFunction, u"ReadFile error GetLastError=%u", unsigned(GetLastError()));
          break;
        }
        if (got == 0) break;
        pending.append(piece, got);
        available -= std::min(available, got);
      }
      for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
        logOut(pending.substr(0, end + 1));
        pending.erase(0, end + 1);
      }
    } else if (ended) {
      break;
    }
    if (ended) continue;  // drain without waiting
    const DWORD wait = WaitForSingleObject(process, kIdleWaitMs);
    if (wait == WAIT_OBJECT_0) {
      ended = true;
    } else if (wait == WAIT_TIMEOUT) {
      if (++idle >= m_openFilesIdleLimit) {
        UTILITY_INFO(kFunction, u"count over");
        ended = true;
        // The command hangs: end it rather than leave it running behind the export.
        if (!TerminateProcess(process, 1)) {
          UTILITY_INFO(kFunction, u"TerminateProcess(%hs) error GetLastError=%u", m_openFilesCommand.c_str(),
                       unsigned(GetLastError()));
        } else {
          UTILITY_INFO(kFunction, u"TerminateProcess(%hs)", m_openFilesCommand.c_str());
        }
      }
    } else {
      UTILITY_INFO(kFunction, u"WaitForSingleObject error GetLastError=%u", unsigned(GetLastError()));
      break;
    }
  }
  if (!pending.empty()) logOut(pending);
}

void YQEProcessingDlg::logOut(const std::string& line) {
  if (!m_pExportRequest) return;
  for (const std::string& path : m_pExportRequest->fileList) {
    if (!path.empty() && line.find(path) != std::string::npos)
      UTILITY_INFO(u"YQEProcessingDlg::logOut", u"%hs", line.c_str());
  }
}
