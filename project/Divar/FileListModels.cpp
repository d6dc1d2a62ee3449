// The concrete file list models: where each gets its rows and how it keeps them current.
#include <QDir>

#include "DivarLog.h"
#include "JOVDriveObjectProxy.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerShell.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"
#include "JovFileWatchManager.h"
#include "ftpimpl.h"
#include "win32/file.h"

namespace {

std::u16string wide(const QString& text) { return text.toStdU16String(); }

QString lastComponent(const std::u16string& path) {
  const QString text = QString::fromStdU16String(path);
  return text.mid(text.lastIndexOf(u'/') + 1);
}

// The folder holding a hit, with backslashes.
QString nativeFolder(const QString& path) { return QString(path).replace(u'/', u'\\'); }

// The gate's first half: a change of the shown folder starts a request or becomes the pending one.
// True when a request starts.
bool gateRequest(UpdateRequestGate& gate, const QString& path, const char16_t* source, const char16_t* function) {
  if (gate.requestInFlight) {
    gate.pendingPath = path;
    DIVAR_LOG(DivarLog::kInfo, source, function, u"wait req %s", wide(path));
    return false;
  }
  gate.requestInFlight = true;
  gate.pendingPath.clear();
  DIVAR_LOG(DivarLog::kInfo, source, function, u"req %s", wide(path));
  return true;
}

void gateReset(UpdateRequestGate& gate, const char16_t* source, const char16_t* function) {
  gate.pendingPath.clear();
  gate.requestInFlight = true;
  DIVAR_LOG(DivarLog::kInfo, source, function, u"reset");
}

// The gate's other half: the pending folder, to be reported again; empty when the gate opens.
QString gateNext(UpdateRequestGate& gate, const char16_t* source, const char16_t* function) {
  if (!gate.requestInFlight || gate.pendingPath.isEmpty()) {
    DIVAR_LOG(DivarLog::kInfo, source, function, u"wait clear");
    gate.requestInFlight = false;
    gate.pendingPath.clear();
    return {};
  }
  DIVAR_LOG(DivarLog::kInfo, source, function, u"req %s", wide(gate.pendingPath));
  gate.requestInFlight = false;
  return gate.pendingPath;
}

// Column 7 of a search hit: the folder that holds it, with backslashes (display role and role 14).
template <typename Hit, typename FolderOf>
QVariant hitFolder(const JOVFilerFileListModel& model, const QModelIndex& index, int role, FolderOf folderOf) {
  if (index.column() != 7 || (role != Qt::DisplayRole && role != 14)) return {};
  const auto hit = std::dynamic_pointer_cast<Hit>(model.getItem(index));
  return hit ? QVariant(nativeFolder(folderOf(*hit))) : QVariant();
}

// A rename in the results: true for column 0 of a hit; only the display role changes the row.
template <typename Hit, typename Update>
bool updateHit(const JOVFilerFileListModel& model, const QModelIndex& index, const QVariant& value, int role,
               Update update) {
  const auto hit = std::dynamic_pointer_cast<Hit>(model.getItem(index));
  if (!index.isValid() || !hit || index.column() != 0) return false;
  if (role == Qt::DisplayRole) update(*hit, value.toString());
  return true;
}

template <typename Hit, typename PathOf>
QString hitPath(const JOVFilerFileListModel& model, const QModelIndex& index, bool& isDir, PathOf pathOf) {
  const auto hit = std::dynamic_pointer_cast<Hit>(model.getItem(index));
  if (!hit) return {};
  isDir = hit->isDir();
  return pathOf(*hit);
}

// The source name of this file's log lines.
constexpr const char16_t* kSource = u"FileListModels";

}  // namespace

// ---- Local folder -----------------------------------------------------------------------------------

FileListLocalTableModel::FileListLocalTableModel(const QString& path, QObject* parent)
    : JOVFilerFileListModel(path, HeaderKind::Local, parent, kSource) {
  log(u"FileListLocalTableModel::FileListLocalTableModel", u"%s", path);
  reqReset();
  folderWatcher.addPath(rootPath);
  connect(&folderWatcher, &LocalDriveFileSystemWatcher::directoryChanged_fromWatcher, this,
          &FileListLocalTableModel::directoryChanged);
}

