#include "JOVUserModeDialog.h"

#include <unistd.h>

#include <thread>

#include "UtilityLog.h"
#include "YQEUtility.h"
#include "base/text.h"
#include "win32/pipe.h"

namespace JOVUserModeDialog {

namespace {

constexpr const WCHAR* kLogSource = u"JOVUserModeDialog.cpp";
constexpr const char* kResultPipe = "\\\\.\\pipe\\JOVUserModeDialog_ResultPipe";
constexpr uint32_t kQueueLength = 256;

constexpr const char16_t* kOptionNames[] = {
    u"OptionJOVShowFileDialog",      u"OptionJOVShowFileDialogMulti",   u"OptionJOVBrowseForFolderDialog",
    u"OptionJOVGetSystemMenuItem",   u"OptionJOVMoveFile",              u"OptionJOVOperationFile",
    u"OptionJOVSystemInformationLog", u"OptionJOVSystemSettingLog",     u"OptionJOVSystemCheck",
};

// Lets every pending message of the calling thread be handled.
void dispatchPending() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
}

// Brings a window of another thread or process to the foreground, past the foreground lock.
void bringToFront(HWND window, DWORD processId) {
  AllowSetForegroundWindow(processId);
  const DWORD own = GetCurrentThreadId();
  const DWORD theirs = GetWindowThreadProcessId(window, nullptr);
  AttachThreadInput(own, theirs, TRUE);
  DWORD saved = 0;
  SystemParametersInfoW(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &saved, 0);
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  SetForegroundWindow(window);
  SystemParametersInfoW(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<PVOID>(uintptr_t(saved)), 0);
  AttachThreadInput(own, theirs, FALSE);
}

// Starts the helper with an exit-code option and waits for its end.
bool waitExitCode(const std::u16string& option, const std::u16string& argument, const char16_t* startFailure,
                  DWORD& exitCode) {
  constexpr const WCHAR* kFunction = u"JOVUserModeDialog::waitExitCode";
  PROCESS_INFORMATION process{};
  if (!execActiveUserProcess(option, argument, &process)) {
    UTILITY_INFO(kFunction, u"%s", startFailure);
    return false;
  }
  CloseHandle(process.hThread);
  bool ended = WaitForSingleObject(process.hProcess, INFINITE) == WAIT_OBJECT_0;
  if (!ended) {
    UTILITY_INFO(kFunction, u"WaitForSingleObject error. GetLastError=0x%08X", unsigned(GetLastError()));
  } else {
    ended = GetExitCodeProcess(process.hProcess, &exitCode) != FALSE;
  }
  CloseHandle(process.hProcess);
  return ended;
}

}  // namespace

DWORD& receiverJoinTimeoutMs() {
  static DWORD timeout = 3000;
  return timeout;
}

const char16_t* optionName(int option) { return option >= 0 && option < OptionNone ? kOptionNames[option] : u""; }

int optionIndex(const std::u16string& name) {
  for (int i = 0; i < OptionNone; ++i) {
    if (name == kOptionNames[i]) return i;
  }
  return OptionNone;
}

bool resultPipeName(const char* base, std::string& name) {
  DWORD session = 0;
  if (!getActiveSession(&session)) {
    UTILITY_INFO(u"JOVUserModeDialog::createPipe", u"getActiveSession() error. GetLastError=%d", int(GetLastError()));
    return false;
  }
  name = std::string(base) + std::to_string(session);
  return true;
}

std::shared_ptr<ResultPipe> createPipe(uint32_t mode) {
  std::string name;
  if (!resultPipeName(kResultPipe, name)) return nullptr;
  try {
    auto pipe = std::make_shared<ResultPipe>(mode, name, kQueueLength);
    pipe->createPipe();
    if (mode == ResultPipe::Client && !serverTrusted(pipe->pipeHandle(), u"JOVUserModeDialog::createPipe")) return nullptr;
    return pipe;
  } catch (const ResultPipe::QueueExceprion& e) {
    UTILITY_INFO(u"JOVUserModeDialog::createPipe", u"exception ocurred from createPipe(). what()=%hs", e.what());
    return nullptr;
  }
}

bool serverTrusted(HANDLE clientPipe, const char16_t* function) {
  pid_t pid = 0;
  uid_t uid = 0;
  if (!jov::win32::GetNamedPipeServerCredentials(clientPipe, &pid, &uid)) {
    UTILITY_INFO(function, u"the server of the pipe cannot be identified; the pipe is closed");
    return false;
  }
  if (uid == 0 || uid == getuid()) return true;
  UTILITY_INFO(function, u"the server of the pipe (pid %d) runs as user %u, not as the system or this user; the pipe is closed",
               int(pid), unsigned(uid));
  return false;
}

std::u16string& helperProgram() {
  static std::u16string program;
  return program;
}

