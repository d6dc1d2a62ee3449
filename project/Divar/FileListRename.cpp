// Renaming in the file lists and new folders. A typed name is checked before anything touches the
// disc: a name holding "/" (or "\", the Windows separator) would move the entry into another folder.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "DivarLog.h"
#include "JOVDriveObjectProxy.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVHostPath.h"
#include "JovFileWatchManager.h"

namespace {
constexpr int kRefusedName = 4;

bool hostExists(const QString& path) { return QFileInfo::exists(JOVUtil::toHostPath(path)); }

// The cartridge's folders are written by the job manager's thread alone.
JobManagerProxy& jobManager() { return *JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy(); }

// Renames a local entry; a name already taken is refused (both entries stay).
JOVFilerFileListModel::RenameResult renameLocal(const QString& from, const QString& to) {
  if (to == from) return {0, 0};
  if (hostExists(to) && QString::compare(to, from, Qt::CaseInsensitive) != 0) return {2, 0};
  return {QFile::rename(JOVUtil::toHostPath(from), JOVUtil::toHostPath(to)) ? 0 : 2, 0};
}
}  // namespace

bool JOVFilerFileListModel::isAcceptableName(const QString& name) {
  return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/') && !name.contains(u'\\') &&
         !name.contains(QChar(u'\0'));
}

QString JOVFilerFileListModel::makeNewFolderName() const {
  const QString base = QStringLiteral("New Folder");
  const auto taken = [this](const QString& name) {
    return std::any_of(rows.begin(), rows.end(), [&](const JOVFileItemPtr& row) {
      return QString::compare(row->fileName(), name, Qt::CaseInsensitive) == 0;
    });
  };
  QString name = base;
  for (int number = 2; taken(name); ++number) name = QString("%1 %2").arg(base).arg(number);
  return name;
}

QModelIndex FileListLocalTableModel::createNewFolder() {
  const QString name = makeNewFolderName();
  QDir folder(JOVUtil::toHostPath(rootPath));
  if (!folder.mkdir(name) || !folder.cd(name)) return {};
  folderWatcher.removePath(rootPath);
  appendRows({std::make_shared<JOVFileItemNewFolder>(name)}, true);
  return indexOfPath(joinFilePath(rootPath, name));
}

JOVFilerFileListModel::RenameResult FileListLocalTableModel::executeRename(const QModelIndex& index, const QString& name,
                                                                          bool& wasNewFolder) {
  const JOVFileItemPtr row = getItem(index);
  if (!row) return {2, 0};
  const QString from = joinFilePath(rootPath, row->fileName());
  wasNewFolder = std::dynamic_pointer_cast<JOVFileItemNewFolder>(row) != nullptr;
  if (!hostExists(from)) return {2, 0};
  // The watch paused for a new folder resumes whatever comes of the name.
  if (!folderWatcher.directories().contains(rootPath)) folderWatcher.addPath(rootPath);
  if (!isAcceptableName(name)) return {kRefusedName, 0};
  return renameLocal(from, joinFilePath(rootPath, name));
}

QModelIndex FileListJOVTableModel::createNewFolder() {
  const QString name = makeNewFolderName();
  appendRows({std::make_shared<JOVFileItemNewFolder>(name)}, true);
  return indexOfPath(joinFilePath(rootPath, name));
}

