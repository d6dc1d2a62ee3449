// Logon sessions from logind's state files or from the machine's session.conf.
#include "win32/sessions.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "base/machine.h"

namespace jov::win32 {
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
    session.remote = Yes(values["REMOTE"]) || values["SEAT"].empty();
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
  session.remote = Yes(values["remote"]);
  if (values["user"].empty() || !FillUser(values["user"], &session)) return std::nullopt;
  if (!values["home"].empty()) session.home = values["home"];
  return session;
}

}  // namespace

bool LogindRuns() { return std::filesystem::exists(kLogindSeats / "seat0"); }

std::filesystem::path SessionsFolder() { return LogindRuns() ? kLogindSessions : jov::MachineRoot(); }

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

bool IsRemoteSession() {
  const auto own = OwnSession();
  return own && own->remote;
}

}  // namespace jov::win32
