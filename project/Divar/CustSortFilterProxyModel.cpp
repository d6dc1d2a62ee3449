#include "CustSortFilterProxyModel.h"

#include <QFileInfo>

#include "DivarLog.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerShell.h"
#include "JOVHostPath.h"
#include "JOVTreeModel.h"
#include "JOVUtil.h"
#include "JOVUtilityFunctionManager.h"
#include "LocalTreeModel.h"

namespace {

constexpr int kSortKeyRole = 14;

void logDrive(const char16_t* function, const char16_t* format, const JOVExplorerLib::STRING& drive) {
  DIVAR_LOG(DivarLog::kInfo, u"CustSortFilterProxyModel", function, format, drive.c_str());
}

}  // namespace

const HiddenFileNames& HiddenFileNames::get() {
  static const HiddenFileNames names{
      QStringLiteral("._"),
      {QStringLiteral(".DS_Store")},
      {QStringLiteral(".Trashes"), QStringLiteral(".TemporaryItems"), QStringLiteral(".Spotlight-V100"),
       QStringLiteral(".fseventsd"), QStringLiteral("System Volume Information")}};
  return names;
}

CustSortFilterProxyModel::CustSortFilterProxyModel(bool watch, QObject* parent)
    : QSortFilterProxyModel(parent),
      hidden(HiddenFileNames::get()),
      naturalSort(JOVExplorerEngine::getJOVExplorerEngine()->getMasterSetting().SortByNumerical) {
  if (!watch) return;
  refreshDriveRoots();
  JOVExplorerEngine* engine = JOVExplorerEngine::getJOVExplorerEngine().get();
  connect(engine, &JOVExplorerEngine::on_driveDisconnected, this, &CustSortFilterProxyModel::on_mediaEject);
  connect(engine, &JOVExplorerEngine::on_mediaInject, this, &CustSortFilterProxyModel::on_mediaInject);
  connect(engine, &JOVExplorerEngine::on_driveConnected, this, &CustSortFilterProxyModel::on_mediaInject);
}

void CustSortFilterProxyModel::refreshDriveRoots() {
  driveRoots.clear();
  for (const auto& drive : JOVFilerShell::getDriveList()) {
    driveRoots.insert(QString::fromStdU16String(drive->getDriveRoot()));
  }
  invalidateFilter();
}

bool CustSortFilterProxyModel::isShowPath(const QString& path) const {
  if (hidden.folderNames.contains(path.split(u'/').last())) return false;
  if (path.startsWith(u"ftp://")) return true;
  for (const QString& root : driveRoots) {
    if (isSamePath(path, root)) return false;
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    if (path.startsWith(prefix, Qt::CaseInsensitive)) return false;
  }
  return true;
}

void CustSortFilterProxyModel::on_mediaInject(const JOVExplorerLib::STRING& drive) {
  logDrive(u"CustSortFilterProxyModel::on_mediaInject", u"%s", drive);
  if (!drive.empty()) driveRoots.insert(QString::fromStdU16String(drive));
}

void CustSortFilterProxyModel::on_mediaEject(const JOVExplorerLib::STRING& drive) {
  logDrive(u"CustSortFilterProxyModel::on_mediaEject", u"%s", drive);
  const QString root = QString::fromStdU16String(drive);
  // A drive under format or finalize keeps its root hidden while the operation runs.
  if (JOVUtilityFunctionManager::getInstance()->isOperatingDrive(root)) return;
  driveRoots.remove(root);
}

void CustSortFilterProxyModel::on_volumenameChange(const JOVExplorerLib::STRING& before,
                                                   const JOVExplorerLib::STRING& after) {
  DIVAR_LOG(DivarLog::kInfo, u"CustSortFilterProxyModel", u"CustSortFilterProxyModel::on_volumenameChange",
            u"before = %s, after = %s", before.c_str(), after.c_str());
  driveRoots.remove(QString::fromStdU16String(before));
  driveRoots.insert(QString::fromStdU16String(after));
}

bool CustSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  if (!sourceParent.isValid()) return true;
  const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
  if (!index.isValid()) return false;
  QString path;
  return getPath(index, path) && isShowPath(path);
}

bool CustSortFilterProxyModel::textLess(const QString& left, const QString& right) const {
  return upperTextLess(left.toUpper(), right.toUpper());
}

