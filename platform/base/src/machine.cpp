#include "base/machine.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace jov {
namespace {

std::mutex g_rootMutex;
std::filesystem::path g_root;

std::filesystem::path EnsureDir(const std::filesystem::path& p, std::filesystem::perms perms) {
  std::error_code ec;
  if (std::filesystem::create_directories(p, ec)) {
    std::filesystem::permissions(p, perms, ec);
  }
  return p;
}

// The root's path, not created.
std::filesystem::path RootPath() {
  std::lock_guard lock(g_rootMutex);
  if (g_root.empty()) {
    const char* env = std::getenv("JOV_ROOT");
    g_root = env && *env ? std::filesystem::absolute(env) : DefaultMachineRoot();
  }
  return g_root;
}

}  // namespace

std::filesystem::path MachineRoot() {
  // Set-group-ID: what is made below the root takes the root's group, whoever makes it.
  return EnsureDir(RootPath(), std::filesystem::perms::owner_all | std::filesystem::perms::group_all |
                                   std::filesystem::perms::set_gid);
}

std::filesystem::path MachineRootPath() { return RootPath(); }

std::filesystem::path DefaultMachineRoot() { return std::filesystem::absolute(JOV_DEFAULT_ROOT); }

void AdmitMachineGroup(const std::filesystem::path& folder) {
  struct stat root {}, here {};
  if (stat(RootPath().c_str(), &root) != 0 || stat(folder.c_str(), &here) != 0 || !S_ISDIR(here.st_mode) ||
      here.st_uid != geteuid()) {
    return;
  }
  if (here.st_gid != root.st_gid && chown(folder.c_str(), static_cast<uid_t>(-1), root.st_gid) != 0) return;
  const mode_t wanted = (here.st_mode & 07777) | S_ISGID | S_IRWXG;
  if ((here.st_mode & 07777) != wanted) chmod(folder.c_str(), wanted);
}

std::string MachineRootProblem(bool* missing) {
  const std::string root = RootPath().string();
  std::error_code ec;
  const auto status = std::filesystem::status(root, ec);
  if (missing) *missing = status.type() == std::filesystem::file_type::not_found;
  if (status.type() == std::filesystem::file_type::not_found) {
    return "no machine at " + root + ": no such folder (`jovcart create` or `jovcart unit` makes a new machine "
           "there; JOV_ROOT names the machine)";
  }
  if (ec) return "the machine root " + root + ": " + ec.message();
  if (status.type() != std::filesystem::file_type::directory) return "the machine root " + root + " is not a folder";
  if (access(root.c_str(), R_OK | X_OK) != 0) {
    return errno == EACCES ? "permission denied: the machine root " + root + " is open to its owner and group only"
                           : "the machine root " + root + ": " + std::strerror(errno);
  }
  return {};
}

void SetMachineRoot(const std::filesystem::path& root) {
  std::lock_guard lock(g_rootMutex);
  g_root = std::filesystem::absolute(root);
  setenv("JOV_ROOT", g_root.c_str(), 1);
}

std::filesystem::path RuntimeDir() {
  const std::filesystem::path run = MachineRoot() / "run";
  std::error_code ec;
  if (std::filesystem::create_directories(run, ec)) {
    std::filesystem::permissions(run, std::filesystem::perms::owner_all | std::filesystem::perms::group_all, ec);
    AdmitMachineGroup(run);
  }
  return run;
}

void EndWithKernelHost() {
  const char* text = std::getenv(kHostPidVariable);
  const long host = text && *text ? std::strtol(text, nullptr, 10) : 0;
  if (host <= 0) return;
  const int watch = static_cast<int>(syscall(SYS_pidfd_open, static_cast<pid_t>(host), 0));
  if (watch < 0) {
    if (errno == ESRCH) kill(getpid(), SIGTERM);  // gone before this program began to watch
    return;
  }
  std::thread([watch] {
    pollfd ended{watch, POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    close(watch);
    kill(getpid(), SIGTERM);
  }).detach();
}

std::filesystem::path UnitsDir() { return MachineRoot() / "units"; }

}  // namespace jov
