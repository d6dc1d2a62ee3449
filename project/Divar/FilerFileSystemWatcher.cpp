#include "FilerFileSystemWatcher.h"

#include "DivarLog.h"
#include "JOVDriveObjectProxy.h"
#include "JOVFilerShell.h"
#include "JOVHostPath.h"

// ---- FilerFileSystemWatcher -------------------------------------------------------------------------

void FilerFileSystemWatcher::addPath(const QString& path) {
  if (counts_[path]++ == 0) watch(path);
}

void FilerFileSystemWatcher::removePath(const QString& path) {
  auto count = counts_.find(path);
  if (count == counts_.end()) return;
  if (--*count == 0) {
    counts_.erase(count);
    unwatch(path);
  }
}

void FilerFileSystemWatcher::addIgnorePath(const QString& path) { ignored_.insert(path); }

void FilerFileSystemWatcher::removeIgnorePath(const QString& path) { ignored_.remove(path); }

void FilerFileSystemWatcher::emitIgnoredChange(const QString& path) {
  if (heldBack_.remove(path)) report(path);
}

void FilerFileSystemWatcher::changed(const QString& path) {
  if (ignored_.contains(path)) {
    heldBack_.insert(path);
    return;
  }
  report(path);
}

// ---- LocalDriveFileSystemWatcher --------------------------------------------------------------------

LocalDriveFileSystemWatcher::LocalDriveFileSystemWatcher(QObject* parent) : FilerFileSystemWatcher(parent) {
  delay_.setSingleShot(true);
  delay_.setInterval(kDelayMs);
  connect(&watcher_, &QFileSystemWatcher::directoryChanged, this,
          [this](const QString& hostPath) { changed(JOVUtil::fromHostPath(hostPath)); });
  connect(&delay_, &QTimer::timeout, this, [this] {
    const QSet<QString> paths = std::exchange(pending_, {});
    for (const QString& path : paths) emit directoryChanged_fromWatcher(path);
  });
}

void LocalDriveFileSystemWatcher::emitdirectoryChanged(const QString& path) { report(path); }

void LocalDriveFileSystemWatcher::watch(const QString& path) { watcher_.addPath(JOVUtil::toHostPath(path)); }

void LocalDriveFileSystemWatcher::unwatch(const QString& path) { watcher_.removePath(JOVUtil::toHostPath(path)); }

void LocalDriveFileSystemWatcher::report(const QString& path) {
  pending_.insert(path);
  if (!delay_.isActive()) delay_.start();
}

// ---- JOVDriveFileSystemWatcher ----------------------------------------------------------------------

void JOVDriveFileSystemWatcher::requestDirectoryList(const QString& path) {
  std::vector<const JOVFilerFileListModel*> lists;
  emit isNeedUpdateListSignal(path, lists);
  for (const JOVFilerFileListModel* list : lists) drive_->requestDirectoryList(path, list);
}

void JOVDriveFileSystemWatcher::directoryChanged_ex(const QString& path) {
  DIVAR_LOG(DivarLog::kInfo, u"FilerFileSystemWatcher", u"JOVDriveFileSystemWatcher::directoryChanged_ex", u"dir=%s",
            path.toStdU16String());
  changed(path);
}

// ---- JovFileWatchManager ----------------------------------------------------------------------------

std::shared_ptr<JovFileWatchManager> JovFileWatchManager::getInstance() {
  static const auto instance = std::shared_ptr<JovFileWatchManager>(new JovFileWatchManager);
  return instance;
}

std::shared_ptr<JOVDriveFileSystemWatcher> JovFileWatchManager::getDriveWatcher(const QString& root, bool create) {
  std::shared_ptr<JOVDriveObjectProxy> drive;
  if (!isJOVDrivePath(root, drive)) return {};
  std::lock_guard guard(mutex_);
  auto& watcher = watchers_[QString::fromStdU16String(drive->getDriveRoot())];
  // A watcher of a drive that has gone from this root is replaced.
  if (watcher && watcher->drive() != drive) watcher.reset();
  if (!watcher && create) watcher = std::make_shared<JOVDriveFileSystemWatcher>(drive);
  return watcher;
}
