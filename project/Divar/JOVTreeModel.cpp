#include "JOVTreeModel.h"

#include <QApplication>
#include <QDir>
#include <QStyle>

#include "DivarLog.h"
#include "JOVDisplayText.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerShell.h"
#include "JOVUtil.h"

namespace {

constexpr const char16_t* kSource = u"JOVTreeModel";

std::u16string w(const QString& text) { return text.toStdU16String(); }

// A drive root compares without its trailing "/", as the path's parts come.
QString componentKey(const QString& component) {
  QString key = component.toLower();
  while (key.size() > 1 && key.endsWith(u'/')) key.chop(1);
  return key;
}

}  // namespace

template <typename... A>
void JOVTreeModel::logLine(const char16_t* function, const char16_t* format, const A&... args) const {
  DIVAR_LOG(DivarLog::kInfo, kSource, function, format, args...);
}

void JOVTreeModel::logLine(const char16_t* function, const char16_t* format) const {
  DIVAR_LOG(DivarLog::kInfo, kSource, function, format);
}

JOVTreeModel::JOVTreeModel(QObject* parent)
    : JOVTreeModel(JOVExplorerEngine::getJOVExplorerEngine()->getMasterSetting(), parent) {}

JOVTreeModel::JOVTreeModel(const JOVExplorerMasterSetting& setting, QObject* parent)
    : JOVFilerDirModel(parent), masterSetting(setting) {
  rootItem = std::make_shared<JOVTreeItem>(u"", std::nullopt, -1);
  drivesItem = std::make_shared<JOVTreeItem>(tr("Velarion Drives").toStdU16String(), std::nullopt, -1);
  rootItem->appendChild(drivesItem);

  JOVExplorerEngine* engine = JOVExplorerEngine::getJOVExplorerEngine().get();
  connect(engine, &JOVExplorerEngine::on_driveConnected, this, &JOVTreeModel::on_driveConnected);
  connect(engine, &JOVExplorerEngine::on_driveDisconnected, this, &JOVTreeModel::on_driveDisconnected);
  for (auto signal : {&JOVExplorerEngine::on_mediaInject, &JOVExplorerEngine::on_mediaEject,
                      &JOVExplorerEngine::on_driveError, &JOVExplorerEngine::on_driveOK}) {
    connect(engine, signal, this, &JOVTreeModel::on_mediaEject);
  }
  connect(engine, &JOVExplorerEngine::on_volumenameChange, this, &JOVTreeModel::on_volumenameChange);
  connect(engine, &JOVExplorerEngine::on_driveIconStatusChange, this, &JOVTreeModel::on_driveIconStatusChange);

  for (const auto& proxy : JOVFilerShell::getDriveList()) addDrive(proxy);

  folderIcon = QIcon("://Resources/folder_win.png");
  folderLinkIcon = QApplication::style()->standardIcon(QStyle::SP_DirLinkIcon);
  discIcon = QIcon("://Resources/VMT-K12U_disc.png");
  noMediaIcon = QIcon("://Resources/JOV_drive_nomedia.png");
  cautionIcon = QIcon("://Resources/jov_deck_caution.png");
  unavailableIcon = QIcon("://Resources/JOV_Filer_parts-13.png");
}

JOVTreeModel::~JOVTreeModel() { interruptAll(); }

// ---- Qt model --------------------------------------------------------------------------------------

QModelIndex JOVTreeModel::index(int row, int column, const QModelIndex& parent) const {
  if (!hasIndex(row, column, parent)) return {};
  JOVTreeItem* up = parent.isValid() ? getItem(parent) : rootItem.get();
  if (!up) return {};
  JOVTreeItem::Ptr child = up->childCount() > row ? up->child(row) : nullptr;
  return child ? createIndex(row, column, child.get()) : QModelIndex();
}

QModelIndex JOVTreeModel::parent(const QModelIndex& index) const {
  JOVTreeItem* item = getItem(index);
  if (!item) return {};
  JOVTreeItem::Ptr up = item->parent();
  if (!up || up == rootItem) return {};
  return createIndex(up->row(), 0, up.get());
}

int JOVTreeModel::rowCount(const QModelIndex& parent) const {
  if (!parent.isValid()) return rootItem->childCount();
  JOVTreeItem* item = getItem(parent);
  return item ? item->childCount() : 0;
}