FileListLocalTableModel::~FileListLocalTableModel() {
  log(u"FileListLocalTableModel::~FileListLocalTableModel", u"%s", rootPath);
  folderWatcher.removePath(rootPath);
}

QString FileListLocalTableModel::getFilePath(const QModelIndex& index, bool& isDir) const {
  return rowPath(index, isDir);
}

void FileListLocalTableModel::reqReset() { gateReset(gate_, kSource, u"FileListLocalTableModel::reqReset"); }

void FileListLocalTableModel::reqUpdate(const QString& path) {
  constexpr const char16_t* kFunction = u"FileListLocalTableModel::reqUpdate";
  if (path != rootPath) {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"not equal path: this->absolutePath_[%s], path(argument)[%s]",
              wide(rootPath), wide(path));
    return;
  }
  if (gateRequest(gate_, path, kSource, kFunction)) emit updateReqLocalListSignal(path);
}

void FileListLocalTableModel::reqIfWait() {
  const QString next = gateNext(gate_, kSource, u"FileListLocalTableModel::reqIfWait");
  if (!next.isEmpty()) folderWatcher.emitdirectoryChanged(next);
}

void FileListLocalTableModel::directoryChanged(QString path) { reqUpdate(path); }

void FileListLocalTableModel::emitdirectoryChangedtoWatcherSlot(QString path) {
  folderWatcher.emitdirectoryChanged(path);
}

void FileListLocalTableModel::addIgnorePath(const QString& path) {
  log(u"FileListLocalTableModel::addIgnorePath", u"%s", path);
  folderWatcher.addIgnorePath(path);
}

void FileListLocalTableModel::removeIgnorePath(const QString& path) {
  log(u"FileListLocalTableModel::removeIgnorePath", u"%s", path);
  folderWatcher.removeIgnorePath(path);
}

void FileListLocalTableModel::emitIgnoredChange(const QString& path) {
  log(u"FileListLocalTableModel::emitIgnoredChange", u"%s", path);
  folderWatcher.emitIgnoredChange(path);
}

void FileListLocalTableModel::on_append_filesLocal(SQFileInfoList fileInfoList) {
  appendNew(
      fileInfoList, [](const QFileInfo& info) { return info.fileName(); },
      [](const QFileInfo& info) { return std::make_shared<JOVFileListItem_Local>(info); },
      u"FileListLocalTableModel::on_append_filesLocal");
}

void FileListLocalTableModel::on_change_dir(QString path, QStringList appended, QStringList deleted) {
  for (const QString& name : deleted) {
    if (const int row = findRowByName(name); row >= 0) removeRowAt(row);
  }
  std::vector<JOVFileItemPtr> added;
  for (const QString& name : appended) {
    added.push_back(std::make_shared<JOVFileListItem_Local>(QFileInfo(JOVUtil::toHostPath(joinFilePath(path, name)))));
  }
  appendRows(std::move(added), true);
}

void FileListLocalTableModel::notifyDiffLocalListSlot(std::shared_ptr<LocalListDirectoryChangedInfomation> diffInfo,
                                                      std::shared_ptr<JOVUtil::Lock> lockObject) {
  LockRelease release(std::move(lockObject));
  if (!diffInfo || diffInfo->path != rootPath) return;
  DiffApplyingScope applying;
  int count = 0;
  QStringList deleted = diffInfo->deleted;
  for (int row = static_cast<int>(rows.size()) - 1; row >= 0 && !deleted.isEmpty(); --row) {
    if (deleted.removeOne(rows[row]->fileName())) {
      removeRowAt(row);
      --count;
    }
  }
  count += static_cast<int>(diffInfo->appended.size());
  appendRows(diffInfo->appended, true);
  if (count < 0) emit delListSignal(-count);
}

void FileListLocalTableModel::notifyDiffEndSlot() {
  emit on_contextMenuChange();
  reqIfWait();
}

