#include "listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "base/text.h"
#include "logger/logger.h"
#include "utility_launcher.h"
#include "win32/file.h"

namespace YQEUtilityListener {
namespace {

template <typename... A>
void Log(const WCHAR* format, const A&... args) {
  DRULLogger::writeLog(0, DRULLogger::LogDebug, 0, u"JOVUtility_Listener", nullptr, 0, format, args...);
}

// Waits until `fd` is readable or `timeoutMs` passed (-1: no limit); true when readable.
bool Readable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int n;
  while ((n = poll(&p, 1, timeoutMs)) < 0 && errno == EINTR) {
  }
  return n > 0;
}

}  // namespace

// Pauses of the shell and media watches (tests shorten them).
int g_shellPollMs = 1000;
int g_mediaPollMs = 1000;
int g_restartDelayMs = 1000;

uint32_t HostMedia() {
  const DWORD drives = GetLogicalDrives();
  uint32_t media = 0;
  for (int i = 0; i < 26; ++i) {
    if (!(drives & (1u << i))) continue;
    const std::u16string root = std::u16string(1, static_cast<char16_t>(u'A' + i)) + u":\\";
    if (GetDriveTypeW(root.c_str()) != DRIVE_REMOVABLE) continue;
    if (GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0)) media |= 1u << i;
  }
  return media;
}

CYQEUtility_ListenerDlg::CYQEUtility_ListenerDlg(MediaSource media) : media_(std::move(media)) {}

CYQEUtility_ListenerDlg::~CYQEUtility_ListenerDlg() {
  sessionWatch_.reset();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    registration_ = 0;
  }
  changed_.notify_all();
  if (stopFd_ >= 0) {
    const uint64_t one = 1;
    (void)!write(stopFd_, &one, sizeof one);
  }
  if (stopEvent_) SetEvent(stopEvent_);
  for (std::thread* t : {&explorer_, &quit_, &mediaWatch_}) {
    if (t->joinable()) t->join();
  }
  if (stopEvent_) CloseHandle(stopEvent_);
  if (stopFd_ >= 0) close(stopFd_);
}

void CYQEUtility_ListenerDlg::PostMessage(UINT message, uintptr_t wParam, intptr_t lParam, std::u16string path) {
  queue_.Post({message, wParam, lParam, std::move(path)});
}

bool CYQEUtility_ListenerDlg::OnInitDialog() {
  stopFd_ = eventfd(0, EFD_CLOEXEC);
  stopEvent_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // The listener's own session, never the first active one of the machine.
  session_ = YQEServiceGlobal::OwnSession();
  if (!session_) {
    Log(u"no logon session of this process: the listener idles");
    return true;
  }
  sessionId_ = session_->id;
  active_ = session_->active;
  locked_ = session_->locked;
  sessionWatch_ = std::make_unique<YQEServiceGlobal::SessionWatch>([this](uint32_t code, uint32_t id) {
    if (id == *sessionId_) PostMessage(WM_WTSSESSION_CHANGE, code, id);
  });
  explorer_ = std::thread([this] { ExplorerWatch(); });
  const std::string pipeName = "\\\\.\\pipe\\YQEListenerPipe_" + std::to_string(session_->id);
  pipe_ = std::make_unique<Pipe>(Pipe::Client, pipeName, 0);
  try {
    pipe_->createPipe();
  } catch (const Pipe::QueueExceprion& e) {
    Log(u"*** Listener *** pipe open error %hs", e.what());
    return false;
  }
  quit_ = std::thread([this, name = u"Global\\YQEListenerQuit_" + jov::Utf8ToUtf16(std::to_string(session_->id))] {
    QuitReceiver(name);
  });
  return true;
}

void CYQEUtility_ListenerDlg::DoModal() {
  if (!OnInitDialog()) return;
  for (;;) {
    const Message m = queue_.Get();
    switch (m.message) {
      case WM_QUIT:
      case WM_CLOSE:
        return;
      case WM_MEDIA_CHANGED:
        OnMediaChanged(static_cast<uint32_t>(m.lParam), m.path);
        break;
      case WM_WTSSESSION_CHANGE:
        OnSessionChange(static_cast<uint32_t>(m.wParam));
        break;
      case WM_RESTART_SHELL:
        OnRestartShell(m.wParam);
        break;
      case WM_TERMINATE_SHELL:
        OnTerminateShell();
        break;
      default:
        break;
    }
  }
}

bool CYQEUtility_ListenerDlg::Send(uint8_t id, const std::u16string& path, const char16_t* name) {
  YQEUtilityIF::WindowEventInfo record{};
  record.eventID = id;
  YQEUtilityIF::copyPath(record.path, path);
  try {
    bool stopped = false;
    if (!pipe_) throw Pipe::QueueExceprion("no pipe");
    pipe_->writePipe(record, stopped);
    return true;
  } catch (const Pipe::QueueExceprion&) {
    Log(u"*** Listener *** send error[GetLastError=%d]", GetLastError());
    PostMessage(WM_CLOSE);
    (void)name;
    return false;
  }
}

void CYQEUtility_ListenerDlg::OnMediaChanged(uint32_t event, const std::u16string& path) {
  Log(u"*** Listener *** OnMediaChanged WPARAM[%X], LPARAM[%X] <<<< \n", 0u, event);
  if (!active_ || locked_) {
    Log(u"*** Listener *** is not active session <<<< \n");
    return;
  }
  uint8_t id;
  const char16_t* name;
  if (event == SHCNE_MEDIAINSERTED) {
    id = ID_MEDIA_INSERTED;
    name = u"SHCNE_MEDIAINSERTED";
  } else if (event == SHCNE_MEDIAREMOVED) {
    id = ID_MEDIA_REMOVED;
    name = u"SHCNE_MEDIAREMOVED";
  } else {
    return;
  }
  Log(u"*** Listener *** send messageName[%ls], path[%ls] <<<< \n", name, path.c_str());
  Send(id, path, name);
}

