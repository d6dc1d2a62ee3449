#include "LocalTreeModel.h"

#include <QDir>
#include <QFileIconProvider>
#include <QStandardPaths>

#include "JOVExplorerEngine.h"
#include "JOVFileItem.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"
#include "ftpimpl.h"

namespace {

std::shared_ptr<LocalTreeItemAnyPathFolder> topRow(const QString& name, const QString& path, const QString& sortKey,
                                                   const std::optional<LocalTreeItemPtr>& parent, int row) {
  auto item = std::make_shared<LocalTreeItemAnyPathFolder>(name, path, parent, row);
  item->setDisplayName(sortKey);
  return item;
}

LocalTreeItemDynamicLoad* dynamicItem(LocalTreeItem* item) { return dynamic_cast<LocalTreeItemDynamicLoad*>(item); }

// The drive's shown label and its letter ("C:").
std::pair<QString, QString> driveTexts(const LocalTreeItem& item) {
  const QString path = item.absolutePath();
  return {getLocalDriveDisplayName(path), cutAtFirstSlash(path)};
}

}  // namespace

LocalTreeModel::LocalTreeModel(const QString& desktopHostFolder)
    : root(std::make_shared<LocalTreeItem>(QString(), std::nullopt, -1)) {
  const QString hostDesktop = desktopHostFolder.isEmpty()
                                  ? QStandardPaths::writableLocation(QStandardPaths::DesktopLocation)
                                  : desktopHostFolder;
  desktop = QDir::fromNativeSeparators(JOVUtil::fromHostPath(QDir::cleanPath(hostDesktop)));
  computerItem = topRow(QObject::tr("Computer"), QStringLiteral(":LocalDriveRoot:"), QStringLiteral("02_allDrivesRoot"),
                        std::nullopt, ComputerRow);
  spacer1Item = topRow(QString(), QStringLiteral(":EmptyLine:"), QStringLiteral("01_SpacerRoot01"), std::nullopt,
                       FirstSpacerRow);
  desktopItem = topRow(tr("Desktop"), desktop, QStringLiteral("00_desktopRoot"), root, DesktopRow);
  spacer2Item = topRow(QString(), QStringLiteral(":EmptyLine:"), QStringLiteral("03_SpacerRoot01"), std::nullopt,
                       SecondSpacerRow);
  ftpItem = topRow(QObject::tr("FTP"), QStringLiteral(":FTPRoot:"), QStringLiteral("04_FTPRoot"), std::nullopt, FTPRow);
  for (const auto& item : {computerItem, spacer1Item, desktopItem, spacer2Item, ftpItem}) root->appendChild(item);

  updateDrives();
  refreshFTPHosts();

  QDir dir(JOVUtil::toHostPath(desktop));
  dir.setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
  const SQFileInfoList entries = getEntryInfoList(dir);
  if (!entries.isEmpty()) {
    const QModelIndex desktopIndex = index(DesktopRow, 0);
    beginInsertRows(desktopIndex, desktopItem->childCount(), desktopItem->childCount() + int(entries.size()) - 1);
    for (const QFileInfo& entry : entries) {
      auto folder = std::make_shared<LocalTreeItemFolder>(entry.fileName(), LocalTreeItemPtr(desktopItem), -1);
      desktopItem->appendChild(folder);
      folder->addDummyChild();
    }
    endInsertRows();
  }

  QFileIconProvider icons;
  computerIcon = icons.icon(QFileIconProvider::Computer);
  desktopIcon = icons.icon(QFileIconProvider::Desktop);
  networkIcon = icons.icon(QFileIconProvider::Network);
  localTreeAdapter = std::make_shared<SearcherSignalDelayAdapter>();
  ftpAdapter = std::make_shared<SearcherSignalDelayAdapter>();
  connect(ftpAdapter.get(), &JOVSignalDelayAdapter::delayed_signal, this, &LocalTreeModel::delayed_signal_forFTP);
  connect(localTreeAdapter.get(), &JOVSignalDelayAdapter::delayed_signal, this,
          &LocalTreeModel::delayed_signal_forLocalTreeItem);
}