void FileListLocalTableModel::on_search_finishedSlot() { reqIfWait(); }

bool FileListLocalTableModel::reListupFiles(const QString& path, std::vector<JOVFileItemPtr>& out) {
  const QDir folder(JOVUtil::toHostPath(path), QString(), QDir::NoSort,
                    QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
  for (const QFileInfo& info : folder.entryInfoList()) out.push_back(std::make_shared<JOVFileListItem_Local>(info));
  return true;
}

// ---- Cartridge folder -------------------------------------------------------------------------------

FileListJOVTableModel::FileListJOVTableModel(const QString& path, std::shared_ptr<JOVDriveObjectProxy> drive,
                                             QObject* parent)
    : JOVFilerFileListModel(path, HeaderKind::Cartridge, parent, kSource), driveProxy(std::move(drive)) {
  reqReset();
  if (driveProxy) {
    driveWatcher = JovFileWatchManager::getInstance()->getDriveWatcher(
        QString::fromStdU16String(driveProxy->getDriveRoot()), true);
  }
  if (driveWatcher) {
    connect(driveWatcher.get(), qOverload<const DirectoryChangedInfomation&>(&JOVDriveFileSystemWatcher::on_change_dir),
            this, qOverload<const DirectoryChangedInfomation&>(&FileListJOVTableModel::on_change_dir));
    connect(driveWatcher.get(), qOverload<const DirectoryInformation&>(&JOVDriveFileSystemWatcher::on_change_dir), this,
            qOverload<const DirectoryInformation&>(&FileListJOVTableModel::on_change_dir));
    connect(driveWatcher.get(), &JOVDriveFileSystemWatcher::isNeedUpdateListSignal, this,
            &FileListJOVTableModel::isNeedUpdateListSlot, Qt::DirectConnection);
    connect(driveProxy.get(), &JOVDriveObjectProxy::directoryUpdatedListSignal, this,
            &FileListJOVTableModel::directoryUpdatedListSignal);
    driveWatcher->addPath(rootPath);
  }
}

FileListJOVTableModel::~FileListJOVTableModel() {
  if (driveWatcher) driveWatcher->removePath(rootPath);
}

QString FileListJOVTableModel::getFilePath(const QModelIndex& index, bool& isDir) const {
  return rowPath(index, isDir);
}

void FileListJOVTableModel::reqReset() { gateReset(gate_, kSource, u"FileListJOVTableModel::reqReset"); }

void FileListJOVTableModel::isNeedUpdateListSlot(const QString& path, std::vector<const JOVFilerFileListModel*>& list) {
  constexpr const char16_t* kFunction = u"FileListJOVTableModel::reqUpdate";
  bool wanted = false;
  if (path == rootPath && gateRequest(gate_, path, kSource, kFunction)) {
    list.push_back(this);
    wanted = true;
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"path=%s %hs", wide(path), wanted ? "YES" : "NO");
}

void FileListJOVTableModel::reqIfWait() {
  const QString next = gateNext(gate_, kSource, u"FileListJOVTableModel::reqIfWait");
  if (next.isEmpty() || !driveProxy) return;
  const auto watcher = JovFileWatchManager::getInstance()->getDriveWatcher(
      QString::fromStdU16String(driveProxy->getDriveRoot()), true);
  if (watcher) watcher->emitdirectoryChanged(next);
}

void FileListJOVTableModel::requestDirectoryList(const QString& path) {
  if (driveWatcher) driveWatcher->requestDirectoryList(path);
}

void FileListJOVTableModel::addIgnorePath(const QString& path) {
  log(u"FileListJOVTableModel::addIgnorePath", u"%s", path);
  if (driveWatcher) driveWatcher->addIgnorePath(path);
}

void FileListJOVTableModel::removeIgnorePath(const QString& path) {
  log(u"FileListJOVTableModel::removeIgnorePath", u"%s", path);
  if (driveWatcher) driveWatcher->removeIgnorePath(path);
}

void FileListJOVTableModel::emitIgnoredChange(const QString& path) {
  log(u"FileListJOVTableModel::emitIgnoredChange", u"%s", path);
  if (driveWatcher) driveWatcher->emitIgnoredChange(path);
}

void FileListJOVTableModel::on_change_dir(const DirectoryChangedInfomation& info) {
  constexpr const char16_t* kFunction = u"FileListJOVTableModel::on_change_dir";
  const QString path = QString::fromStdU16String(info.path);
  log(kFunction, u"path=%s", path);
  if (path == rootPath) {
    int count = static_cast<int>(info.appended.size());
    std::vector<JOVFileItemPtr> added;
    for (const JOVEntry& entry : info.appended) {
      added.push_back(std::make_shared<JOVFileListItem_JOV>(entry.first, entry.second, rootPath));
    }
    appendRows(std::move(added), true);
    for (const JOVPath& entry : info.deleted) {
      const QModelIndex found = indexOfPath(joinFilePath(rootPath, lastComponent(entry.getPath())));
      if (found.isValid()) {
        removeRowAt(found.row());
        --count;
      }
    }
    if (count < 0) emit delListSignal(-count);
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"done");
    return;
  }
  // A set of another folder matters only when it deletes the shown one: the list moves to the parent.
  for (const JOVPath& entry : info.deleted) {
    if (!isSamePath(joinFilePath(path, lastComponent(entry.getPath())), rootPath)) continue;
    if (driveWatcher) driveWatcher->removePath(rootPath);
    std::vector<JOVFileItemPtr> fresh;
    reListupFiles(path, fresh);
    replaceRows(path, std::move(fresh));
    return;
  }
}

