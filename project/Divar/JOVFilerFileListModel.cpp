#include "JOVFilerFileListModel.h"

#include <QApplication>
#include <QDir>
#include <QFileIconProvider>
#include <QStyle>

#include <algorithm>

#include "DivarLog.h"
#include "JOVDisplayText.h"
#include "JOVDriveObjectProxy.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"

static void initFileListResources() { Q_INIT_RESOURCE(divar_filelist); }

namespace {

// Everything the models share, built once.
struct SharedResources {
  QStringList headers[5];
  QHash<int, QIcon> icons;
  QLocale locale;

  SharedResources() {
    initFileListResources();
    const QStringList common = {JOVFilerFileListModel::tr("Name"), JOVFilerFileListModel::tr("Date modified"),
                                JOVFilerFileListModel::tr("Type"), JOVFilerFileListModel::tr("Size"),
                                JOVFilerFileListModel::tr("Date created")};
    const QString disc = JOVFilerFileListModel::tr("Disc number");
    const QString md5 = JOVFilerFileListModel::tr("MD5");
    const QString path = JOVFilerFileListModel::tr("Path");
    using Kind = JOVFilerFileListModel::HeaderKind;
    headers[int(Kind::Local)] = common + QStringList{QString(), QString(), QString()};
    headers[int(Kind::Cartridge)] = common + QStringList{disc, md5, QString()};
    headers[int(Kind::LocalSearch)] = common + QStringList{QString(), QString(), path};
    headers[int(Kind::CartridgeSearch)] = common + QStringList{disc, md5, path};
    headers[int(Kind::Ftp)] = headers[int(Kind::Local)];

    icons[JOVFileKind::kFolder] = QIcon(QStringLiteral("://Resources/folder_win.png"));
    icons[JOVFileKind::kFile] = QIcon(QStringLiteral("://Resources/file.png"));
    icons[JOVFileKind::kSpanningFile] = QIcon(QStringLiteral("://Resources/file_matagi.png"));
    icons[JOVFileKind::kDriveLoaded] = QIcon(QStringLiteral("://Resources/VMT-K12U_disc.png"));
    icons[JOVFileKind::kDriveEmpty] = QIcon(QStringLiteral("://Resources/JOV_drive_nomedia.png"));
    icons[JOVFileKind::kDriveUnavailableEmpty] = QIcon(QStringLiteral("://Resources/jov_deck_caution.png"));
    icons[JOVFileKind::kDriveUnavailableLoaded] = QIcon(QStringLiteral("://Resources/JOV_Filer_parts-13.png"));
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
      icons[JOVFileKind::kFolderLink] = QApplication::style()->standardIcon(QStyle::SP_DirLinkIcon);
      icons[JOVFileKind::kFileLink] = QApplication::style()->standardIcon(QStyle::SP_FileLinkIcon);
      icons[JOVFileKind::kFtpHost] = QFileIconProvider().icon(QFileIconProvider::Computer);
    }
    locale = filerSystemLocale();
  }
};

const SharedResources& shared() {
  static const SharedResources resources;
  return resources;
}

constexpr const char16_t* kSource = u"JOVFilerFileListModel";

bool diffApplying = false;

bool sameAttribute(const std::optional<JOVFileAttribute>& a, const std::optional<JOVFileAttribute>& b) {
  static const JOVFileAttribute none;
  const JOVFileAttribute& x = a ? *a : none;
  const JOVFileAttribute& y = b ? *b : none;
  return x.lastWriteTime == y.lastWriteTime && x.size == y.size && x.readOnly == y.readOnly &&
         x.discText == y.discText && x.creationTime == y.creationTime;
}

bool byName(const JOVFileItemPtr& a, const JOVFileItemPtr& b) { return a->fileName() < b->fileName(); }

}  // namespace

QString joinFilePath(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

bool isDiffApplying() { return diffApplying; }

DiffApplyingScope::DiffApplyingScope() { diffApplying = true; }
DiffApplyingScope::~DiffApplyingScope() { diffApplying = false; }

// ---- Construction and shared resources --------------------------------------------------------------

JOVFilerFileListModel::JOVFilerFileListModel(const QString& path, HeaderKind headers, QObject* parent,
                                             const char16_t* source)
    : QAbstractTableModel(parent), rootPath(path), headerTexts(shared().headers[int(headers)]), logSource(source) {
  qRegisterMetaType<const JOVFilerFileListModel*>("const JOVFilerFileListModel*");
}

JOVFilerFileListModel::~JOVFilerFileListModel() = default;

QIcon JOVFilerFileListModel::iconOfKind(int kind) { return shared().icons.value(kind); }

QLocale JOVFilerFileListModel::listLocale() { return shared().locale; }

void JOVFilerFileListModel::log(const char16_t* function, const char16_t* format, const QString& text) const {
  DIVAR_LOG(DivarLog::kInfo, logSource, function, format, text.toStdU16String());
}

// ---- Table model ------------------------------------------------------------------------------------

int JOVFilerFileListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows.size());
}

int JOVFilerFileListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(headerTexts.size());
}

JOVFileItemPtr JOVFilerFileListModel::getItem(const QModelIndex& index) const {
  const int row = index.row();
  if (row < 0 || row >= static_cast<int>(rows.size())) return {};
  return rows[row];
}

QVariant JOVFilerFileListModel::data(const QModelIndex& index, int role) const {
  if (index.row() < 0 || index.column() < 0 || index.model() != this) return {};
  const JOVFileItemPtr item = getItem(index);
  if (!item) return {};
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole: {
      QString text;
      switch (column) {
        case 0:
          return item->fileName();
        case 1:
          dateTimeToLocaleDisplayString(listLocale(), item->lastModified(), text);
          return text;
        case 2:
          return item->getType();
        case 3: {
          const QVariant size = item->size();
          bool ok = false;
          const qulonglong bytes = size.isValid() ? size.toULongLong(&ok) : 0;
          return ok ? QVariant(makeSizeText(bytes, true)) : QVariant();
        }
        case 4:
          dateTimeToLocaleDisplayString(listLocale(), item->created(), text);
          return text;
        case 5:
          return item->discNumberText();
        case 6:
          return item->md5Text();
        default:
          return {};
      }
    }
    case Qt::DecorationRole:
      if (column != 0) return {};
      if (item->kind() == JOVFileKind::kLocalDrive) {
        if (auto drive = std::dynamic_pointer_cast<JOVFileListItem_LocalDrive>(item)) return drive->getIcon();
      }
      return iconOfKind(item->kind());
    case Qt::EditRole:
    case 14: {
      if (column != 0) return {};
      const int kind = item->kind();
      if (kind == JOVFileKind::kDriveLoaded || kind == JOVFileKind::kDriveEmpty) {
        if (auto drive = std::dynamic_pointer_cast<JOVFileListItem_JovDrive>(item); drive && drive->getDriveProxy()) {
          return QString::fromStdU16String(drive->getDriveProxy()->getVolumeLabel());
        }
      }
      return item->fileName();
    }
    case Qt::ToolTipRole:
      return item->toolTip();
    default:
      return {};
  }
}

QVariant JOVFilerFileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return headerTexts.value(section);
  if (role == Qt::TextAlignmentRole) return int(Qt::AlignLeft);
  return {};
}

Qt::ItemFlags JOVFilerFileListModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = QAbstractTableModel::flags(index);
  if (!index.isValid()) return result;
  result |= Qt::ItemFlags(extraItemFlags);
  if (index.column() == 0) result |= Qt::ItemIsEditable;
  return result;
}

// ---- Paths and lookups ------------------------------------------------------------------------------

QString JOVFilerFileListModel::getFilePath(const QModelIndex& index) const {
  bool isDir = false;
  return getFilePath(index, isDir);
}

QString JOVFilerFileListModel::rowPath(const QModelIndex& index, bool& isDir) const {
  const JOVFileItemPtr item = getItem(index);
  if (!item) return {};
  isDir = item->isDir();
  return joinFilePath(rootPath, item->fileName());
}

QString JOVFilerFileListModel::getFilePath(const QModelIndex& index, bool& isDir) const {
  const JOVFileItemPtr item = getItem(index);
  if (!item) return {};
  if (!isRootList()) return rowPath(index, isDir);
  isDir = item->isDir();
  switch (item->kind()) {
    case JOVFileKind::kLocalDrive:
      if (auto drive = std::dynamic_pointer_cast<JOVFileListItem_LocalDrive>(item)) return drive->absoluteFilePath();
      break;
    case JOVFileKind::kDriveEmpty:
    case JOVFileKind::kDriveUnavailableEmpty:
      return {};
    case JOVFileKind::kDriveLoaded:
    case JOVFileKind::kDriveUnavailableLoaded:
      if (auto drive = std::dynamic_pointer_cast<JOVFileListItem_JovDrive>(item); drive && drive->getDriveProxy()) {
        return QString::fromStdU16String(drive->getDriveProxy()->getDriveRoot());
      }
      return {};
    case JOVFileKind::kFtpHost:
      return QStringLiteral("ftp://") + item->fileName() + u'/';
    default:
      break;
  }
  return joinFilePath(rootPath, item->fileName());
}