bool CustSortFilterProxyModel::upperTextLess(const QString& left, const QString& right) const {
  if (naturalSort) return JOVUtil::strCmpLogical(left, right) < 0;
  return left < right;
}

bool CustSortFilterProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const QVariant leftKey = sourceModel()->data(left, kSortKeyRole);
  if (leftKey.typeId() != QMetaType::QString) return false;
  return textLess(leftKey.toString(), sourceModel()->data(right, kSortKeyRole).toString());
}

LocalSortFilterProxyModel::LocalSortFilterProxyModel() : CustSortFilterProxyModel(true) {}

bool LocalSortFilterProxyModel::getPath(const QModelIndex& sourceIndex, QString& path) const {
  const auto* model = qobject_cast<const LocalTreeModel*>(sourceModel());
  if (!model) return false;
  path = model->getPath(sourceIndex);
  if (path.startsWith(u"ftp://")) return true;
  // Local paths are absolute in their drive-letter form; the file must exist on the host.
  return QFileInfo::exists(JOVUtil::toHostPath(path));
}

JovVolumeSortFilterProxyModel::JovVolumeSortFilterProxyModel() : CustSortFilterProxyModel(false) {}

bool JovVolumeSortFilterProxyModel::getPath(const QModelIndex& sourceIndex, QString& path) const {
  const auto* model = qobject_cast<const JOVTreeModel*>(sourceModel());
  if (!model) return false;
  JOVTreeItem* item = model->getItem(sourceIndex);
  if (!item) return false;
  // Every item is judged by its path; an item without one (the top node) is shown.
  if (dynamic_cast<JOVTreeItemDynamicLoad*>(item)) path = item->path();
  return true;
}

FileListModelProxy::FileListModelProxy(QObject* parent) : QSortFilterProxyModel(parent) {
  qRegisterMetaType<FileListModelProxy*>("FileListModelProxy*");
}

FileListSortFilterProxyModel::FileListSortFilterProxyModel() : CustSortFilterProxyModel(true) {
  refreshDriveRoots();
}

bool FileListSortFilterProxyModel::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const {
  const QModelIndex index = sourceModel()->index(sourceRow, 0, sourceParent);
  const auto* model = qobject_cast<const JOVFilerFileListModel*>(sourceModel());
  if (!index.isValid() || !model) return false;
  const JOVFileItemPtr item = model->getItem(index);
  if (!item) return false;
  const QString name = item->fileName();
  if (!item->isDir()) return !hidden.fileNames.contains(name) && !name.startsWith(hidden.prefix);
  if (hidden.folderNames.contains(name)) return false;
  // The local lists do not show the cartridge drives, which have their own list.
  if (qobject_cast<const FileListLocalTableModel*>(model) || qobject_cast<const DriveListTableModel_Local*>(model)) {
    bool isDir = false;
    const QString path = model->getFilePath(index, isDir);
    for (const QString& root : driveRoots) {
      if (isSamePath(path, root)) return false;
    }
  }
  return true;
}

namespace {

// The number before the first "-" of a disc text: -1 for an empty text, 0 for one that is no number.
long long discNumber(const QString& text) {
  if (text.isEmpty()) return -1;
  const int dash = text.indexOf(u'-');
  return (dash > 0 ? text.left(dash) : text).toLongLong();
}

}  // namespace

bool FileListSortFilterProxyModel::lessThan(const QModelIndex& left, const QModelIndex& right) const {
  const auto* model = qobject_cast<const JOVFilerFileListModel*>(sourceModel());
  if (!model) return false;
  const JOVFileItemPtr a = model->getItem(left);
  const JOVFileItemPtr b = model->getItem(right);
  if (!a || !b) return false;
  if (a->isDir() != b->isDir()) return a->isDir();
  switch (left.column()) {
    case 0:
      return upperTextLess(a->upperSortKey(), b->upperSortKey());
    case 1:
      return a->lastModified() < b->lastModified();
    case 2:
      return a->getType().toUpper() < b->getType().toUpper();
    case 3: {
      const QVariant leftSize = a->size();
      const QVariant rightSize = b->size();
      if (!rightSize.isValid()) return false;
      if (!leftSize.isValid()) return true;
      return leftSize.toULongLong() < rightSize.toULongLong();
    }
    case 4:
      return a->created() < b->created();
    case 5:
      return discNumber(a->discNumberText()) < discNumber(b->discNumberText());
    case 6:
      return a->md5Text() < b->md5Text();
    default:
      return false;
  }
}
