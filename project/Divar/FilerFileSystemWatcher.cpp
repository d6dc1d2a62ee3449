#include "FilerFileSystemWatcher.h"

#include <atomic>
#include <cstddef>
#include <mutex>
#include <thread>

#include "DivarLog.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"
#include "win32/file.h"
#include "kernel/fsrtl.h"
#include "win32/synch.h"

namespace {

constexpr const char16_t* kSource = u"FilerFileSystemWatcher";

std::u16string wide(const QString& text) { return text.toStdU16String(); }

void log(const char16_t* function, const char16_t* format, const QString& path) {
  DIVAR_LOG(DivarLog::kDebug, kSource, function, format, wide(path));
}

QString pathOf(const std::shared_ptr<SignalParameterHolder>& holder) {
  return dynamic_cast<const TypedParameterHolder<QString>&>(*holder).value;
}

}  // namespace

// The watch of one cartridge drive: a thread keeps a change request of the drive's root, subtree
// included, armed and posts the folders whose listing changed to the watcher at each completion (the
// folder holding each changed entry, and a removed or renamed entry itself). The root's handle keeps
// the changes that come while the thread re-arms, so none is missed; too many for the buffer post
// "everything". Watching the root rather than each folder leaves the watched folders free to be
// deleted. A failed request (the drive went) posts everything and ends the watch.
class CartridgeDriveWatch {
 public:
  CartridgeDriveWatch(const QString& root, JOVDriveFileSystemWatcher* receiver) {
    const std::u16string native = QString(root).replace(u'/', u'\\').toStdU16String();
    folder = CreateFileW(native.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OVERLAPPED, nullptr);
    if (folder == INVALID_HANDLE_VALUE) {
      DIVAR_LOG(DivarLog::kInfo, kSource, u"CartridgeDriveWatch::CartridgeDriveWatch", u"open failed(%u) [%s]",
                GetLastError(), native);
      return;
    }
    done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    thread = std::thread([this, receiver] { run(receiver); });
  }

  ~CartridgeDriveWatch() {
    {
      std::lock_guard lock(mutex);
      stop = true;
      // Ends the waiting request.
      if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    }
    if (thread.joinable()) thread.join();
    if (done) CloseHandle(done);
  }

 private:
  // The folders (relative to the root, "/"-separated, "" for the root) the records name as changed.
  static QStringList changedFolders(const std::vector<DWORD>& records, DWORD bytes) {
    QStringList folders;
    constexpr DWORD kHeader = offsetof(FILE_NOTIFY_INFORMATION, FileName);
    for (DWORD at = 0; at + kHeader <= bytes;) {
      const auto* record = reinterpret_cast<const FILE_NOTIFY_INFORMATION*>(
          reinterpret_cast<const uint8_t*>(records.data()) + at);
      if (at + kHeader + record->FileNameLength > bytes) break;
      const QString name = QString::fromUtf16(reinterpret_cast<const char16_t*>(record->FileName),
                                              record->FileNameLength / sizeof(WCHAR))
                               .replace(u'\\', u'/');
      const int slash = name.lastIndexOf(u'/');
      folders << (slash < 0 ? QString() : name.left(slash));
      if (record->Action == FILE_ACTION_REMOVED || record->Action == FILE_ACTION_RENAMED_OLD_NAME) folders << name;
      if (!record->NextEntryOffset) break;
      at += record->NextEntryOffset;
    }
    folders.removeDuplicates();
    return folders;
  }