JOVFilerFileListModel::RenameResult FileListJOVTableModel::executeRename(const QModelIndex& index, const QString& name,
                                                                        bool& wasNewFolder) {
  constexpr const char16_t* kFunction = u"FileListJOVTableModel::executeRename";
  const JOVFileItemPtr row = getItem(index);
  if (!row) {
    DIVAR_LOG(DivarLog::kInfo, u"FileListModels", kFunction, u"%hs:return=%d",
              index.isValid() ? "fileItem invalid" : "index invalid", 2);
    return {2, 0};
  }
  const QString from = joinFilePath(rootPath, row->fileName());
  const QString to = joinFilePath(rootPath, name);
  wasNewFolder = std::dynamic_pointer_cast<JOVFileItemNewFolder>(row) != nullptr;
  if (!wasNewFolder && to == from) {
    DIVAR_LOG(DivarLog::kInfo, u"FileListModels", kFunction, u"same name:rename() is not called:return=%d", 0);
    return {0, 0};
  }
  if (!isAcceptableName(name)) return {kRefusedName, 0};

  // The folder's own changes are held back until it is listed again, whatever the answer.
  const std::shared_ptr<JovFileWatchManager> watches = JovFileWatchManager::getInstance();
  watches->addIgnorePath(rootPath);
  JobManager::FileOperationResult result;
  if (wasNewFolder) {
    removeRowAt(index.row());
    result = jobManager().createFolder(to.toStdU16String(), name.toStdU16String());
  } else if (row->isDir()) {
    result = jobManager().renameFolder(from.toStdU16String(), to.toStdU16String(), name.toStdU16String());
    emit dataChanged(index, index);
    DIVAR_LOG(DivarLog::kInfo, u"FileListModels", kFunction, u"srenameFolder() result=%d", result.code);
  } else {
    result = jobManager().renameFile(from.toStdU16String(), to.toStdU16String(), name.toStdU16String());
    emit dataChanged(index, index);
  }
  if (driveProxy) {
    if (const auto watcher = watches->getDriveWatcher(QString::fromStdU16String(driveProxy->getDriveRoot()), true)) {
      watcher->directoryChanged_ex(rootPath);
    }
  }
  watches->removeIgnorePath(rootPath);
  return {result.code, result.detail};
}

JOVFilerFileListModel::RenameResult SearchResultJOVListTableModel::executeRename(const QModelIndex& index,
                                                                                const QString& name, bool&) {
  const auto hit = std::dynamic_pointer_cast<JOVFileListItem_JOV_search>(getItem(index));
  if (!hit) return {2, 0};
  const QString from = hit->getAbsoluteFilePath();
  const QString to = joinFilePath(hit->getParentPath(), name);
  if (to == from) return {0, 0};
  if (!isAcceptableName(name)) return {kRefusedName, 0};
  const JobManager::FileOperationResult result =
      hit->isDir() ? jobManager().renameFolder(from.toStdU16String(), to.toStdU16String(), name.toStdU16String())
                   : jobManager().renameFile(from.toStdU16String(), to.toStdU16String(), name.toStdU16String());
  emit dataChanged(index, index);
  if (result.code == JobManager::FileOpDone) setData(index, to, Qt::DisplayRole);
  return {result.code, result.detail};
}

JOVFilerFileListModel::RenameResult DriveListTableModel::executeRename(const QModelIndex& index, const QString& name,
                                                                      bool& wasNewFolder) {
  wasNewFolder = false;
  const auto drive = std::dynamic_pointer_cast<JOVFileListItem_JovDrive>(getItem(index));
  if (!drive) return {2, 0};
  const std::shared_ptr<JOVDriveObjectProxy> proxy = drive->getDriveProxy();
  if (QString::fromStdU16String(proxy->getVolumeLabel()) == name) return {0, 0};
  if (!proxy->setVolumeLabel(name.toStdU16String())) return {2, 0};
  emit dataChanged(index, index);
  return {0, 0};
}

JOVFilerFileListModel::RenameResult SearchResultFileListTableModel::executeRename(const QModelIndex& index,
                                                                                 const QString& name, bool&) {
  const auto hit = std::dynamic_pointer_cast<JOVFileListItem_Local_search>(getItem(index));
  if (!hit) return {2, 0};
  const QString from = hit->absoluteFilePath();
  if (!hostExists(from)) return {2, 0};
  if (!isAcceptableName(name)) return {kRefusedName, 0};
  const QString to = joinFilePath(from.left(from.lastIndexOf(u'/')), name);
  const RenameResult result = renameLocal(from, to);
  if (result.status == 0 && to != from) setData(index, to, Qt::DisplayRole);
  return result;
}
