// The environment of a session's programs and the watch of session changes.
#include "win32/sessions.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <map>

#include "base/machine.h"

extern char** environ;

namespace jov::win32 {

std::vector<std::string> SessionEnvironment(const LogonSession& session) {
  // The machine root is the caller's, also when it runs on the default one: it marks the program's
  // processes as this machine's (win32/processes.h, OnThisMachine).
  std::vector<std::string> env{"JOV_ROOT=" + MachineRootPath().string()};
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("JOV_ROOT=", 0) == 0) continue;
    if (v.rfind("JOV_", 0) == 0 || v.rfind("PATH=", 0) == 0 || v.rfind("LANG=", 0) == 0 ||
        v.rfind("ASAN_OPTIONS=", 0) == 0 || v.rfind("UBSAN_OPTIONS=", 0) == 0) {
      env.push_back(v);
    }
  }
  env.push_back("HOME=" + session.home);
  env.push_back("USER=" + session.user);
  env.push_back("LOGNAME=" + session.user);
  if (!session.display.empty()) env.push_back("DISPLAY=" + session.display);
  if (!session.wayland.empty()) env.push_back("WAYLAND_DISPLAY=" + session.wayland);
  if (!session.runtime.empty()) env.push_back("XDG_RUNTIME_DIR=" + session.runtime);
  return env;
}


namespace {

// The state of every session: active and locked, by session number.
std::map<uint32_t, std::pair<bool, bool>> SessionStates() {
  std::map<uint32_t, std::pair<bool, bool>> states;
  for (const auto& session : EnumerateSessions()) states[session.id] = {session.active, session.locked};
  return states;
}

}  // namespace

SessionWatch::SessionWatch(std::function<void(uint32_t, uint32_t)> changed) : changed_(std::move(changed)) {
  inotify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  stop_ = eventfd(0, EFD_CLOEXEC);
  if (inotify_ < 0 || stop_ < 0) return;
  const auto folder = jov::win32::SessionsFolder();
  inotify_add_watch(inotify_, folder.c_str(), IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_CLOSE_WRITE);
  // The sessions of now, taken once the folder is watched: a change from here on is seen.
  thread_ = std::thread([this, before = SessionStates()] { Run(before); });
}

SessionWatch::~SessionWatch() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)!write(stop_, &one, sizeof one);
    thread_.join();
  }
  if (inotify_ >= 0) close(inotify_);
  if (stop_ >= 0) close(stop_);
}

void SessionWatch::Run(std::map<uint32_t, std::pair<bool, bool>> before) {
  for (;;) {
    pollfd waits[2] = {{stop_, POLLIN, 0}, {inotify_, POLLIN, 0}};
    if (poll(waits, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[0].revents) return;
    char buffer[4096];
    while (read(inotify_, buffer, sizeof buffer) > 0) {
    }
    const auto now = SessionStates();
    for (const auto& [id, state] : now) {
      auto was = before.find(id);
      if (was == before.end()) {
        changed_(kSessionLogon, id);
        continue;
      }
      if (state.first != was->second.first) changed_(state.first ? kSessionConnect : kSessionDisconnect, id);
      if (state.second != was->second.second) changed_(state.second ? kSessionLock : kSessionUnlock, id);
    }
    for (const auto& [id, state] : before) {
      if (!now.count(id)) changed_(kSessionLogoff, id);
    }
    before = now;
  }
}

}  // namespace jov::win32