void FileListJOVTableModel::on_change_dir(const DirectoryInformation& info) {
  const QString path = QString::fromStdU16String(info.path);
  log(u"FileListJOVTableModel::on_change_dir", u"path=%s", path);
  std::vector<JOVFileItemPtr> fresh;
  for (const JOVEntry& entry : info.entries) {
    fresh.push_back(std::make_shared<JOVFileListItem_JOV>(entry.first, entry.second, path));
  }
  JOVFileItemList appended, removed;
  compareRows(fresh, rows, appended, removed);
  DirectoryChangedInfomation diff;
  toDirectoryChangedInfomation(diff, path, appended, removed);
  on_change_dir(diff);
}

void FileListJOVTableModel::on_append_filesJOV(QList<JOVPath> jovpathList,
                                               QList<std::optional<JOVFileAttribute>> attrList) {
  const qsizetype count = std::min(jovpathList.size(), attrList.size());
  if (jovpathList.size() != attrList.size()) {
    DIVAR_LOG(DivarLog::kInfo, kSource, u"FileListJOVTableModel::on_append_filesJOV", u"paths=%d attributes=%d",
              static_cast<int>(jovpathList.size()), static_cast<int>(attrList.size()));
  }
  std::vector<JOVFileItemPtr> added;
  for (qsizetype i = 0; i < count; ++i) {
    added.push_back(std::make_shared<JOVFileListItem_JOV>(jovpathList[i], attrList[i], rootPath));
  }
  appendRows(std::move(added), true);
}

void FileListJOVTableModel::on_append_filesJOV(QList<JOVEntry> jovList) {
  appendNew(
      jovList, [](const JOVEntry& entry) { return QString::fromStdU16String(entry.first.getPath()); },
      [this](const JOVEntry& entry) { return std::make_shared<JOVFileListItem_JOV>(entry.first, entry.second, rootPath); },
      u"FileListJOVTableModel::on_append_filesJOV");
}

void FileListJOVTableModel::notifyDiffJOVSlot(std::shared_ptr<DirectoryChangedInfomation> diffInfo,
                                              std::shared_ptr<JOVUtil::Lock> lockObject) {
  LockRelease release(std::move(lockObject));
  if (!diffInfo) return;
  DIVAR_LOG(DivarLog::kInfo, kSource, u"FileListJOVTableModel::notifyDiffJOVSlot", u"path=%s add=%u del=%u",
            diffInfo->path, static_cast<unsigned>(diffInfo->appended.size()),
            static_cast<unsigned>(diffInfo->deleted.size()));
  DiffApplyingScope applying;
  on_change_dir(*diffInfo);
}