  void run(JOVDriveFileSystemWatcher* receiver) {
    constexpr DWORD kFilter = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME |
                              FILE_NOTIFY_CHANGE_ATTRIBUTES | FILE_NOTIFY_CHANGE_SIZE | FILE_NOTIFY_CHANGE_LAST_WRITE;
    std::vector<DWORD> records(16 * 1024);
    for (;;) {
      OVERLAPPED overlapped{};
      overlapped.hEvent = done;
      bool armed;
      {
        std::lock_guard lock(mutex);
        if (stop) return;
        armed = ReadDirectoryChangesW(folder, records.data(), DWORD(records.size() * sizeof(DWORD)), TRUE, kFilter,
                                      nullptr, &overlapped, nullptr) ||
                GetLastError() == ERROR_IO_PENDING;
      }
      bool completed = false;
      DWORD bytes = 0;
      if (armed) {
        WaitForSingleObject(done, INFINITE);
        std::lock_guard lock(mutex);
        if (stop) return;
        completed = GetOverlappedResult(folder, &overlapped, &bytes, FALSE);
      }
      // No records: more changes than the buffer holds, or the end of the watch.
      const bool everything = !completed || bytes == 0;
      const QStringList folders = everything ? QStringList() : changedFolders(records, bytes);
      QMetaObject::invokeMethod(
          receiver, [receiver, folders, everything] { receiver->on_driveChanges(folders, everything); },
          Qt::QueuedConnection);
      if (!completed) {
        DIVAR_LOG(DivarLog::kInfo, kSource, u"CartridgeDriveWatch::run", u"watch ended(%u)", GetLastError());
        return;
      }
    }
  }

  std::mutex mutex;  // guards stop and the handle's use against its close
  bool stop = false;
  HANDLE folder = INVALID_HANDLE_VALUE;
  HANDLE done = nullptr;
  std::thread thread;
};

// ---- Adapters ---------------------------------------------------------------------------------------

PathSignalDelayAdapter::PathSignalDelayAdapter(const char16_t* owner) : owner(owner) {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"PathSignalDelayAdapter::PathSignalDelayAdapter", u"%s", std::u16string(owner));
  setDelayInterval(500);
}

void PathSignalDelayAdapter::adapt_directoryChanged(const QString& path) {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"PathSignalDelayAdapter::adapt_directoryChanged", u"%s path=%s",
            std::u16string(owner), wide(path));
  addHolder(container, std::make_shared<TypedParameterHolder<QString>>(path));
}

// ---- FilerFileSystemWatcher -------------------------------------------------------------------------

QString FilerFileSystemWatcher::slashed(const QString& path) { return QString(path).replace(u'\\', u'/'); }

bool FilerFileSystemWatcher::isSkipped(const QString& path) { return isFtp(path) || path.startsWith(u"//"); }

FilerFileSystemWatcher::WatchingInfo* FilerFileSystemWatcher::findWatching(const QString& path) {
  for (WatchingInfo& info : watchingInfo) {
    if (info.path == path) return &info;
  }
  return nullptr;
}

int FilerFileSystemWatcher::refCount(const QString& path) const {
  for (const WatchingInfo& info : watchingInfo) {
    if (info.path == slashed(path)) return info.refcnt;
  }
  return 0;
}

QStringList FilerFileSystemWatcher::recordedPaths() const {
  QStringList paths;
  for (const WatchingInfo& info : watchingInfo) paths << info.path;
  return paths;
}

void FilerFileSystemWatcher::addWatchInfo(const QString& path) {
  log(u"FilerFileSystemWatcher::addWatchInfo", u"%s", path);
  watchingInfo.append({path, 1});
}

void FilerFileSystemWatcher::addPath(const QString& given) {
  const QString path = slashed(given);
  log(u"FilerFileSystemWatcher::addPath", u"%s", path);
  if (isSkipped(path)) return;
  if (WatchingInfo* info = findWatching(path)) {
    ++info->refcnt;
  } else {
    addWatchInfo(path);
    watchPath(path);
  }
  DIVAR_LOG(DivarLog::kDebug, kSource, u"FilerFileSystemWatcher::addPath", u"%s:refcnt=%d", wide(path), refCount(path));
}

void FilerFileSystemWatcher::removePath(const QString& given) {
  const QString path = slashed(given);
  log(u"FilerFileSystemWatcher::removePath", u"%s", path);
  if (isSkipped(path)) return;
  WatchingInfo* info = findWatching(path);
  if (!info) return;
  int count = -1;
  if (info->refcnt < 2) {
    unwatchPath(path);
    log(u"FilerFileSystemWatcher::removeWatchInfo", u"%s", path);
    watchingInfo.removeIf([&](const WatchingInfo& entry) { return entry.path == path; });
  } else {
    count = --info->refcnt;
  }
  DIVAR_LOG(DivarLog::kDebug, kSource, u"FilerFileSystemWatcher::removePath", u"%s:refcnt=%d", wide(path), count);
}