std::u16string helperCommandLine(const std::u16string& program, const std::u16string& option,
                                 const std::u16string& argument) {
  // The argument between quotes as the started program splits its command line: backslashes before a
  // quote are doubled and the quote escaped, so that a folder's closing backslash ("C:\") stays its own.
  std::u16string quoted = u"\"";
  size_t backslashes = 0;
  for (const char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
    } else {
      if (c == u'"') quoted.append(backslashes + 1, u'\\');
      backslashes = 0;
    }
    quoted += c;
  }
  quoted.append(backslashes, u'\\');
  quoted += u'"';
  return u"\"" + program + u"\" " + option + u"=" + quoted;
}

bool execActiveUserProcess(const std::u16string& option, const std::u16string& argument, PROCESS_INFORMATION* process) {
  WCHAR module[1024] = {};
  if (helperProgram().empty()) GetModuleFileNameW(nullptr, module, 1024);
  const std::u16string program = helperProgram().empty() ? std::u16string(module) : helperProgram();
  const CString line(helperCommandLine(program, option, argument));
  UTILITY_INFO(u"JOVUserModeDialog::execActiveUserProcess", u" Lunch active user process (%s)", line.GetString());
  return CYQEUtilityApp::LunchAppWithNormalUser(line, process, false);
}

HWND GetWindowHandleFromProcessID(DWORD processId) {
  for (HWND window = GetTopWindow(nullptr); window; window = GetWindow(window, GW_HWNDNEXT)) {
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    if (owner == processId && IsWindowVisible(window)) {
      UTILITY_INFO(u"JOVUserModeDialog::GetWindowHandleFromProcessID", u" Find Window!! %p", static_cast<void*>(window));
      return window;
    }
  }
  return nullptr;
}

bool doMoveFile(const std::u16string& source, const std::u16string& destination, DWORD& exitCode) {
  return waitExitCode(optionName(OptionMoveFile), source + u"*" + destination,
                      u"LunchAppWithNormalUser Option MoveFile error ", exitCode);
}

bool doSystemInformationLog(const std::u16string& outputPath, DWORD& exitCode) {
  return waitExitCode(optionName(OptionSystemInformationLog), outputPath,
                      u"LunchAppWithNormalUser Option SystemInformationLog error ", exitCode);
}

bool doSystemSettingLog(const std::u16string& update, const std::u16string& power, const std::u16string& usb,
                        const std::u16string& autoPlay, DWORD& exitCode) {
  return waitExitCode(optionName(OptionSystemSettingLog), update + u"*" + power + u"*" + usb + u"*" + autoPlay,
                      u"LunchAppWithNormalUser Option SystemSettingLog error ", exitCode);
}

// ---- the helper's side ----------------------------------------------------------------------------

bool ResultSender::create() {
  m_pipe = createPipe(ResultPipe::Client);
  return m_pipe != nullptr;
}

bool ResultSender::send(const PathData& record, const char16_t* function) {
  if (!m_pipe) return false;
  try {
    bool stopped = false;
    m_pipe->send(record, stopped);
    return !stopped;
  } catch (const ResultPipe::QueueExceprion& e) {
    UTILITY_INFO(function, u"exception ocurred from sendWithWait(). what()=%hs", e.what());
    return false;
  }
}

bool ResultSender::sendResult(const std::u16string& path, uint32_t value, uint64_t number) {
  constexpr const WCHAR* kFunction = u"JOVUserModeDialog::ResultSender::sendResult";
  // A cut path would name another file or folder; the requester gets nothing for it.
  if (path.size() > 259) {
    UTILITY_INFO(kFunction, u"path of %u characters is too long to send [%s]", unsigned(path.size()), path.c_str());
    return false;
  }
  PathData record{};
  YQEUtilityIF::copyPath(record.path, path);
  record.value = value;
  record.pairFirst = uint32_t(number);
  record.pairSecond = uint32_t(number >> 32);
  return send(record, kFunction);
}

bool ResultSender::sendTerminator() {
  PathData record{};
  record.endFlag = 1;
  return send(record, u"JOVUserModeDialog::ResultSender::sendTerminator");
}

// ---- the working copy's side ----------------------------------------------------------------------

ResultReceiver::ResultReceiver(std::shared_ptr<ResultPipe> pipe, DWORD helperProcessId)
    : m_pipe(std::move(pipe)), m_helper(helperProcessId) {}