LocalTreeModel::~LocalTreeModel() {
  // The searchers stop before the adapters and the items go.
  interruptAll();
  ftpAdapter.reset();
  localTreeAdapter.reset();
}

void LocalTreeModel::logLine(const char16_t* function, const char16_t* format, const QString& text) const {
  log(function, format, text);
}

// ---- Qt model ---------------------------------------------------------------------------------------

LocalTreeItem* LocalTreeModel::getItem(const QModelIndex& index) const {
  return index.isValid() ? static_cast<LocalTreeItem*>(index.internalPointer()) : nullptr;
}

QModelIndex LocalTreeModel::indexOf(const LocalTreeItem* item) const {
  if (!item || item == root.get()) return {};
  for (int row = 0; row < root->childCount(); ++row) {
    if (root->child(row).get() == item) return createIndex(row, 0, const_cast<LocalTreeItem*>(item));
  }
  const auto* folder = dynamic_cast<const LocalTreeItemDynamicLoad*>(item);
  return createIndex(folder ? folder->row() : 0, 0, const_cast<LocalTreeItem*>(item));
}

QModelIndex LocalTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (!hasIndex(row, column, parent)) return {};
  const LocalTreeItem* up = parent.isValid() ? getItem(parent) : root.get();
  if (!up || row >= up->childCount()) return {};
  const LocalTreeItemPtr child = up->child(row);
  return child ? createIndex(row, column, child.get()) : QModelIndex();
}

QModelIndex LocalTreeModel::parent(const QModelIndex& index) const {
  const LocalTreeItem* item = getItem(index);
  if (!item) return {};
  const LocalTreeItemPtr up = item->parent();
  if (!up || up == root) return {};
  return indexOf(up.get());
}

int LocalTreeModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  const LocalTreeItem* item = parent.isValid() ? getItem(parent) : root.get();
  return item ? item->childCount() : 0;
}

int LocalTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant LocalTreeModel::data(const QModelIndex& index, int role) const {
  const LocalTreeItem* item = getItem(index);
  if (!item) return {};
  const bool hasParent = item->parent() != nullptr;
  switch (role) {
    case Qt::DisplayRole: {
      if (!item->isDrive()) return item->getName();
      const auto [label, letter] = driveTexts(*item);
      if (letter.isEmpty()) return item->getName();
      return label.isEmpty() ? QStringLiteral("(%1)").arg(letter) : QStringLiteral("%1 (%2)").arg(label, letter);
    }
    case Qt::DecorationRole:
      if (hasParent) return item == desktopItem.get() ? desktopIcon : item->icon();
      if (item == computerItem.get()) return computerIcon;
      if (item == ftpItem.get()) return networkIcon;
      return {};
    case Qt::EditRole:
      if (!hasParent) return {};
      if (item->isDrive()) {
        const QString label = driveTexts(*item).first;
        return label.isEmpty() ? QVariant() : QVariant(label);
      }
      return item->getName();
    case SortRole:
      if (item->isDrive()) {
        const QString letter = driveTexts(*item).second;
        if (!letter.isEmpty()) return letter;
      }
      return item->displayName();
    default:
      return {};
  }
}

Qt::ItemFlags LocalTreeModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags base = QAbstractItemModel::flags(index);
  const LocalTreeItem* item = getItem(index);
  if (!item) return base;
  if (item->getName().isEmpty()) return Qt::NoItemFlags;
  if (dynamic_cast<const LocalTreeItemDynamicLoad*>(item)) {
    base |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
  }
  return base;
}