void FilerFileSystemWatcher::removePath_allunder(const QString& given) {
  const QString path = slashed(given);
  if (isFtp(path)) return;
  removePath(path);
  const QString prefix = path.endsWith(u'/') ? path : path + u'/';
  QStringList below;
  for (const WatchingInfo& info : watchingInfo) {
    if (info.path.startsWith(prefix)) below << info.path;
  }
  for (auto it = below.crbegin(); it != below.crend(); ++it) removePath(*it);
}

void FilerFileSystemWatcher::removeall() {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"FilerFileSystemWatcher::removeall", u"[***QFileSystemWatcher***]");
  const QStringList watched = directories();
  for (const QString& path : watched) log(u"FilerFileSystemWatcher::removeall", u"[***Watched***] [%s]", path);
  watchingInfo.clear();
  for (const QString& path : watched) unwatchPath(path);
  DIVAR_LOG(DivarLog::kDebug, kSource, u"FilerFileSystemWatcher::removeall", u"done");
}

void FilerFileSystemWatcher::addIgnorePath(const QString& given) {
  if (isFtp(given)) return;
  const QString path = slashed(given);
  for (IgnoreInfo& info : ignoreInfo) {
    if (info.path == path) {
      ++info.refcnt;
      return;
    }
  }
  ignoreInfo.append({path, false, 1});
}

void FilerFileSystemWatcher::removeIgnorePath(const QString& given) {
  if (isFtp(given)) return;
  const QString path = slashed(given);
  for (auto it = ignoreInfo.begin(); it != ignoreInfo.end(); ++it) {
    if (it->path != path) continue;
    if (--it->refcnt > 0) return;
    const bool changed = it->changed;
    ignoreInfo.erase(it);
    if (changed) {
      log(u"FilerFileSystemWatcher::removeIgnorePath", u"emit ignored signal[%s]", path);
      emitdirectoryChanged(path);
    }
    return;
  }
}

void FilerFileSystemWatcher::emitIgnoredChange(const QString& given) {
  if (isFtp(given)) return;
  const QString path = slashed(given);
  for (IgnoreInfo& info : ignoreInfo) {
    if (info.path == path && info.changed && info.refcnt <= 1) {
      log(u"FilerFileSystemWatcher::emitIgnoredChange", u"emit ignored signal[%s]", path);
      info.changed = false;
      emitdirectoryChanged(path);
      return;
    }
  }
}

void FilerFileSystemWatcher::changeDirectoryCheck(const QString& given) {
  const QString path = slashed(given);
  for (IgnoreInfo& info : ignoreInfo) {
    if (info.path == path) {
      info.changed = true;
      log(u"FilerFileSystemWatcher::changeDirectoryCheck", u"path(%s) is ignored.", path);
      return;
    }
  }
  emitdirectoryChanged(path);
}

// ---- LocalDriveFileSystemWatcher --------------------------------------------------------------------

LocalDriveFileSystemWatcher::LocalDriveFileSystemWatcher(QObject* parent)
    : FilerFileSystemWatcher(parent), adapter(std::make_unique<LocalFileSystemWatcherSignalDelayAdapter>()) {
  connect(&system, &QFileSystemWatcher::directoryChanged, this, [this](const QString& hostPath) {
    emit directoryChanged(pathOfHost.value(hostPath, JOVUtil::fromHostPath(hostPath)));
  });
  connect(this, &FilerFileSystemWatcher::directoryChanged, this,
          &LocalDriveFileSystemWatcher::directoryChanged_filterToIgnore);
  connect(adapter.get(), &JOVSignalDelayAdapter::delayed_signal, this,
          &LocalDriveFileSystemWatcher::on_directoryChanged_form_adapter);
}

LocalDriveFileSystemWatcher::~LocalDriveFileSystemWatcher() = default;

void LocalDriveFileSystemWatcher::watchPath(const QString& path) {
  const QString host = JOVUtil::toHostPath(path);
  pathOfHost.insert(host, path);
  system.addPath(host);
}

void LocalDriveFileSystemWatcher::unwatchPath(const QString& path) {
  const QString host = JOVUtil::toHostPath(path);
  pathOfHost.remove(host);
  system.removePath(host);
}

