// JOVUtility_Listener: relays the user's shell events to the Utility over the listener pipe of the
// listener's own logon session: media inserted (4) and removed (5) on the machine's cartridge
// drives, the session's desktop shell ended (7) and back (6).
//
// The "dialog" is the main thread's message queue; every record is sent from the main thread. The
// shell watch looks for the session's desktop shell (the session's "shell" setting, "explorer" by
// default) once a second; the media watch, running while the shell is registered, compares the
// drives that hold a medium once a second and posts the changes; the session watch posts the
// session's changes (active, locked) as WM_WTSSESSION_CHANGE.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "YQEMessagePipe.h"
#include "message_queue.h"
#include "sessions.h"
#include "win32/windows.h"

namespace YQEUtilityListener {

constexpr UINT WM_QUIT = 0x0012;
constexpr UINT WM_CLOSE = 0x0010;
constexpr UINT WM_WTSSESSION_CHANGE = 0x02B1;
constexpr UINT WM_MEDIA_CHANGED = 0x0464;
constexpr UINT WM_RESTART_SHELL = 0x0465;
constexpr UINT WM_TERMINATE_SHELL = 0x0466;
constexpr uint32_t SHCNE_MEDIAINSERTED = 0x20;
constexpr uint32_t SHCNE_MEDIAREMOVED = 0x40;
constexpr uint8_t ID_MEDIA_INSERTED = 4, ID_MEDIA_REMOVED = 5, ID_RESTART_SHELL = 6, ID_TERMINATE_SHELL = 7;

// Pauses of the shell and media watches and of the renewal after a shell restart, in ms.
extern int g_shellPollMs;
extern int g_mediaPollMs;
extern int g_restartDelayMs;

// The drive letters that hold a medium now (bit i: letter 'A' + i).
using MediaSource = std::function<uint32_t()>;
// The cartridge drives of the kernel host that answer a volume query.
uint32_t HostMedia();

struct Message {
  UINT message = 0;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  std::u16string path;
};

class CYQEUtility_ListenerDlg {
 public:
  explicit CYQEUtility_ListenerDlg(MediaSource media = HostMedia);
  ~CYQEUtility_ListenerDlg();

  // Initialisation and the message loop; returns when the dialog ends (quit event, failed send).
  void DoModal();
  bool OnInitDialog();
  void PostMessage(UINT message, uintptr_t wParam = 0, intptr_t lParam = 0, std::u16string path = {});
  void OnMediaChanged(uint32_t event, const std::u16string& path);
  void OnSessionChange(uint32_t code);
  void OnRestartShell(uintptr_t firstTime);
  void OnTerminateShell();
  std::optional<uint32_t> sessionId() const { return sessionId_; }
  // Whether the session counts as locked now (read by tests; the main thread writes it).
  bool locked() const { return locked_; }
  // The media watch's registration id; 0 while the shell is not registered.
  uint64_t registration() {
    std::lock_guard lock(mutex_);
    return registration_;
  }

 private:
  using Pipe = YQEUtilityIF::YQEMessagePipe<YQEUtilityIF::WindowEventInfo>;
  bool Send(uint8_t id, const std::u16string& path, const char16_t* name);
  void ExplorerWatch();
  void QuitReceiver(std::u16string name);
  void RegisterMedia();
  void DeregisterMedia();
  void MediaWatch(uint64_t registration, uint32_t before);

  MediaSource media_;
  std::optional<YQEServiceGlobal::LogonSession> session_;
  std::optional<uint32_t> sessionId_;
  std::unique_ptr<Pipe> pipe_;
  std::atomic<bool> active_{true};
  std::atomic<bool> locked_{false};

  YQEServiceGlobal::MessageQueue<Message> queue_;
  std::unique_ptr<YQEServiceGlobal::SessionWatch> sessionWatch_;  // posts this session's changes
  std::mutex mutex_;                 // the watchers' state below
  std::condition_variable changed_;  // the media watch's registration changed or the dialog ends
  bool stopping_ = false;          // the watchers end
  uint64_t registration_ = 0;      // the media watch's registration id (0: none)
  uint64_t nextRegistration_ = 1;
  std::thread explorer_, quit_, mediaWatch_;
  int stopFd_ = -1;             // readable once the dialog ends (the shell watch's stop)
  HANDLE stopEvent_ = nullptr;  // set once the dialog ends (the quit receiver's stop)
};

// Waits for the Utility's process mutex of the session (or the stop event); a mutex abandoned by a
// Utility that ended without releasing it ends the whole process at once with exit code 1.
void ParentProcessWatcher(std::optional<uint32_t> sessionId, HANDLE stop);

}  // namespace YQEUtilityListener