bool JOVFilerFileListModel::isRootList() const {
  if (rootPath.isEmpty()) return true;
  if (rootPath.size() == 1) return false;
  return rootPath.front() == u':' && rootPath.back() == u':';
}

void JOVFilerFileListModel::resetView() {
  beginResetModel();
  endResetModel();
}

bool JOVFilerFileListModel::isSpanningRow(const QModelIndex& index) const {
  const JOVFileItemPtr item = getItem(index);
  return item && item->spansDiscs();
}

QModelIndex JOVFilerFileListModel::indexOfPath(const QString& path) const {
  if (!path.startsWith(rootPath)) return {};
  const QString last = path.split(u'/').last();
  if (last.isEmpty()) return {};
  const int row = findRowByName(last);
  return row < 0 ? QModelIndex() : index(row, 0);
}

int JOVFilerFileListModel::findRowByName(const QString& name) const {
  for (size_t row = 0; row < rows.size(); ++row) {
    if (rows[row]->fileName() == name) return static_cast<int>(row);
  }
  return -1;
}

// ---- Row changes ------------------------------------------------------------------------------------

void JOVFilerFileListModel::appendRows(std::vector<JOVFileItemPtr> added, bool addNames) {
  if (added.empty()) return;
  const int first = static_cast<int>(rows.size());
  beginInsertRows(QModelIndex(), first, first + static_cast<int>(added.size()) - 1);
  {
    std::lock_guard guard(rowsMutex);
    for (JOVFileItemPtr& row : added) {
      if (addNames) rowNames.insert(row->fileName());
      rows.push_back(std::move(row));
    }
  }
  endInsertRows();
}

void JOVFilerFileListModel::removeRowAt(int row) {
  beginRemoveRows(QModelIndex(), row, row);
  {
    std::lock_guard guard(rowsMutex);
    rowNames.remove(rows[row]->fileName());
    rows.erase(rows.begin() + row);
  }
  endRemoveRows();
}

void JOVFilerFileListModel::replaceRows(const QString& root, std::vector<JOVFileItemPtr> fresh) {
  beginResetModel();
  {
    std::lock_guard guard(rowsMutex);
    rootPath = root;
    rows = std::move(fresh);
    rowNames.clear();
    for (const JOVFileItemPtr& row : rows) rowNames.insert(row->fileName());
  }
  endResetModel();
}

void JOVFilerFileListModel::deleteListSlot(QSet<QString> paths, std::shared_ptr<JOVUtil::Lock> lockObject) {
  constexpr const char16_t* kFunction = u"JOVFilerFileListModel::deleteListSlot";
  LockRelease release(std::move(lockObject));
  int removed = 0;
  for (int row = 0; row < static_cast<int>(rows.size()) && !paths.isEmpty();) {
    if (paths.remove(getFilePath(index(row, 0)))) {
      removeRowAt(row);
      ++removed;
    } else {
      ++row;
    }
  }
  if (removed > 0) {
    emit delListSignal(removed);
  } else {
    DIVAR_LOG(DivarLog::kInfo, kSource, kFunction, u"not found on list");
  }
}

// ---- Folder diffs -----------------------------------------------------------------------------------

bool JOVFilerFileListModel::getDiffInfo(std::shared_ptr<DirectoryInformation>& listing,
                                        const std::shared_ptr<DirectoryChangedInfomation>& diff) {
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVFilerFileListModel::getDiffInfo", u"path=%s", listing->path);
  diff->path = listing->path;
  std::vector<JOVEntry> fresh = std::move(listing->entries);
  listing.reset();

  std::vector<JOVEntry> current;
  {
    std::lock_guard guard(rowsMutex);
    for (const JOVFileItemPtr& row : rows) {
      if (auto entry = std::dynamic_pointer_cast<JOVFileListItem_JOV>(row)) {
        current.emplace_back(entry->entryPath, entry->attribute);
      }
    }
  }
  const auto byPath = [](const JOVEntry& a, const JOVEntry& b) { return a.first.getPath() < b.first.getPath(); };
  std::sort(fresh.begin(), fresh.end(), byPath);
  std::sort(current.begin(), current.end(), byPath);

  size_t i = 0, j = 0;
  while (i < fresh.size()) {
    if (j == current.size()) {
      diff->appended.insert(diff->appended.end(), fresh.begin() + i, fresh.end());
      i = fresh.size();
      break;
    }
    const std::u16string a = fresh[i].first.getPath();
    const std::u16string b = current[j].first.getPath();
    if (a == b) {
      if (!sameAttribute(fresh[i].second, current[j].second)) diff->changed.push_back(fresh[i]);
      ++i;
      ++j;
    } else if (a < b) {
      diff->appended.push_back(fresh[i++]);
    } else {
      diff->deleted.push_back(current[j++].first);
    }
  }
  for (; j < current.size(); ++j) diff->deleted.push_back(current[j].first);
  return true;
}