QStringList LocalDriveFileSystemWatcher::directories() const {
  QStringList paths;
  for (const QString& host : system.directories()) paths << pathOfHost.value(host, host);
  return paths;
}

void LocalDriveFileSystemWatcher::emitdirectoryChanged(const QString& path) {
  log(u"LocalDriveFileSystemWatcher::emitdirectoryChanged", u"emit directoryChanged_fromWatcher(path=%s)", path);
  adapter->adapt_directoryChanged(path);
}

void LocalDriveFileSystemWatcher::on_directoryChanged_form_adapter(holder_container_ptr_type paths) {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"LocalDriveFileSystemWatcher::on_directoryChanged_form_adapter", u"%d",
            int(paths->size()));
  for (const auto& holder : *paths) emit directoryChanged_fromWatcher(pathOf(holder));
}

// ---- JOVDriveFileSystemWatcher ----------------------------------------------------------------------

JOVDriveFileSystemWatcher::JOVDriveFileSystemWatcher(std::shared_ptr<JOVDriveObjectProxy> proxy, QObject* parent)
    : FilerFileSystemWatcher(parent),
      driveProxy(std::move(proxy)),
      adapter(std::make_unique<JOVFileSystemWatcherSignalDelayAdapter>()) {
  // A tree's listing comes from the drive's listing thread, queued.
  qRegisterMetaType<const JOVTreeView*>();
  connect(driveProxy.get(), &JOVDriveObjectProxy::on_fileWatchRestart, this,
          &JOVDriveFileSystemWatcher::on_fileWatchRestart);
  connect(this, &FilerFileSystemWatcher::directoryChanged, this,
          &JOVDriveFileSystemWatcher::on_directoryChanged_to_adapter);
  connect(adapter.get(), &JOVSignalDelayAdapter::delayed_signal, this,
          &JOVDriveFileSystemWatcher::on_directoryChanged_form_adapter);
  connect(driveProxy.get(), &JOVDriveObjectProxy::on_directoryChanged, this,
          qOverload<const DirectoryChangedInfomation&>(&JOVDriveFileSystemWatcher::on_change_dir));
  connect(driveProxy.get(), &JOVDriveObjectProxy::on_directoryUpdated, this,
          qOverload<const DirectoryInformation&>(&JOVDriveFileSystemWatcher::on_change_dir));
  connect(driveProxy.get(), &JOVDriveObjectProxy::directoryUpdatedTreeSignal, this,
          &JOVDriveFileSystemWatcher::directoryUpdatedTreeSignal);
}

// The drive's watch ends (and joins its thread) before the adapter and the lists go.
JOVDriveFileSystemWatcher::~JOVDriveFileSystemWatcher() { system.reset(); }

void JOVDriveFileSystemWatcher::addPath(const QString& given) {
  const QString path = slashed(given);
  log(u"JOVDriveFileSystemWatcher::addPath", u"%s", path);
  if (WatchingInfo* info = findWatching(path)) {
    ++info->refcnt;
  } else {
    addWatchInfo(path);
    if (jovwatching_) watchPath(path);
  }
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JOVDriveFileSystemWatcher::addPath", u"%s:refcnt=%d,jovwatching_=%d",
            wide(path), refCount(path), int(jovwatching_));
}

// A drive's root is "x:/" however it was written ("E:", "E:/").
QString JOVDriveFileSystemWatcher::folderKey(const QString& path) {
  QString key = path.toCaseFolded();
  while (key.endsWith(u'/') && key.size() > 3) key.chop(1);
  if (key.size() == 2 && key[1] == u':') key += u'/';
  return key;
}

void JOVDriveFileSystemWatcher::watchPath(const QString& path) {
  QStringList& forms = systemPaths[folderKey(path)];
  if (!forms.contains(path)) forms << path;
  if (!system) {
    systemRoot = QString::fromStdU16String(driveProxy->getDriveRoot());
    if (!systemRoot.endsWith(u'/')) systemRoot += u'/';
    system = std::make_unique<CartridgeDriveWatch>(systemRoot, this);
  }
}