int JOVTreeModel::columnCount(const QModelIndex&) const { return 1; }

QVariant JOVTreeModel::data(const QModelIndex& index, int role) const {
  JOVTreeItem* item = getItem(index);
  if (!item) return {};
  if (item == drivesItem.get()) {
    return role == Qt::DisplayRole || role == SortRole ? QVariant(item->name()) : QVariant();
  }
  if (item->parent() == drivesItem) {
    std::shared_ptr<JOVDriveObjectProxy> proxy = item->driveProxy();
    switch (role) {
      case Qt::DisplayRole: return item->name();
      case Qt::DecorationRole:
        if (!proxy) return {};
        if (proxy->isUnavailable() || proxy->isAlarm()) return proxy->isMediaInjected() ? unavailableIcon : cautionIcon;
        return proxy->isMediaInjected() ? discIcon : noMediaIcon;
      case Qt::EditRole: return proxy ? QVariant(QString::fromStdU16String(proxy->getVolumeLabel())) : QVariant();
      case Qt::ToolTipRole: return item->data();
      case SortRole: return item->path();
      default: return {};
    }
  }
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case SortRole: return item->name();
    case Qt::DecorationRole: return item->jovPath().isDirTarget() ? folderLinkIcon : folderIcon;
    default: return {};
  }
}

Qt::ItemFlags JOVTreeModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags result = QAbstractItemModel::flags(index);
  if (getItem(index)) result |= Qt::ItemIsEditable | Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
  return result;
}

QMimeData* JOVTreeModel::mimeData(const QModelIndexList& indexes) const {
  QStringList paths;
  for (const QModelIndex& index : indexes) {
    JOVTreeItem* item = getItem(index);
    if (index.column() == 0 && item) paths << item->path();
  }
  return dragMimeData(indexes, paths);
}

// ---- Look-ups --------------------------------------------------------------------------------------

JOVTreeItem* JOVTreeModel::getItem(const QModelIndex& index) const {
  return index.isValid() ? static_cast<JOVTreeItem*>(index.internalPointer()) : nullptr;
}

std::shared_ptr<JOVTreeItemDynamicLoad> JOVTreeModel::getSharedItem(const QModelIndex& index) const {
  JOVTreeItem* item = getItem(index);
  return item ? item->getSharedThis() : nullptr;
}

QString JOVTreeModel::getPath(const QModelIndex& index) const {
  JOVTreeItem* item = getItem(index);
  return item ? item->path() : QString();
}

QModelIndex JOVTreeModel::indexByPath(const QString& path) {
  QModelIndex current = drivesIndex();
  if (!current.isValid()) return {};
  const QStringList parts = QString(path).replace(u'\\', u'/').split(u'/', Qt::SkipEmptyParts);
  for (const QString& part : parts) {
    const QString key = componentKey(part);
    const int rows = rowCount(current);
    QModelIndex found;
    for (int row = 0; row < rows && !found.isValid(); ++row) {
      const QModelIndex child = index(row, 0, current);
      JOVTreeItem* item = getItem(child);
      if (item && !item->pathComponent().isEmpty() && componentKey(item->pathComponent()) == key) found = child;
    }
    if (!found.isValid()) {
      logLine(u"JOVTreeModel::indexByPath", u"not found");
      return {};
    }
    current = found;
  }
  return current;
}

// ---- Drives ----------------------------------------------------------------------------------------

bool JOVTreeModel::isOperationalJOVDriveModel(const std::shared_ptr<JOVDriveObjectProxy>& proxy) const {
  return !(masterSetting.IgnoreFiberDrive && proxy->isFibreChannelDrive());
}

bool JOVTreeModel::isOperationalJOVDriveModel(const QString& driveName) const {
  std::shared_ptr<JOVDriveObjectProxy> proxy;
  if (!isJOVDrivePath(driveName, proxy)) return true;
  return isOperationalJOVDriveModel(proxy);
}