bool JOVFilerFileListModel::getDiffInfoLocal(const std::shared_ptr<LocalListDirectoryChangedInfomationInner>& diff) {
  std::vector<JOVFileItemPtr> current;
  {
    std::lock_guard guard(rowsMutex);
    if (diff->path != rootPath) return false;
    current = rows;
  }
  const QDir folder(JOVUtil::toHostPath(diff->path), QString(), QDir::NoSort,
                    QDir::Dirs | QDir::Files | QDir::Drives | QDir::Hidden | QDir::NoDotAndDotDot);
  std::vector<JOVFileItemPtr> fresh;
  for (const QFileInfo& info : folder.entryInfoList()) fresh.push_back(std::make_shared<JOVFileListItem_Local>(info));
  std::sort(fresh.begin(), fresh.end(), byName);
  std::sort(current.begin(), current.end(), byName);

  size_t i = 0, j = 0;
  while (i < fresh.size() && j < current.size()) {
    const QString a = fresh[i]->fileName();
    const QString b = current[j]->fileName();
    if (a == b) {
      const JOVFileItem& x = *fresh[i];
      const JOVFileItem& y = *current[j];
      if (x.size() != y.size() || x.created() != y.created() || x.lastModified() != y.lastModified() ||
          x.kind() != y.kind()) {
        diff->changed.push_back(fresh[i]);
      }
      ++i;
      ++j;
    } else if (a < b) {
      diff->appended.push_back(fresh[i++]);
    } else {
      diff->deleted.append(current[j++]->fileName());
    }
  }
  diff->appended.insert(diff->appended.end(), fresh.begin() + i, fresh.end());
  for (; j < current.size(); ++j) diff->deleted.append(current[j]->fileName());
  return true;
}

bool JOVFilerFileListModel::getDiffList(const QString& path, JOVFileItemList& appended, JOVFileItemList& removed,
                                        JOVFileItemList& changed) {
  std::vector<JOVFileItemPtr> fresh;
  if (!reListupFiles(path, fresh)) return false;
  compareRows(fresh, rows, appended, removed);
  return true;
}

void JOVFilerFileListModel::compareRows(const std::vector<JOVFileItemPtr>& freshRows,
                                        const std::vector<JOVFileItemPtr>& currentRows, JOVFileItemList& appended,
                                        JOVFileItemList& removed) {
  std::vector<JOVFileItemPtr> fresh = freshRows;
  std::vector<JOVFileItemPtr> current = currentRows;
  std::sort(fresh.begin(), fresh.end(), byName);
  std::sort(current.begin(), current.end(), byName);
  size_t i = 0, j = 0;
  while (i < fresh.size()) {
    if (j == current.size()) {
      for (; i < fresh.size(); ++i) appended.append(fresh[i]);
      break;
    }
    const QString a = fresh[i]->fileName();
    const QString b = current[j]->fileName();
    if (a == b) {
      const auto x = std::dynamic_pointer_cast<JOVFileListItem_JOV>(fresh[i]);
      const auto y = std::dynamic_pointer_cast<JOVFileListItem_JOV>(current[j]);
      if (x && y && (x->attribute.has_value() != y->attribute.has_value() ||
                     (x->attribute && !sameAttribute(x->attribute, y->attribute)))) {
        appended.append(fresh[i]);
        removed.append(current[j]);
      }
      ++i;
      ++j;
    } else if (a < b) {
      appended.append(fresh[i++]);
    } else {
      removed.append(current[j++]);
    }
  }
  for (; j < current.size(); ++j) removed.append(current[j]);
}

void JOVFilerFileListModel::toDirectoryChangedInfomation(DirectoryChangedInfomation& diff, const QString& path,
                                                         const JOVFileItemList& appended,
                                                         const JOVFileItemList& removed) {
  diff.path = path.toStdU16String();
  for (const JOVFileItemPtr& row : appended) {
    if (auto entry = std::dynamic_pointer_cast<JOVFileListItem_JOV>(row)) {
      diff.appended.emplace_back(entry->entryPath, entry->attribute);
    }
  }
  for (const JOVFileItemPtr& row : removed) {
    if (auto entry = std::dynamic_pointer_cast<JOVFileListItem_JOV>(row)) diff.deleted.push_back(entry->entryPath);
  }
}
