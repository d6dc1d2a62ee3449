#include "base/machine.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>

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
    g_root = std::filesystem::absolute(env && *env ? env : JOV_DEFAULT_ROOT);
  }
  return g_root;
}

}  // namespace

std::filesystem::path MachineRoot() {
  return EnsureDir(RootPath(), std::filesystem::perms::owner_all | std::filesystem::perms::group_all);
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
  return EnsureDir(MachineRoot() / "run",
                   std::filesystem::perms::owner_all | std::filesystem::perms::group_all);
}

std::filesystem::path UnitsDir() { return MachineRoot() / "units"; }

}  // namespace jov
