#include "JOVFilerShell.h"

#include <QStringList>

#include <mutex>

#include "JOVDriveObjectProxy.h"
#include "JOVExplorerEngine.h"
#include "ftpimpl.h"

namespace {

struct ShellState {
  std::mutex mutex;
  bool drivesHandedIn = false;
  std::vector<std::shared_ptr<JOVDriveObjectProxy>> drives;
  std::shared_ptr<FtpManager> ftpManager;
};

ShellState& state() {
  static ShellState* instance = new ShellState;
  return *instance;
}

QStringList components(const QString& path) { return (path + u'/').split(u'/', Qt::SkipEmptyParts); }

}  // namespace

namespace JOVFilerShell {

void setDriveList(std::vector<std::shared_ptr<JOVDriveObjectProxy>> drives) {
  std::lock_guard guard(state().mutex);
  state().drivesHandedIn = true;
  state().drives = std::move(drives);
}

void useEngineDriveList() {
  std::lock_guard guard(state().mutex);
  state().drivesHandedIn = false;
  state().drives.clear();
}

std::vector<std::shared_ptr<JOVDriveObjectProxy>> getDriveList() {
  {
    std::lock_guard guard(state().mutex);
    if (state().drivesHandedIn) return state().drives;
  }
  const auto drives = JOVExplorerEngine::getJOVExplorerEngine()->getDriveList();
  return {drives.begin(), drives.end()};
}

void setFtpManager(std::shared_ptr<FtpManager> manager) {
  std::lock_guard guard(state().mutex);
  state().ftpManager = std::move(manager);
}

// The handed-in manager (tests), else the engine facade's.
std::shared_ptr<FtpManager> getFtpManager() {
  {
    std::lock_guard guard(state().mutex);
    if (state().ftpManager) return state().ftpManager;
  }
  return JOVExplorerEngine::getJOVExplorerEngine()->getFtpManager();
}

}  // namespace JOVFilerShell

bool isJOVDrivePath(const QString& path, std::shared_ptr<JOVDriveObjectProxy>& drive) {
  for (const auto& candidate : JOVFilerShell::getDriveList()) {
    const QString root = QString::fromStdU16String(candidate->getDriveRoot());
    if (!root.isEmpty() && path.startsWith(root)) {
      drive = candidate;
      return true;
    }
  }
  return false;
}

bool isSamePath(const QString& a, const QString& b) { return components(a) == components(b); }

bool getFtpProxyByHost(const QString& host, std::shared_ptr<FtpProxy>& proxy) {
  const std::shared_ptr<FtpManager> manager = JOVFilerShell::getFtpManager();
  if (!manager) return false;
  proxy = manager->findProxyByHost(host);
  return static_cast<bool>(proxy);
}
