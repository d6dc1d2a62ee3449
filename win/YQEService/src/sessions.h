// Logon sessions of the machine (win32/sessions.h), the environment of a session's programs, and the
// watch of session changes.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "win32/sessions.h"

namespace YQEServiceGlobal {

using jov::win32::ActiveSession;
using jov::win32::EnumerateSessions;
using jov::win32::LogonSession;
using jov::win32::OwnSession;

// The environment a program of the session runs with: the service's JOV_ variables and PATH, and
// HOME, USER, LOGNAME, SHELL, DISPLAY, WAYLAND_DISPLAY and XDG_RUNTIME_DIR of the session.
std::vector<std::string> SessionEnvironment(const LogonSession& session);

}  // namespace YQEServiceGlobal

namespace YQEServiceGlobal {

// The session changes a watch tells of, with the platform's codes.
constexpr uint32_t kSessionConnect = 1, kSessionDisconnect = 2, kSessionLogon = 5, kSessionLogoff = 6,
                   kSessionLock = 7, kSessionUnlock = 8;

// Tells of session changes: watches logind's session folder, or the machine root's session.conf, and
// calls `changed` (code, session number) for every session that came (logon) or went (logoff), became
// active (connect) or not (disconnect), was locked or unlocked. The calls come from the watch's own
// thread.
class SessionWatch {
 public:
  explicit SessionWatch(std::function<void(uint32_t code, uint32_t session)> changed);
  ~SessionWatch();
  SessionWatch(const SessionWatch&) = delete;
  SessionWatch& operator=(const SessionWatch&) = delete;

 private:
  void Run(std::map<uint32_t, std::pair<bool, bool>> before);
  std::function<void(uint32_t, uint32_t)> changed_;
  int inotify_ = -1;
  int stop_ = -1;
  std::thread thread_;
};

}  // namespace YQEServiceGlobal
