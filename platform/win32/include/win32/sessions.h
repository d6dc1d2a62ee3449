// Logon sessions of the machine: the Linux user sessions.
//
// Where logind runs (/run/systemd/seats/seat0 exists), the sessions are logind's: the active session
// is seat0's active one, and a session's number is logind's session id (sessions whose id is not a
// number, such as logind's "c1" for services, are left out). Elsewhere the machine has the one
// session described in <machine root>/session.conf, so that tests and machines without logind need
// no logind:
//
//   id=1              session number (default 1)
//   user=alice        the session's user (name or uid); no user: no session
//   display=:0        DISPLAY of the session's programs
//   wayland=wayland-0 WAYLAND_DISPLAY
//   runtime=/run/user/1000   XDG_RUNTIME_DIR (default /run/user/<uid>)
//   home=/home/alice  HOME of the session's programs (default the user's home directory)
//   active=yes        whether the session is the active one (default yes)
//   locked=no         whether the session's screen is locked (no program is started then)
//   shell=explorer    the program name of the session's desktop shell (listener's watch)
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace jov::win32 {

struct LogonSession {
  uint32_t id = 0;
  uid_t uid = 0;
  gid_t gid = 0;
  std::string user;
  std::string home;
  std::string display;
  std::string wayland;
  std::string runtime;
  std::string shell = "explorer";
  bool active = false;
  bool locked = false;
  // Without a local seat: logind's sessions with REMOTE set or no SEAT, the configured one with
  // "remote=yes".
  bool remote = false;
};

// The sessions of the machine, active ones first.
std::vector<LogonSession> EnumerateSessions();
// The first active session, or none.
std::optional<LogonSession> ActiveSession();
// The session of this process: logind's session of the process, else the configured one when this
// process runs as its user; none otherwise.
std::optional<LogonSession> OwnSession();

// The remote-session metric (SM_REMOTESESSION): whether this process runs in a logon session without
// a local seat. A process outside every session (a daemon, a test) is not remote.
bool IsRemoteSession();

// Whether logind keeps the sessions; the folder whose changes tell of session changes (logind's
// sessions, or the machine root with its session.conf).
bool LogindRuns();
std::filesystem::path SessionsFolder();

// The environment a program of the session runs with: the caller's machine root (JOV_ROOT, also
// when the caller runs on the default one) and its other JOV_ variables, PATH and LANG
// (and the sanitizers' options), and HOME, USER, LOGNAME, DISPLAY, WAYLAND_DISPLAY and
// XDG_RUNTIME_DIR of the session.
std::vector<std::string> SessionEnvironment(const LogonSession& session);

// The session changes a watch tells of, with the platform's codes (WTS_CONSOLE_CONNECT ...).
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

}  // namespace jov::win32