QMimeData* LocalTreeModel::mimeData(const QModelIndexList& indexes) const {
  QStringList paths;
  for (const QModelIndex& index : indexes) {
    LocalTreeItem* item = getItem(index);
    if (index.column() != 0 || !item) continue;
    // Drives, hosts and the top-level rows other than the desktop are never dragged.
    const LocalTreeItemPtr up = item->parent();
    if (!up || up == computerItem || up == ftpItem) return dragMimeData(indexes, {});
    if (dynamicItem(item)) paths << item->absolutePath();
  }
  return dragMimeData(indexes, paths);
}

// ---- Paths ------------------------------------------------------------------------------------------

QString LocalTreeModel::getPath(const QModelIndex& index) const {
  LocalTreeItem* item = getItem(index);
  if (!item) return {};
  return dynamicItem(item) ? item->absolutePath() : QStringLiteral(":LocalDriveRoot:");
}

QFileInfo LocalTreeModel::fileInfo(const QModelIndex& index) const {
  return QFileInfo(JOVUtil::toHostPath(getPath(index)));
}

LocalTreeItemPtr LocalTreeModel::getSharedItem(const QModelIndex& index) const {
  LocalTreeItemDynamicLoad* item = dynamicItem(getItem(index));
  return item ? item->getSharedThis() : nullptr;
}

QModelIndex LocalTreeModel::indexByPath(const QString& path) {
  return path.startsWith(u"ftp://") ? index_FTP(path) : index_local(path);
}

QModelIndex LocalTreeModel::walk(QModelIndex current, const QStringList& parts, Qt::CaseSensitivity cs,
                                 const char16_t* function) {
  for (const QString& part : parts) {
    QModelIndex match;
    for (int row = 0; row < rowCount(current); ++row) {
      const QModelIndex candidate = index(row, 0, current);
      const auto* item = dynamicItem(getItem(candidate));
      if (item && item->pathComponent().compare(part, cs) == 0) {
        match = candidate;
        break;
      }
    }
    if (!match.isValid()) {
      logLine(function, u"not found");
      return {};
    }
    current = match;
  }
  return current;
}

QModelIndex LocalTreeModel::index_local(const QString& path) {
  logLine(u"LocalTreeModel::index_local", u"%s", path);
  const QModelIndex computer = index(ComputerRow, 0);
  if (!computer.isValid()) return {};
  return walk(computer, path.split(u'/', Qt::SkipEmptyParts), Qt::CaseInsensitive, u"LocalTreeModel::index_local");
}

QModelIndex LocalTreeModel::index_FTP(const QString& path) {
  logLine(u"LocalTreeModel::index_FTP", u"%s", path);
  const QModelIndex ftp = index(FTPRow, 0);
  if (!ftp.isValid()) return {};
  const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
  if (parts.size() < 2) return ftp;
  return walk(ftp, parts.mid(1), Qt::CaseInsensitive, u"LocalTreeModel::index_FTP");
}

QModelIndex LocalTreeModel::index_desktop(const QString& path) {
  logLine(u"LocalTreeModel::index_desktop", u"%s", path);
  const QModelIndex desktopIndex = index(DesktopRow, 0);
  const auto* item = dynamicItem(getItem(desktopIndex));
  if (!item) return {};
  const QString folder = item->absolutePath();
  if (folder == path) return desktopIndex;
  // The desktop part of the path is not compared, only its length is cut.
  const qsizetype rest = path.size() - folder.size() - 1;
  if (rest <= 0) return {};
  return walk(desktopIndex, path.right(rest).split(u'/', Qt::SkipEmptyParts), Qt::CaseSensitive,
              u"LocalTreeModel::index_desktop");
}

// ---- Drives and FTP hosts ---------------------------------------------------------------------------

bool LocalTreeModel::isDriveListed(const QString& path) const {
  for (int row = 0; row < computerItem->childCount(); ++row) {
    if (path.startsWith(computerItem->child(row)->getName())) return true;
  }
  return false;
}