void FileListJOVTableModel::notifyDiffEndSlot() {
  emit on_contextMenuChange();
  reqIfWait();
}

void FileListJOVTableModel::on_search_finishedSlot() { reqIfWait(); }

bool FileListJOVTableModel::reListupFiles(const QString& path, std::vector<JOVFileItemPtr>& out) {
  if (!driveProxy || driveProxy->isUnavailable()) return true;
  if (driveWatcher) driveWatcher->addPath(path);
  for (auto entry = driveProxy->findFirst(path.toStdU16String()); entry; entry = driveProxy->findNext()) {
    out.push_back(std::make_shared<JOVFileListItem_JOV>(entry->first, entry->second, path));
  }
  return true;
}

// ---- FTP folder -------------------------------------------------------------------------------------

FileListFTPTableModel::FileListFTPTableModel(const QString& path, QObject* parent)
    : JOVFilerFileListModel(path, HeaderKind::Ftp, parent, kSource) {
  log(u"FileListFTPTableModel::FileListFTPTableModel", u"%s", path);
}

FileListFTPTableModel::~FileListFTPTableModel() {
  log(u"FileListFTPTableModel::~FileListFTPTableModel", u"%s", rootPath);
}

Qt::ItemFlags FileListFTPTableModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = QAbstractTableModel::flags(index);
  if (index.isValid()) result |= Qt::ItemFlags(extraItemFlags);
  return result;
}

QString FileListFTPTableModel::getFilePath(const QModelIndex& index, bool& isDir) const {
  return rowPath(index, isDir);
}

bool FileListFTPTableModel::reListupFiles(const QString& path, std::vector<JOVFileItemPtr>& out) {
  // "ftp://host/server path" read as plain text: a name with "#", "%", "?" or a blank stays itself.
  const QString host = FtpManager::hostOfPath(path);
  if (host.isEmpty()) return false;
  QString serverPath = QString(path).replace(u'\\', u'/').mid(QStringLiteral("ftp://").size() + host.size());
  if (serverPath.isEmpty()) serverPath = QStringLiteral("/");
  std::shared_ptr<FtpProxy> proxy;
  if (!getFtpProxyByHost(host, proxy)) return false;
  FtpListHandle handle;
  if (!proxy->openList(serverPath, handle)) {
    log(u"FileListFTPTableModel::reListupFiles", u"opendir error [%s]", path);
    return false;
  }
  for (FtpFileInfo info; proxy->nextFileInfo(handle, info); info = FtpFileInfo()) {
    out.push_back(std::make_shared<JOVFileListItem_FTP>(info));
  }
  // A listing that broke off gives some of the entries, or none: not the folder.
  if (!proxy->closeList(handle)) {
    log(u"FileListFTPTableModel::reListupFiles", u"listing error [%s]", path);
    out.clear();
    return false;
  }
  return true;
}

void FileListFTPTableModel::on_append_filesFTP(FtpFileInfoList list) {
  std::vector<JOVFileItemPtr> added;
  for (const FtpFileInfo& info : list) added.push_back(std::make_shared<JOVFileListItem_FTP>(info));
  appendRows(std::move(added), false);
}

void FileListFTPTableModel::on_change_dir(FtpFileInfoList appended, FtpFileInfoList deleted) {
  for (const FtpFileInfo& info : deleted) {
    if (const int row = findRowByName(info.getName()); row >= 0) removeRowAt(row);
  }
  on_append_filesFTP(appended);
}

// ---- Drive and site lists ---------------------------------------------------------------------------

DriveListTableModel::DriveListTableModel(const QString& path, QObject* parent)
    : DriveListTableModel(path, JOVExplorerEngine::getJOVExplorerEngine()->getMasterSetting(), parent) {}