void ResultReceiver::run() {
  constexpr const WCHAR* kFunction = u"JOVUserModeDialog::ResultReceiver::run";
  UTILITY_DEBUG(kFunction, u"Start ResultReceiver...");
  // Only the started helper is heard; another client is sent away and the helper waited for.
  try {
    for (;;) {
      if (!m_pipe->waitConnect()) {
        UTILITY_DEBUG(kFunction, u"stop request received.");
        UTILITY_DEBUG(kFunction, u"Exit ResultReceiver");
        return;
      }
      ULONG client = 0;
      if (GetNamedPipeClientProcessId(m_pipe->pipeHandle(), &client) && client == m_helper) break;
      UTILITY_INFO(kFunction, u"the client of the pipe (pid %u) is not the started helper (pid %u); it is refused",
                   unsigned(client), unsigned(m_helper));
      DisconnectNamedPipe(m_pipe->pipeHandle());
    }
  } catch (const ResultPipe::QueueExceprion& e) {
    UTILITY_INFO(kFunction, u"exception ocurred from waitConnect(). what()=%hs", e.what());
    return;
  }
  try {
    for (;;) {
      PathData record{};
      bool stopped = false;
      m_pipe->receive(record, stopped);
      if (stopped) {
        UTILITY_DEBUG(kFunction, u"stop request received.");
        break;
      }
      if (record.endFlag == 1) {
        UTILITY_DEBUG(kFunction, u"teminateor received.");
        break;
      }
      record.path[259] = 0;
      const std::u16string path(record.path);
      UTILITY_DEBUG(kFunction, u"Result=%s", path.c_str());
      results.push_back(path);
      values.push_back(record.value);
      numbers.push_back(uint64_t(record.pairSecond) << 32 | record.pairFirst);
    }
  } catch (const ResultPipe::QueueExceprion& e) {
    UTILITY_INFO(kFunction, u"exception ocurred from pipe of between of Utility and dialog-process. what()=%hs", e.what());
  }
  UTILITY_DEBUG(kFunction, u"Exit ResultReceiver");
}

bool Request::waitForDialogProcess(const std::u16string& option, const std::u16string& argument) {
  if (!owner || !IsWindow(owner)) {
    UTILITY_INFO(u"JOVUserModeDialog::waitForDialogProcess", u"Main Window handle is null !!");
    return false;
  }
  return wait(option, argument, true);
}

bool Request::waitForPipeProcess(const std::u16string& option, const std::u16string& argument) {
  return wait(option, argument, false);
}

bool Request::wait(const std::u16string& option, const std::u16string& argument, bool dialog) {
  constexpr const WCHAR* kFunction = u"JOVUserModeDialog::waitForDialogProcess";
  std::shared_ptr<ResultPipe> pipe = createPipe(ResultPipe::Server);
  if (!pipe) return false;
  if (dialog) {
    EnableWindow(owner, FALSE);
    LockSetForegroundWindow(LSFW_LOCK);
  }
  auto restoreOwner = [&] {
    if (!dialog) return;
    EnableWindow(owner, TRUE);
    LockSetForegroundWindow(LSFW_UNLOCK);
  };
  PROCESS_INFORMATION process{};
  if (!execActiveUserProcess(option, argument, &process)) {
    UTILITY_INFO(kFunction, u"LunchAppWithNormalUser ShowDialog error ");
    restoreOwner();
    return false;
  }
  CloseHandle(process.hThread);
  // The receiver accepts the started helper only, so it starts once the helper's id is known; a
  // helper that connects earlier waits in the pipe's queue.
  auto receiver = std::make_shared<ResultReceiver>(pipe, process.dwProcessId);
  HANDLE receiverEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread thread([receiver, receiverEnded] {
    receiver->run();
    SetEvent(receiverEnded);
  });

  WaitForInputIdle(process.hProcess, 3000);
  HWND helperWindow = nullptr;
  if (dialog) {
    Sleep(500);
    helperWindow = GetWindowHandleFromProcessID(process.dwProcessId);
  }
  bool broughtToFront = false;
  for (;;) {
    dispatchPending();
    if (dialog) {
      if (!helperWindow) helperWindow = GetWindowHandleFromProcessID(process.dwProcessId);
      EnableWindow(owner, FALSE);
      if (helperWindow && !broughtToFront) {
        bringToFront(helperWindow, process.dwProcessId);
        broughtToFront = true;
      }
    }
    // Sleeps until the helper ends or a message arrives for the caller's windows; a window of the
    // helper that appears late is looked for at least every 200 ms.
    const DWORD woke = MsgWaitForMultipleObjects(1, &process.hProcess, FALSE, dialog && !helperWindow ? 200 : INFINITE,
                                                 QS_ALLINPUT);
    if (woke == WAIT_OBJECT_0) break;
    if (woke == WAIT_FAILED) {
      UTILITY_INFO(kFunction, u"MsgWaitForMultipleObjects error. GetLastError=0x%08X", unsigned(GetLastError()));
      if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
      Sleep(10);
    }
  }
  UTILITY_DEBUG(kFunction, u" process exit now!");
  if (dialog && !helperWindow) UTILITY_INFO(kFunction, u" Not found window handle of FileDialog process");
  CloseHandle(process.hProcess);
  if (dialog) {
    restoreOwner();
    SetActiveWindow(owner);
    SetWindowPos(owner, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
    dispatchPending();
    SetWindowPos(owner, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_SHOWWINDOW);
  }

  bool joined = WaitForSingleObject(receiverEnded, receiverJoinTimeoutMs()) == WAIT_OBJECT_0;
  if (!joined) {
    UTILITY_INFO(kFunction, u" timeout of join() of result-thread");
    pipe->stop();
  }
  thread.join();
  CloseHandle(receiverEnded);
  if (!joined || receiver->results.empty()) return false;
  result = receiver->results.front();
  results = receiver->results;
  values = receiver->values;
  numbers = receiver->numbers;
  return true;
}

}  // namespace JOVUserModeDialog