void JOVTreeModel::addDrive(const std::shared_ptr<JOVDriveObjectProxy>& proxy, bool announce) {
  if (!isOperationalJOVDriveModel(proxy)) {
    logLine(u"JOVTreeModel::addDrive", u"not isOperationalJOVDriveModel");
    return;
  }
  QString name;
  getJOVDriveDisplayName(proxy, name);
  if (name.isEmpty()) return;
  for (int row = 0; row < drivesItem->childCount(); ++row) {
    if (drivesItem->child(row)->driveProxy() == proxy) return;
  }
  auto drive = std::make_shared<JOVTreeItemDrive>(proxy, w(name), JOVTreeItem::WeakParent(drivesItem), -1);
  const int row = drivesItem->childCount();
  if (announce) beginInsertRows(drivesIndex(), row, row);
  drivesItem->appendChild(drive);
  drivesItem->updateChildRows();
  connect(drive.get(), &JOVTreeItemDrive::nodeNameUpdate, this, &JOVTreeModel::on_driveNodeNameUpdate);
  if (!proxy->isUnavailable()) drive->loadChildren();
  if (announce) endInsertRows();
}

void JOVTreeModel::on_driveConnected(JOVExplorerLib::STRING drive) {
  logLine(u"JOVTreeModel::on_driveConnected", u"");
  const QString name = QString::fromStdU16String(drive);
  if (!isOperationalJOVDriveModel(name)) return;
  std::shared_ptr<JOVDriveObjectProxy> proxy;
  if (!isJOVDrivePath(name, proxy)) return;
  logLine(u"JOVTreeModel::on_driveConnected", u"addDrive JOV %s", drive);
  addDrive(proxy, true);
}

void JOVTreeModel::removeDriveItems(const QString& name) {
  // A removal leaves the walk at the same index: the next item moved up into it.
  for (int at = 0; at < drivesItem->childCount();) {
    JOVTreeItem::Ptr item = drivesItem->child(at);
    const QString root = item->path();
    if (root != name && !root.isEmpty()) {
      ++at;
      continue;
    }
    logLine(u"JOVTreeModel::on_driveDisconnected", u"removeDrive JOV %s", w(name));
    interruptSearch_allUnder(index(at, 0, drivesIndex()), root.isEmpty() ? name : root);
    beginRemoveRows(drivesIndex(), at, at);
    drivesItem->removeChild(item.get(), item);
    drivesItem->updateChildRows();
    endRemoveRows();
  }
}

void JOVTreeModel::on_driveDisconnected(JOVExplorerLib::STRING drive) {
  const QString name = QString::fromStdU16String(drive);
  if (!isOperationalJOVDriveModel(name)) return;
  emit directoryChanged(name);
  removeDriveItems(name);
}

void JOVTreeModel::on_mediaEject(JOVExplorerLib::STRING drive) {
  logLine(u"JOVTreeModel::on_mediaEject", u"");
  if (!isOperationalJOVDriveModel(QString::fromStdU16String(drive))) return;
  emit directoryChanged(QString::fromStdU16String(drive));
  on_driveDisconnected(drive);
  on_driveConnected(drive);
}

void JOVTreeModel::on_mediaInject(JOVExplorerLib::STRING drive) {
  logLine(u"JOVTreeModel::on_mediaInject", u"");
  const QString name = QString::fromStdU16String(drive);
  if (!isOperationalJOVDriveModel(name)) return;
  emit directoryChanged(name);
  // Each matching drive comes back fresh at the end of the list. Its searches are stopped too: their
  // requests would otherwise keep indexes of the removed items.
  std::vector<std::shared_ptr<JOVDriveObjectProxy>> proxies;
  for (int at = 0; at < drivesItem->childCount(); ++at) {
    const QString root = drivesItem->child(at)->path();
    if (root == name || root.isEmpty()) proxies.push_back(drivesItem->child(at)->driveProxy());
  }
  removeDriveItems(name);
  for (const auto& proxy : proxies) addDrive(proxy, true);
}

void JOVTreeModel::on_volumenameChange(JOVExplorerLib::STRING, JOVExplorerLib::STRING after) {
  const QModelIndex found = indexByPath(QString::fromStdU16String(after));
  if (found.isValid()) updateVolumeLabel(found);
}

void JOVTreeModel::updateVolumeLabel(const QModelIndex& index) {
  logLine(u"JOVTreeModel::updateVolumeLabel", u"data change row = %d", index.row());
  emit dataChanged(index, index);
}

void JOVTreeModel::on_driveIconStatusChange(JOVExplorerLib::STRING drive) {
  const QModelIndex found = indexByPath(QString::fromStdU16String(drive));
  if (found.isValid()) emit dataChanged(found, found);
}

