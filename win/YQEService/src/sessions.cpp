// Logon sessions from logind's state files or from the machine's session.conf.
#include "sessions.h"

#include <poll.h>
#include <pwd.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/machine.h"

extern char** environ;

namespace YQEServiceGlobal {
namespace {

const std::filesystem::path kLogindSeats = "/run/systemd/seats";
const std::filesystem::path kLogindSessions = "/run/systemd/sessions";

std::map<std::string, std::string> ReadKeyValues(const std::filesystem::path& path) {
  std::map<std::string, std::string> values;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
    values[key] = value;
  }
  return values;
}

bool Yes(const std::string& value) { return value == "yes" || value == "1" || value == "true"; }

bool IsNumber(const std::string& text) {
  return !text.empty() && text.size() < 10 && std::all_of(text.begin(), text.end(), ::isdigit);
}

// The account of a user given by name or number; false when there is none.
bool FillUser(const std::string& user, LogonSession* session) {
  passwd entry{};
  passwd* found = nullptr;
  std::vector<char> buffer(16384);
  if (IsNumber(user)) {
    getpwuid_r(static_cast<uid_t>(std::stoul(user)), &entry, buffer.data(), buffer.size(), &found);
  } else {
    getpwnam_r(user.c_str(), &entry, buffer.data(), buffer.size(), &found);
  }
  if (!found) return false;
  session->uid = found->pw_uid;
  session->gid = found->pw_gid;
  session->user = found->pw_name;
  session->home = found->pw_dir;
  if (session->runtime.empty()) session->runtime = "/run/user/" + std::to_string(found->pw_uid);
  return true;
}

std::vector<LogonSession> LogindSessions() {
  std::vector<LogonSession> sessions;
  const std::string activeId = ReadKeyValues(kLogindSeats / "seat0")["ACTIVE"];
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(kLogindSessions, ec)) {
    const std::string name = entry.path().filename().string();
    if (!IsNumber(name)) continue;
    auto values = ReadKeyValues(entry.path());
    LogonSession session;
    session.id = static_cast<uint32_t>(std::stoul(name));
    session.display = values["DISPLAY"];
    session.active = name == activeId;
    session.locked = Yes(values["LOCKED_HINT"]);
    if (!FillUser(values.count("UID") ? values["UID"] : values["USER"], &session)) continue;
    sessions.push_back(session);
  }
  return sessions;
}

std::optional<LogonSession> ConfiguredSession() {
  const auto path = jov::MachineRoot() / "session.conf";
  if (!std::filesystem::exists(path)) return std::nullopt;
  auto values = ReadKeyValues(path);
  LogonSession session;
  session.id = IsNumber(values["id"]) ? static_cast<uint32_t>(std::stoul(values["id"])) : 1;
  session.display = values["display"];
  session.wayland = values["wayland"];
  session.runtime = values["runtime"];
  if (!values["shell"].empty()) session.shell = values["shell"];
  session.active = !values.count("active") || Yes(values["active"]);
  session.locked = Yes(values["locked"]);
  if (values["user"].empty() || !FillUser(values["user"], &session)) return std::nullopt;
  return session;
}

bool LogindRuns() { return std::filesystem::exists(kLogindSeats / "seat0"); }

}  // namespace

std::vector<LogonSession> EnumerateSessions() {
  std::vector<LogonSession> sessions;
  if (LogindRuns()) {
    sessions = LogindSessions();
  } else if (auto configured = ConfiguredSession()) {
    sessions.push_back(*configured);
  }
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const LogonSession& a, const LogonSession& b) { return a.active && !b.active; });
  return sessions;
}

std::optional<LogonSession> ActiveSession() {
  for (const auto& session : EnumerateSessions()) {
    if (session.active) return session;
  }
  return std::nullopt;
}

std::optional<LogonSession> OwnSession() {
  if (LogindRuns()) {
    // logind's session of this process is named in its cgroup ("session-<id>.scope").
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    while (std::getline(in, line)) {
      const size_t at = line.find("/session-");
      if (at == std::string::npos) continue;
      const size_t end = line.find(".scope", at);
      const std::string id = line.substr(at + 9, end == std::string::npos ? std::string::npos : end - at - 9);
      for (const auto& session : LogindSessions()) {
        if (IsNumber(id) && session.id == std::stoul(id)) return session;
      }
    }
    return std::nullopt;
  }
  auto configured = ConfiguredSession();
  if (configured && configured->uid == geteuid()) return configured;
  return std::nullopt;
}

std::vector<std::string> SessionEnvironment(const LogonSession& session) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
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

}  // namespace YQEServiceGlobal

namespace YQEServiceGlobal {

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
  const auto folder = LogindRuns() ? kLogindSessions : jov::MachineRoot();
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

}  // namespace YQEServiceGlobal