DriveListTableModel::DriveListTableModel(const QString& path, const JOVExplorerMasterSetting& setting, QObject* parent)
    : JOVFilerFileListModel(path, HeaderKind::Cartridge, parent, kSource), masterSetting(setting) {
  JOVExplorerEngine* engine = JOVExplorerEngine::getJOVExplorerEngine().get();
  connect(engine, &JOVExplorerEngine::on_mediaInject, this, &DriveListTableModel::on_mediaInject);
  connect(engine, &JOVExplorerEngine::on_driveOK, this, &DriveListTableModel::on_mediaInject);
  connect(engine, &JOVExplorerEngine::on_mediaEject, this, &DriveListTableModel::on_mediaEject);
  connect(engine, &JOVExplorerEngine::on_driveDisconnected, this, &DriveListTableModel::on_mediaEject);
  connect(engine, &JOVExplorerEngine::on_driveError, this, &DriveListTableModel::on_mediaEject);
  connect(engine, &JOVExplorerEngine::on_volumenameChange, this, &DriveListTableModel::on_volumenameChange);
  reListupDrives();
}

void DriveListTableModel::reListupDrives() {
  std::vector<JOVFileItemPtr> fresh;
  for (const auto& proxy : JOVFilerShell::getDriveList()) {
    if (masterSetting.IgnoreFiberDrive && proxy->isFibreChannelDrive()) continue;
    fresh.push_back(std::make_shared<JOVFileListItem_JovDrive>(proxy));
  }
  replaceRows(rootPath, std::move(fresh));
}

DriveListTableModel_Local::DriveListTableModel_Local(const QString&, QObject* parent)
    : JOVFilerFileListModel(QString(), HeaderKind::Local, parent, kSource) {
  JOVExplorerEngine* engine = JOVExplorerEngine::getJOVExplorerEngine().get();
  connect(engine, &JOVExplorerEngine::on_connect_removable_disk, this, &DriveListTableModel_Local::on_connect_removable_disk);
  connect(engine, &JOVExplorerEngine::on_disconnect_removable_disk, this,
          &DriveListTableModel_Local::on_disconnect_removable_disk);
  connect(engine, &JOVExplorerEngine::on_mediaeject_removable_disk, this,
          &DriveListTableModel_Local::on_mediaeject_removable_disk);
  reListupDrives();
}

void DriveListTableModel_Local::reListupDrives() {
  // The machine's drive letters stand for the toolkit's list of drives, in the drive-letter form.
  std::vector<JOVFileItemPtr> fresh;
  const DWORD letters = GetLogicalDrives();
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (!(letters & (1u << (letter - u'A')))) continue;
    const QString root = QString(QChar(letter)) + QStringLiteral(":/");
    log(u"DriveListTableModel_Local::reListupDrives", u"appendChild[%ls]", root);
    if (!JOVUtil::isMediaInjected(root)) {
      log(u"DriveListTableModel_Local::reListupDrives", u"appendChild...skip(isMediaInjected = false)[%ls]", root);
      continue;
    }
    fresh.push_back(std::make_shared<JOVFileListItem_LocalDrive>(QFileInfo(root)));
  }
  replaceRows(QString(), std::move(fresh));
}

void DriveListTableModel_Local::on_connect_removable_disk(QString) {
  log(u"DriveListTableModel_Local::on_connect_removable_disk", u"", {});
  reListupDrives();
}

void DriveListTableModel_Local::on_disconnect_removable_disk(QString) {
  log(u"DriveListTableModel_Local::on_disconnect_removable_disk", u"", {});
  reListupDrives();
}

void DriveListTableModel_Local::on_mediaeject_removable_disk(JOVExplorerLib::STRING) {
  log(u"DriveListTableModel_Local::on_mediaeject_removable_disk", u"", {});
  reListupDrives();
}

FTPSiteListTableModel::FTPSiteListTableModel(const QString&, QObject* parent)
    : JOVFilerFileListModel(QString(), HeaderKind::Ftp, parent, kSource) {
  reListupFTPHosts();
}