void CYQEUtility_ListenerDlg::OnSessionChange(uint32_t code) {
  switch (code) {
    case 1:
    case 3:
      active_ = true;
      break;
    case 2:
    case 4:
      active_ = false;
      break;
    case 7:
      locked_ = true;
      break;
    case 8:
      locked_ = false;
      break;
    default:
      break;
  }
}

void CYQEUtility_ListenerDlg::OnRestartShell(uintptr_t firstTime) {
  if (firstTime == 0) {
    Log(u"*** Listener *** send messageName[ID_RESTART_SHELL] <<<<");
    if (!Send(ID_RESTART_SHELL, u"", u"ID_RESTART_SHELL")) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(g_restartDelayMs));
  }
  RegisterMedia();
}

void CYQEUtility_ListenerDlg::OnTerminateShell() {
  Log(u"*** Listener *** send messageName[ID_TERMINATE_SHELL] <<<<");
  Send(ID_TERMINATE_SHELL, u"", u"ID_TERMINATE_SHELL");
  bool held;
  {
    std::lock_guard lock(mutex_);
    held = registration_ != 0;
  }
  if (held) {
    DeregisterMedia();
    Log(u"SHChangeNotifyDeregister result %hs", "success");
  }
}

void CYQEUtility_ListenerDlg::RegisterMedia() {
  DeregisterMedia();
  const uint32_t before = media_();  // the drives of now: a change from the registration on is sent
  uint64_t id;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    id = registration_ = nextRegistration_++;
  }
  mediaWatch_ = std::thread([this, id, before] { MediaWatch(id, before); });
  Log(u"pass SHChangeNotifyRegisterImpl return(%d)", static_cast<int>(id));
}

void CYQEUtility_ListenerDlg::DeregisterMedia() {
  {
    std::lock_guard lock(mutex_);
    registration_ = 0;
  }
  changed_.notify_all();
  if (mediaWatch_.joinable()) mediaWatch_.join();
}

void CYQEUtility_ListenerDlg::MediaWatch(uint64_t registration, uint32_t before) {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait_for(lock, std::chrono::milliseconds(g_mediaPollMs),
                      [&] { return stopping_ || registration_ != registration; });
    if (stopping_ || registration_ != registration) return;
    lock.unlock();
    const uint32_t now = media_();
    for (int i = 0; i < 26; ++i) {
      const uint32_t bit = 1u << i;
      if ((now ^ before) & bit) {
        const std::u16string root = std::u16string(1, static_cast<char16_t>(u'A' + i)) + u":\\";
        PostMessage(WM_MEDIA_CHANGED, 0, (now & bit) ? SHCNE_MEDIAINSERTED : SHCNE_MEDIAREMOVED, root);
      }
    }
    before = now;
    lock.lock();
  }
}

void CYQEUtility_ListenerDlg::ExplorerWatch() {
  Log(u"explorerWatchThread start[sid:%d]\n", static_cast<int>(session_->id));
  const std::u16string shell = jov::Utf8ToUtf16(session_->shell);
  uintptr_t firstTime = 1;
  for (;;) {
    pid_t pid = 0;
    bool stopped = false;
    while (!DRULWinUtil::findTarget(session_->id, shell, &pid)) {
      if (Readable(stopFd_, g_shellPollMs)) {
        stopped = true;
        break;
      }
    }
    if (stopped) break;
    const int process = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    Log(u"findTarget OK [sid=%d HANDLE=0x%08X]", static_cast<int>(session_->id), static_cast<unsigned>(process));
    PostMessage(WM_RESTART_SHELL, firstTime);
    Log(u" *** explorerWatchThread waitStart");
    pollfd waits[2] = {{stopFd_, POLLIN, 0}, {process, POLLIN, 0}};
    int n;
    while ((n = poll(waits, process >= 0 ? 2 : 1, -1)) < 0 && errno == EINTR) {
    }
    if (process >= 0) close(process);
    if (waits[0].revents) {
      Log(u"explorerWatchThread stopReceived");
      break;
    }
    PostMessage(WM_TERMINATE_SHELL);
    Log(u"explorerWatchThread Explorer terminated");
    firstTime = 0;
  }
  Log(u"*** explorerWatchThread MessageLoop Finished\n");
}

void CYQEUtility_ListenerDlg::QuitReceiver(std::u16string name) {
  HANDLE quit = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
  if (quit) {
    const HANDLE waits[2] = {quit, stopEvent_};
    const DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    CloseHandle(quit);
    if (result != WAIT_OBJECT_0) return;
  }
  PostMessage(WM_QUIT);
}

void ParentProcessWatcher(std::optional<uint32_t> sessionId, HANDLE stop) {
  std::u16string name = u"Global\\JOVUtilityProcessMutexName";
  if (sessionId) name += u"_" + jov::Utf8ToUtf16(std::to_string(*sessionId));
  HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name.c_str());
  if (!mutex) return;
  const HANDLE waits[2] = {mutex, stop};
  const DWORD result = WaitForMultipleObjects(2, waits, FALSE, INFINITE);
  if (result == WAIT_ABANDONED_0) std::_Exit(1);  // the Utility ended without releasing its mutex
  if (result == WAIT_OBJECT_0) ReleaseMutex(mutex);
  CloseHandle(mutex);
}

}  // namespace YQEUtilityListener
