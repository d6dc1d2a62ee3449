#include "base/machine.h"

#include <cstdlib>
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

}  // namespace

std::filesystem::path MachineRoot() {
  std::lock_guard lock(g_rootMutex);
  if (g_root.empty()) {
    const char* env = std::getenv("JOV_ROOT");
    g_root = std::filesystem::absolute(env && *env ? env : JOV_DEFAULT_ROOT);
  }
  return EnsureDir(g_root, std::filesystem::perms::owner_all | std::filesystem::perms::group_all);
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