void FTPSiteListTableModel::reListupFTPHosts() {
  std::vector<JOVFileItemPtr> fresh;
  if (std::shared_ptr<FtpManager> manager = JOVFilerShell::getFtpManager()) {
    int number = 0;
    for (const FtpProxyPtr& proxy : manager->getProxyList()) {
      const QString host = proxy->getHostInfo().hostName;
      log(u"FTPSiteListTableModel::reListupFTPHosts", u"appendChild[%ls]", host);
      fresh.push_back(std::make_shared<JOVFileListItem_FTPHost>(host, number++));
    }
  }
  replaceRows(QString(), std::move(fresh));
}

// ---- Search results ---------------------------------------------------------------------------------

SearchResultFileListTableModel::SearchResultFileListTableModel(const QString& path, QObject* parent)
    : JOVFilerFileListModel(path, HeaderKind::LocalSearch, parent, kSource) {
  log(u"SearchResultFileListTableModel::SearchResultFileListTableModel", u"%s", path);
}

SearchResultFileListTableModel::~SearchResultFileListTableModel() {
  log(u"SearchResultFileListTableModel::~SearchResultFileListTableModel", u"%s", rootPath);
}

QVariant SearchResultFileListTableModel::data(const QModelIndex& index, int role) const {
  if (index.column() <= 4) return JOVFilerFileListModel::data(index, role);
  return hitFolder<JOVFileListItem_Local_search>(*this, index, role, [](const auto& hit) { return hit.absolutePath(); });
}

bool SearchResultFileListTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  return updateHit<JOVFileListItem_Local_search>(*this, index, value, role,
                                                 [](auto& hit, const QString& path) { hit.setFilePath(path); });
}

QString SearchResultFileListTableModel::getFilePath(const QModelIndex& index, bool& isDir) const {
  return hitPath<JOVFileListItem_Local_search>(*this, index, isDir,
                                               [](const auto& hit) { return hit.absoluteFilePath(); });
}

void SearchResultFileListTableModel::on_append_fileLocal(SQFileInfo fileInfo) {
  on_append_filesLocal({fileInfo});
}

void SearchResultFileListTableModel::on_append_filesLocal(SQFileInfoList fileInfoList) {
  std::vector<JOVFileItemPtr> added;
  for (const QFileInfo& info : fileInfoList) added.push_back(std::make_shared<JOVFileListItem_Local_search>(info));
  appendRows(std::move(added), false);
}

SearchResultJOVListTableModel::SearchResultJOVListTableModel(const QString& path, QObject* parent)
    : JOVFilerFileListModel(path, HeaderKind::CartridgeSearch, parent, kSource) {
  log(u"SearchResultJOVListTableModel::SearchResultJOVListTableModel", u"%s", path);
}

SearchResultJOVListTableModel::~SearchResultJOVListTableModel() {
  log(u"SearchResultJOVListTableModel::~SearchResultJOVListTableModel", u"%s", rootPath);
}

QVariant SearchResultJOVListTableModel::data(const QModelIndex& index, int role) const {
  if (index.column() <= 6) return JOVFilerFileListModel::data(index, role);
  return hitFolder<JOVFileListItem_JOV_search>(*this, index, role, [](const auto& hit) { return hit.getParentPath(); });
}

bool SearchResultJOVListTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  return updateHit<JOVFileListItem_JOV_search>(*this, index, value, role,
                                               [](auto& hit, const QString& path) { hit.refreshFromPath(path); });
}

QString SearchResultJOVListTableModel::getFilePath(const QModelIndex& index, bool& isDir) const {
  return hitPath<JOVFileListItem_JOV_search>(*this, index, isDir,
                                             [](const auto& hit) { return hit.getAbsoluteFilePath(); });
}

void SearchResultJOVListTableModel::on_append_fileJOV(JOVPath jovPath, std::optional<JOVFileAttribute> attr,
                                                      QString absoluteFilePath) {
  appendRows({std::make_shared<JOVFileListItem_JOV_search>(jovPath, attr, absoluteFilePath)}, false);
}

void SearchResultJOVListTableModel::on_append_filesJOV(QList<JOVSearchHit> JOVInfoList) {
  for (const JOVSearchHit& hit : JOVInfoList) on_append_fileJOV(std::get<0>(hit), std::get<1>(hit), std::get<2>(hit));
}