void JOVTreeModel::on_driveNodeNameUpdate(std::shared_ptr<JOVDriveObjectProxy> proxy) {
  const QModelIndex found = indexByPath(QString::fromStdU16String(proxy->getDriveRoot()));
  if (found.isValid()) emit dataChanged(found, found);
}

// ---- Loading on expansion --------------------------------------------------------------------------

void JOVTreeModel::cacheChildren(const QModelIndex& index) {
  std::shared_ptr<JOVTreeItemDynamicLoad> item = getSharedItem(index);
  if (!item) return;
  if (item->childCount() > 0) {
    // Listed folders below lose their items: their searches stop first.
    interruptSearch_allUnder(index, item->path());
    beginRemoveRows(index, 0, item->childCount() - 1);
    item->clearChildren();
    endRemoveRows();
  }
  if (item->isLink()) {
    const JOVUtil::LinkInfo link = JOVUtil::getLinkInfo(item->path());
    if ((link.symbolicLink || link.shortcut) && link.targetIsFolder && link.target != item->path()) return;
  }
  // The Windows form of the folder ("\\" separators), whatever the host's own separator is.
  const QStringList paths{item->path().replace(u'/', u'\\')};
  std::shared_ptr<Searcher> searcher = JOVExplorerEngine::getJOVExplorerEngine()->createSearcher(paths, "*", 0);
  addSearchRequest({searcher, index, paths});
  logLine(u"JOVTreeModel::cacheChildren", u"connect search signal:absolutePaths=%s", w(paths.first()));
  Searcher* s = searcher.get();
  connect(s, &Searcher::findFilesJOV, this, &JOVTreeModel::on_append_filesJOV);
  connect(s, &Searcher::notifyDiffJOV, this, &JOVTreeModel::notifyDiffJOVSlot);
  connect(s, &Searcher::notifyDiffEnd, this, &JOVTreeModel::notifyDiffEndSlot);
  reqAdd(s);
  connect(s, &Searcher::finishSearch, this, &JOVTreeModel::on_search_finishedTreeSlot);
  connect(s, &Searcher::finishSearch, this, &JOVFilerDirModel::on_search_finished);
  connect(s, &Searcher::finishInterrupt, this, &JOVTreeModel::on_search_interruptedTreeSlot);
  connect(s, &Searcher::finishInterrupt, this, &JOVFilerDirModel::on_search_interrupted);
  searcher->findFiles(1, this);
}

void JOVTreeModel::on_append_filesJOV(QList<JOVEntry> entries) {
  if (entries.isEmpty()) return;
  const QModelIndex index = FindIndexBySearcher(qobject_cast<const Searcher*>(sender()));
  if (!index.isValid()) return;
  std::shared_ptr<JOVTreeItemDynamicLoad> item = getSharedItem(index);
  if (!item || !item->driveProxy()) return;
  std::vector<JOVTreeItem::Ptr> folders;
  const int count = item->childCount();
  for (const JOVEntry& entry : entries) {
    const JOVPath& path = entry.first;
    if (path.isLink() ? !path.isDirTarget() : !path.isDir()) continue;
    folders.push_back(std::make_shared<JOVTreeItemFolder>(path, JOVTreeItem::WeakParent(std::weak_ptr<JOVTreeItem>(item)),
                                                          count + static_cast<int>(folders.size())));
  }
  if (folders.empty()) return;
  beginInsertRows(index, count, count + static_cast<int>(folders.size()) - 1);
  for (auto& folder : folders) {
    item->appendChild(folder);
    folder->loadChildren();
  }
  endInsertRows();
}

void JOVTreeModel::unloadChildren(const QModelIndex& index) {
  std::shared_ptr<JOVTreeItemDynamicLoad> item = getSharedItem(index);
  if (!item) return;
  interruptSearch_allUnder(index, item->path());
  if (item->childCount() > 0) {
    beginRemoveRows(index, 0, item->childCount() - 1);
    item->clearChildren();
    endRemoveRows();
  }
  std::shared_ptr<JOVDriveObjectProxy> proxy = item->driveProxy();
  if (proxy && proxy->isMediaInjected() && !proxy->isUnavailable()) {
    beginInsertRows(index, 0, 0);
    item->loadChildren();
    endInsertRows();
  }
}
