// The file lists' drag data. "application/x-mimemode" tells the reader where the sources are: "DnD",
// only the first travels and the whole list lies with the transfer-dialog manager; "DnDOnMime", the
// drag data holds every source.
#include <exception>

#include "DivarLog.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerGUICommon.h"
#include "JOVTransferDialogManager.h"

namespace {

constexpr const char16_t* kSource = u"JOVFilerFileListModel";
constexpr const char* kNumFilesKey = "application-x-jovfiler-numfiles";
constexpr const char* kBaseDirKey = "application/x-jovfiler-basedir-search";

QModelIndexList column0(const QModelIndexList& indexes) {
  QModelIndexList kept;
  for (const QModelIndex& index : indexes) {
    if (index.column() == 0) kept << index;
  }
  return kept;
}

// The toolkit's drag data of the first row; its exception is logged and passed on.
QMimeData* toolkitMimeData(const JOVFilerFileListModel& model, const QModelIndexList& kept, const char16_t* function) {
  try {
    return model.QAbstractItemModel::mimeData({kept.front()});
  } catch (const std::exception& error) {
    DIVAR_LOG(DivarLog::kInfo, kSource, function, u"exception occurred %hs", error.what());
    DIVAR_LOG(DivarLog::kInfo, kSource, function, u"indexes.count()=%d", static_cast<int>(kept.size()));
    throw;
  } catch (...) {
    DIVAR_LOG(DivarLog::kInfo, kSource, function, u"unknown exception occurred.");
    DIVAR_LOG(DivarLog::kInfo, kSource, function, u"indexes.count()=%d", static_cast<int>(kept.size()));
    throw;
  }
}

}  // namespace

QUrl JOVFilerFileListModel::localFileUrl(const QString& path) {
  return QUrl::fromLocalFile(path.startsWith(u'/') ? path : u'/' + path);
}

QMimeData* JOVFilerFileListModel::mimeData_makeMimeData(const QModelIndexList& indexes, bool useDragSourceList) const {
  constexpr const char16_t* kFunction = u"JOVFilerFileListModel::mimeData_makeMimeData";
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"# of indexes = %d", static_cast<int>(indexes.size()));
  const QModelIndexList kept = column0(indexes);
  if (kept.isEmpty()) return nullptr;
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"# of entries = %d", static_cast<int>(kept.size()));
  std::unique_ptr<QMimeData> data(toolkitMimeData(*this, kept, kFunction));
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"getColumn0FilenamesList");
  QStringList paths;
  for (const QModelIndex& index : kept) {
    const QString path = getFilePath(index);
    if (!path.isEmpty()) paths << path;
  }
  if (paths.isEmpty()) return nullptr;
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"# of absoluteFilePaths = %d", static_cast<int>(paths.size()));
  if (!JOVExplorerEngine::getJOVExplorerEngine()->enableToOperate(paths)) return nullptr;
  QList<QUrl> urls;
  if (useDragSourceList) {
    urls << localFileUrl(paths.front());
    JOVTransferDialogManager::getInstance()->setDragSourceList(paths);
  } else {
    for (const QString& path : paths) urls << localFileUrl(path);
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"# of urls = %d", static_cast<int>(urls.size()));
  JOVFilerGUICommon::setUrlsToMimeData(urls, data.get());
  data->setData(kNumFilesKey, QByteArray::number(paths.size()));
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"end.");
  return data.release();
}

QMimeData* JOVFilerFileListModel::mimeData(const QModelIndexList& indexes) const {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVFilerFileListModel::mimeData", u"");
  QMimeData* data = mimeData_makeMimeData(indexes, true);
  if (data) data->setData(JOVFilerGUICommon::MIMEMODE_KEY, "DnD");
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVFilerFileListModel::mimeData", u"end.");
  return data;
}

QMimeData* DriveListTableModel::mimeData(const QModelIndexList& indexes) const {
  const QModelIndexList kept = column0(indexes);
  DIVAR_LOG(DivarLog::kInfo, kSource, u"DriveListTableModel::mimeData", u"list.count()=%u", static_cast<unsigned>(kept.size()));
  return kept.size() == 1 ? JOVFilerFileListModel::mimeData(kept) : nullptr;
}

QMimeData* FileListFTPTableModel::mimeData(const QModelIndexList& indexes) const {
  constexpr const char16_t* kFunction = u"FileListFTPTableModel::mimeData";
  const QModelIndexList kept = column0(indexes);
  DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"# of entries = %d", static_cast<int>(kept.size()));
  if (kept.isEmpty()) return nullptr;
  std::unique_ptr<QMimeData> data(toolkitMimeData(*this, kept, kFunction));
  QList<QUrl> urls;
  for (const QModelIndex& index : kept) {
    // "ftp://host/dir/name" read as plain text: the path is set decoded, so that "#", "?" and "%" in a
    // name are encoded and come back as themselves.
    const QString path = getFilePath(index);
    if (!path.startsWith(u"ftp://")) continue;
    const qsizetype slash = path.indexOf(u'/', 6);
    QUrl url;
    url.setScheme("ftp");
    url.setHost(path.mid(6, slash < 0 ? -1 : slash - 6));
    url.setPath(slash < 0 ? QString("/") : path.mid(slash), QUrl::DecodedMode);
    urls << url;
  }
  if (urls.isEmpty()) return nullptr;
  data->setData(JOVFilerGUICommon::MIMEMODE_KEY, "DnDOnMime");
  data->setData(kNumFilesKey, QByteArray::number(urls.size()));
  JOVFilerGUICommon::setUrlsToMimeData(urls, data.get());
  return data.release();
}

QMimeData* searchResultMimeData(const JOVFilerFileListModel& model, const QModelIndexList& indexes,
                                const QString& baseFolder) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"searchResultMimeData", u"");
  QMimeData* data = model.mimeData_makeMimeData(indexes, false);
  if (data) {
    data->setData(JOVFilerGUICommon::MIMEMODE_KEY, "DnDOnMime");
    data->setData(kBaseDirKey,
                  baseFolder.isEmpty() ? QByteArray() : JOVFilerFileListModel::localFileUrl(baseFolder).toEncoded(QUrl::FullyEncoded));
  }
  DIVAR_LOG(DivarLog::kInfo, kSource, u"searchResultMimeData", u"end.");
  return data;
}

QMimeData* SearchResultFileListTableModel::mimeData(const QModelIndexList& indexes) const {
  return searchResultMimeData(*this, indexes, rootPath);
}

QMimeData* SearchResultJOVListTableModel::mimeData(const QModelIndexList& indexes) const {
  // A search over every cartridge drive has no base folder.
  return searchResultMimeData(*this, indexes, rootPath.startsWith(u":JOVDriveRoot:") ? QString() : rootPath);
}