void LocalTreeModel::addDrive(const QString& path) {
  if (path.isEmpty() || isDriveListed(path) || !JOVUtil::isMediaInjected(path)) return;
  auto drive = std::make_shared<LocalTreeItemDrive>(path, LocalTreeItemPtr(computerItem), -1);
  drive->setDrive(true);
  drive->setFileInfo(QFileInfo(JOVUtil::toHostPath(drive->absolutePath())));
  const int row = computerItem->childCount();
  beginInsertRows(index(ComputerRow, 0), row, row);
  computerItem->appendChild(drive);
  drive->addDummyChild();
  endInsertRows();
}

void LocalTreeModel::removeDrive(const QString& path) {
  if (path.isEmpty()) return;
  const QModelIndex driveIndex = indexByPath(path);
  unloadChildren(driveIndex);
  auto* item = dynamicItem(getItem(driveIndex));
  if (!item || item->parent() != computerItem) return;
  const int row = item->row();
  beginRemoveRows(index(ComputerRow, 0), row, row);
  computerItem->removeChild(item);
  computerItem->updateChildRows();
  endRemoveRows();
}

void LocalTreeModel::updateDrives() {
  // The machine's drive letters stand for the toolkit's drive list; cartridge drives have a tree of
  // their own.
  QSet<QChar> cartridges;
  if (auto engine = JOVExplorerEngine::getJOVExplorerEngine()) {
    for (const auto& proxy : engine->getDriveList()) {
      const QString root = QString::fromStdU16String(proxy->getDriveRoot());
      if (!root.isEmpty()) cartridges.insert(root.front().toUpper());
    }
  }
  const DWORD letters = GetLogicalDrives();
  for (char16_t letter = u'A'; letter <= u'Z'; ++letter) {
    if (!(letters & (1u << (letter - u'A'))) || cartridges.contains(QChar(letter))) continue;
    const QString drivePath = QString(QChar(letter)) + QStringLiteral(":/");
    if (!isDriveListed(drivePath)) addDrive(drivePath);
  }
}

void LocalTreeModel::refreshFTPHosts() {
  const QModelIndex ftp = index(FTPRow, 0);
  if (ftpItem->childCount() > 0) {
    interruptSearch_allUnder(ftp, ftpItem->absolutePath());
    beginRemoveRows(ftp, 0, ftpItem->childCount() - 1);
    ftpItem->clearChildren();
    endRemoveRows();
  }
  auto engine = JOVExplorerEngine::getJOVExplorerEngine();
  const std::shared_ptr<FtpManager> manager = engine ? engine->getFtpManager() : nullptr;
  if (!manager) return;
  for (const FtpProxyPtr& proxy : manager->getProxyList()) {
    const QString host = proxy->getHostInfo().hostName;
    auto item = std::make_shared<LocalTreeItemFTPRoot>(host, LocalTreeItemPtr(ftpItem), host, -1);
    const int row = ftpItem->childCount();
    beginInsertRows(ftp, row, row);
    ftpItem->appendChild(item);
    endInsertRows();
    if (proxy->isLoggedIn()) {
      beginInsertRows(index(row, 0, ftp), 0, 0);
      item->addDummyChild();
      endInsertRows();
    }
  }
}

void LocalTreeModel::connectFTPHosts(const QString& path) {
  logLine(u"LocalTreeModel::connectFTPHosts", u"");
  const QModelIndex host = index_FTP(path);
  auto* item = dynamicItem(getItem(host));
  if (!item) return;
  // One more placeholder; an expansion replaces them all by the listing.
  beginInsertRows(host, item->childCount(), item->childCount());
  item->addDummyChild();
  endInsertRows();
}

void LocalTreeModel::disconnectFTPHosts(const QString& path) {
  logLine(u"LocalTreeModel::disconnectFTPHosts", u"");
  const QModelIndex host = index_FTP(path);
  if (host.isValid()) unloadChildren(host);
}
