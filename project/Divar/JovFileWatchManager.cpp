#include "JovFileWatchManager.h"

#include "DivarLog.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerGUICommon.h"
#include "JOVFilerShell.h"
#include "JOVUtil.h"

namespace {

constexpr const char16_t* kSource = u"JovFileWatchManager";

QString text(const JOVExplorerLib::STRING& wide) { return QString::fromStdU16String(wide); }

}  // namespace

std::shared_ptr<JovFileWatchManager> JovFileWatchManager::getInstance() {
  static std::shared_ptr<JovFileWatchManager> instance;
  if (!instance) instance = std::make_shared<JovFileWatchManager>(JOVExplorerEngine::getJOVExplorerEngine().get());
  return instance;
}

JovFileWatchManager::JovFileWatchManager(JOVExplorerEngine* engine, QObject* parent) : QObject(parent) {
  const auto drives = JOVFilerShell::getDriveList();
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JovFileWatchManager::JovFileWatchManager", u"jovDriveList.size()=%d",
            int(drives.size()));
  for (const auto& drive : drives) {
    const JOVExplorerLib::STRING root = drive->getDriveRoot();
    registerWatcher(root, std::make_shared<JOVDriveFileSystemWatcher>(drive));
    DIVAR_LOG(DivarLog::kDebug, kSource, u"JovFileWatchManager::JovFileWatchManager", u"connect signal:VolumeName=%s",
              root);
  }
  if (!engine) return;
  connect(engine, &JOVExplorerEngine::on_driveDisconnected, this, &JovFileWatchManager::on_mediaEject);
  connect(engine, &JOVExplorerEngine::on_mediaInject, this, &JovFileWatchManager::on_mediaInject);
  connect(engine, &JOVExplorerEngine::on_mediaEject, this, &JovFileWatchManager::on_mediaEject);
  connect(engine, &JOVExplorerEngine::on_volumenameChange, this, &JovFileWatchManager::on_volumenameChange);
  connect(engine, &JOVExplorerEngine::on_driveError, this, &JovFileWatchManager::on_mediaEject);
  connect(engine, &JOVExplorerEngine::on_driveOK, this, &JovFileWatchManager::on_mediaInject);
  connect(engine, &JOVExplorerEngine::on_watchStop, this, &JovFileWatchManager::on_watchStop);
}

JovFileWatchManager::~JovFileWatchManager() = default;

void JovFileWatchManager::registerWatcher(const JOVExplorerLib::STRING& key,
                                          std::shared_ptr<JOVDriveFileSystemWatcher> watcher) {
  JOVDriveFileSystemWatcher* w = watcher.get();
  watchers[key] = std::move(watcher);
  connect(w, qOverload<const DirectoryChangedInfomation&>(&JOVDriveFileSystemWatcher::on_change_dir), this,
          qOverload<const DirectoryChangedInfomation&>(&JovFileWatchManager::on_change_dir));
  connect(w, qOverload<const DirectoryInformation&>(&JOVDriveFileSystemWatcher::on_change_dir), this,
          qOverload<const DirectoryInformation&>(&JovFileWatchManager::on_change_dir));
  connect(w, &JOVDriveFileSystemWatcher::directoryUpdatedTreeSignal, this,
          &JovFileWatchManager::directoryUpdatedTreeSignal);
  connect(w, &JOVDriveFileSystemWatcher::isNeedUpdateTreeSignal, this, &JovFileWatchManager::isNeedUpdateTreeSignal,
          Qt::DirectConnection);
}

std::shared_ptr<JOVDriveFileSystemWatcher> JovFileWatchManager::getDriveWatcher(const QString& root, bool create) {
  std::shared_ptr<JOVDriveObjectProxy> drive;
  const bool known = isJOVDrivePath(root, drive);
  const auto found = watchers.find(root.toStdU16String());
  if (found != watchers.end()) {
    if (!known || found->second->drive() == drive) return found->second;
    // Another drive has taken the root text since: the watcher of the one that went is dropped.
    watchers.erase(found);
  }
  if (!create || !known || !drive->isMediaInjected()) return {};
  auto watcher = std::make_shared<JOVDriveFileSystemWatcher>(drive);
  registerWatcher(root.toStdU16String(), watcher);
  return watcher;
}

std::shared_ptr<JOVDriveFileSystemWatcher> JovFileWatchManager::watcherOfPath(const QString& path,
                                                                              const char16_t* function) {
  DIVAR_LOG(DivarLog::kDebug, kSource, function, u"path=[%s]", path.toStdU16String());
  std::shared_ptr<JOVDriveObjectProxy> drive;
  if (!isJOVDrivePath(path, drive)) return {};
  return getDriveWatcher(text(drive->getDriveRoot()), false);
}

void JovFileWatchManager::addPath(const QString& path) {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JovFileWatchManager::addPath", u"path=[%s]", path.toStdU16String());
  std::shared_ptr<JOVDriveObjectProxy> drive;
  if (!isJOVDrivePath(path, drive)) return;
  if (const auto watcher = getDriveWatcher(text(drive->getDriveRoot()), true)) watcher->addPath(path);
}

void JovFileWatchManager::removePath(const QString& path) {
  if (const auto watcher = watcherOfPath(path, u"JovFileWatchManager::removePath")) watcher->removePath_allunder(path);
}

void JovFileWatchManager::addIgnorePath(const QString& path) {
  if (const auto watcher = watcherOfPath(path, u"JovFileWatchManager::addIgnorePath")) watcher->addIgnorePath(path);
}

void JovFileWatchManager::removeIgnorePath(const QString& path) {
  if (const auto watcher = watcherOfPath(path, u"JovFileWatchManager::removeIgnorePath")) {
    watcher->removeIgnorePath(path);
  }
}

void JovFileWatchManager::on_mediaInject(JOVExplorerLib::STRING drive) {
  std::shared_ptr<JOVDriveObjectProxy> proxy;
  if (isJOVDrivePath(text(drive), proxy)) registerWatcher(drive, std::make_shared<JOVDriveFileSystemWatcher>(proxy));
}

void JovFileWatchManager::on_mediaEject(JOVExplorerLib::STRING drive) { watchers.erase(drive); }

void JovFileWatchManager::on_volumenameChange(JOVExplorerLib::STRING before, JOVExplorerLib::STRING after) {
  const auto watcher = getDriveWatcher(text(before), false);
  if (!watcher) {
    DIVAR_LOG(DivarLog::kDebug, kSource, u"JovFileWatchManager::on_volumenameChange", u"not found");
    return;
  }
  watchers.erase(before);
  watcher->replaceWatchRoot(text(before), text(after));
  watchers[after] = watcher;
}

void JovFileWatchManager::on_watchStop(JOVExplorerLib::STRING drive, JOVUtil::WatchStop* wait) {
  // The engine thread waits for the release on every path.
  struct Release {
    JOVUtil::WatchStop* wait;
    ~Release() {
      if (wait) wait->unlock();
    }
  } release{wait};
  try {
    if (const auto watcher = getDriveWatcher(text(drive), false)) {
      watcher->fileWatchStop();
      if (wait) wait->stopped = true;
    } else {
      DIVAR_LOG(DivarLog::kDebug, kSource, u"JovFileWatchManager::on_watchStop", u"%s not found", drive);
    }
  } catch (const std::exception& error) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"JovFileWatchManager::on_watchStop", u"%hs", error.what());
  }
}