void JOVDriveFileSystemWatcher::unwatchPath(const QString& path) {
  const auto watched = systemPaths.find(folderKey(path));
  if (watched != systemPaths.end()) {
    watched->removeAll(path);
    if (watched->isEmpty()) systemPaths.erase(watched);
  }
  if (systemPaths.isEmpty()) system.reset();
}

QStringList JOVDriveFileSystemWatcher::directories() const {
  QStringList all;
  for (const QStringList& forms : systemPaths) all << forms;
  return all;
}

void JOVDriveFileSystemWatcher::on_driveChanges(const QStringList& folders, bool everything) {
  QStringList changed;
  if (everything) {
    changed = directories();
  } else {
    for (const QString& folder : folders) changed << systemPaths.value(folderKey(systemRoot + folder));
  }
  for (const QString& path : changed) emit directoryChanged(path);
}

void JOVDriveFileSystemWatcher::emitdirectoryChanged(const QString& path) {
  log(u"JOVDriveFileSystemWatcher::emitdirectoryChanged", u"path=[%s]", path);
  adapter->adapt_directoryChanged(path);
}

void JOVDriveFileSystemWatcher::on_directoryChanged_to_adapter(const QString& dir) {
  log(u"JOVDriveFileSystemWatcher::on_directoryChanged_to_adapter", u"path=%s", dir);
  const QString folder = QString(dir).replace(u'/', u'\\').mid(2);
  if (folder.size() < 2 || driveProxy->getChildListNodeTest(folder.toStdU16String())) {
    changeDirectoryCheck(dir);
    return;
  }
  // The folder itself went: its parent changed, whatever the ignore list holds.
  const QString parent = slashed(dir).left(slashed(dir).lastIndexOf(u'/'));
  log(u"JOVDriveFileSystemWatcher::on_directoryChanged_to_adapter", u"new path=%s", parent);
  emitdirectoryChanged(parent);
}

void JOVDriveFileSystemWatcher::directoryChanged_ex(const QString& dir) {
  log(u"JOVDriveFileSystemWatcher::directoryChanged_ex", u"dir=%s", dir);
  on_directoryChanged_to_adapter(dir);
}

void JOVDriveFileSystemWatcher::on_directoryChanged_form_adapter(holder_container_ptr_type paths) {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JOVDriveFileSystemWatcher::on_directoryChanged_form_adapter", u"%d",
            int(paths->size()));
  for (const auto& holder : *paths) requestDirectoryList(pathOf(holder));
}

void JOVDriveFileSystemWatcher::requestDirectoryList(const QString& path) {
  std::vector<const JOVFilerFileListModel*> lists;
  emit isNeedUpdateListSignal(path, lists);
  std::vector<const JOVTreeView*> trees;
  emit isNeedUpdateTreeSignal(path, trees, driveProxy);
  if (lists.empty() && trees.empty()) return;
  // One listing for every list and tree that asked (a tree that asked waits for it).
  driveProxy->requestDirectoryUpdate(path, lists, trees);
}

void JOVDriveFileSystemWatcher::watchStart() {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JOVDriveFileSystemWatcher::watchStart", u"");
  jovwatching_ = true;
  for (const WatchingInfo& info : watchingInfo) watchPath(info.path);
}

void JOVDriveFileSystemWatcher::watchStop() {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JOVDriveFileSystemWatcher::watchStop", u"");
  jovwatching_ = false;
  systemPaths.clear();
  system.reset();
}

void JOVDriveFileSystemWatcher::fileWatchStop() {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JOVDriveFileSystemWatcher::fileWatchStop", u"");
  watchStop();
}

void JOVDriveFileSystemWatcher::on_fileWatchRestart(JOVExplorerLib::STRING driveName, JOVUtil::Lock* lock) {
  DIVAR_LOG(DivarLog::kDebug, kSource, u"JOVDriveFileSystemWatcher::on_fileWatchRestart", u"%s", driveName);
  watchStart();
  if (lock) lock->unlock();
}

void JOVDriveFileSystemWatcher::replaceWatchRoot(const QString& before, const QString& after) {
  QList<WatchingInfo> renamed = watchingInfo;
  for (WatchingInfo& info : renamed) info.path.replace(before, after);
  removeall();
  watchingInfo = renamed;
  if (jovwatching_) {
    for (const WatchingInfo& info : watchingInfo) watchPath(info.path);
  }
}
