#include "ExplorerTreeView.h"

#include <QFile>
#include <QHeaderView>

#include "DivarLog.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVHostPath.h"

namespace {

template <typename... A>
void logView(const char16_t* function, const char16_t* format, const A&... args) {
  DIVAR_LOG(DivarLog::kInfo, u"ExplorerTreeView", function, format, args...);
}

const char16_t* text(const QString& value) { return reinterpret_cast<const char16_t*>(value.utf16()); }

}  // namespace

ExplorerTreeView::ExplorerTreeView(QWidget* parent, const QString& desktopHostFolder)
    : JOVExplorerTreeBase(parent), localTreeModel(desktopHostFolder) {
  header()->hide();
  proxy.setSortRole(256);
  proxy.sort(0, Qt::AscendingOrder);
  proxy.setDynamicSortFilter(true);
  proxy.setSourceModel(&localTreeModel);
  setModel(&proxy);
  connect(this, &QTreeView::expanded, this, &ExplorerTreeView::expand_private);
  connect(this, &QTreeView::collapsed, this, &ExplorerTreeView::collapsed_private);
  connect(&watcher, &LocalDriveFileSystemWatcher::directoryChanged_fromWatcher, this,
          &ExplorerTreeView::on_directoryChange);
  connect(JOVFilerInformationBroadcaster::getInstance(), &JOVFilerInformationBroadcaster::refreshFTPHostNotify, this,
          &ExplorerTreeView::on_refreshFTPHosts);
  connect(&localTreeModel, &LocalTreeModel::updateReqSignal, this, &ExplorerTreeView::updateReqSlot);
  header()->setSectionResizeMode(QHeaderView::Stretch);
  header()->setStretchLastSection(true);
  // The main window's own notices arrive once it exists; the engine's are followed from here on.
  JOVExplorerEngine* engine = JOVExplorerEngine::getJOVExplorerEngine().get();
  connect(engine, &JOVExplorerEngine::on_connect_removable_disk, this, &ExplorerTreeView::on_connect_removable_disk);
  connect(engine, &JOVExplorerEngine::on_disconnect_removable_disk, this,
          &ExplorerTreeView::on_disconnect_removable_disk);
  connect(engine, &JOVExplorerEngine::on_mediaeject_removable_disk, this,
          &ExplorerTreeView::on_mediaeject_removable_disk);
  for (const int row : {int(LocalTreeModel::ComputerRow), int(LocalTreeModel::FTPRow)}) {
    expand(proxy.mapFromSource(localTreeModel.index(row, 0)));
  }
}

QString ExplorerTreeView::getPath(const QModelIndex& index) const { return localTreeModel.getPath(proxy.mapToSource(index)); }

QModelIndex ExplorerTreeView::getSrcIndex(const QString& path) {
  logView(u"ExplorerTreeView::getSrcIndex", u"%s", text(path));
  if (!proxy.isShowPath(path)) {
    logView(u"ExplorerTreeView::getSrcIndex", u"ignore path.");
    return {};
  }
  return localTreeModel.indexByPath(path);
}

void ExplorerTreeView::updatePalette(const QString& path) {
  if (isJOVPath(path) || JOVUtil::isSmbPath(path)) {
    setJOVPalette();
  } else {
    setNormalPalette();
  }
}

void ExplorerTreeView::refreshFilter() {
  proxy.refreshDriveRoots();
  proxy.invalidate();
}

QFileInfo ExplorerTreeView::getQFileInfo(const QModelIndex& index) const {
  if (!index.isValid()) return {};
  const QModelIndex source = proxy.mapToSource(index);
  if (!localTreeModel.getSharedItem(source)) return {};
  return localTreeModel.fileInfo(source);
}

bool ExplorerTreeView::canShowContextMenu(const QPoint& point) const {
  const QModelIndex index = indexAt(point);
  if (!index.isValid()) return false;
  const QModelIndex source = proxy.mapToSource(index);
  return source.parent().isValid() || source.row() != LocalTreeModel::FirstSpacerRow;
}

void ExplorerTreeView::on_Rename(const QModelIndex& index, const QString& newName) {
  const QString oldPath = JOVUtil::toHostPath(getPath(index));
  QString newPath = QFileInfo(oldPath).absolutePath();
  if (!newPath.endsWith(u'/')) newPath += u'/';
  newPath += newName;
  if (newPath == oldPath) return;
  if (!QFile::rename(oldPath, newPath)) {
    showRenameError(tr("Unable to perform \"%1\" because an internal error occurred."));
  }
}

void ExplorerTreeView::expand_private(const QModelIndex& index) {
  QString path = getPath(index);
  if (JOVFilerGUICommon::isRootNodeItemPathName(path)) path.clear();
  if (!path.isEmpty()) watcher.addPath(path);
  localTreeModel.cacheChildren(proxy.mapToSource(index));
  resizeColumnToContents(0);
}

void ExplorerTreeView::collapsed_private(const QModelIndex& index) {
  collapseChildren(index);
  const QString path = getPath(index);
  resizeColumnToContents(0);
  localTreeModel.unloadChildren(proxy.mapToSource(index));
  if (path.isEmpty()) return;
  emit on_interest_dir_change(path);
  watcher.removePath_allunder(path);
}

void ExplorerTreeView::on_directoryChange(const QString& path) { updateReqSlot(path, 3); }

void ExplorerTreeView::updateReqSlot(const QString& path, int bitMap) {
  // Only folders expanded in this view are read again.
  auto expandedHere = [this](const QModelIndex& source) {
    return source.isValid() && isExpanded(proxy.mapFromSource(source));
  };
  const bool tree = (bitMap & LocalTreeModel::ComputerBranch) && expandedHere(localTreeModel.indexByPath(path));
  const bool desktop = (bitMap & LocalTreeModel::DesktopBranch) && expandedHere(localTreeModel.index_desktop(path));
  logView(u"ExplorerTreeView::updateReqSlot", u"path=%s bitMap=%d tree=%hs desktop=%hs", text(path), bitMap,
          tree ? "YES" : "NO", desktop ? "YES" : "NO");
  const int granted = (tree ? LocalTreeModel::ComputerBranch : 0) | (desktop ? LocalTreeModel::DesktopBranch : 0);
  if (granted) localTreeModel.requestFolderUpdate(path, granted);
}

void ExplorerTreeView::on_connect_removable_disk(const QString& driveName) {
  logView(u"ExplorerTreeView::on_connect_removable_disk", u"%s", text(driveName));
  localTreeModel.addDrive(driveName + u'/');
  refreshFilter();
  logView(u"ExplorerTreeView::on_connect_removable_disk", u"%s done", text(driveName));
}

void ExplorerTreeView::on_disconnect_removable_disk(const QString& driveName) {
  logView(u"ExplorerTreeView::on_disconnect_removable_disk", u"%s", text(driveName));
  localTreeModel.unloadChildren(localTreeModel.indexByPath(driveName + u'/'));
  localTreeModel.removeDrive(driveName + u'/');
  refreshFilter();
  emit on_disappear_volume(driveName);
  logView(u"ExplorerTreeView::on_disconnect_removable_disk", u"%s done", text(driveName));
}

void ExplorerTreeView::on_mediaeject_removable_disk(const JOVExplorerLib::STRING& drive) {
  const QString name = QString::fromStdU16String(drive);
  logView(u"ExplorerTreeView::on_mediaeject_removable_disk", u"%s", text(name));
  if (isJOVPath(name)) return;
  on_disconnect_removable_disk(name);
  logView(u"ExplorerTreeView::on_mediaeject_removable_disk", u"%s done", text(name));
}

void ExplorerTreeView::on_connect_removable_disk_fromMainWindow(const QString& driveName) {
  JOVExplorerEngine::getJOVExplorerEngine()->connect_removable_disk(driveName);
}

void ExplorerTreeView::on_disconnect_removable_disk_fromMainWindow(const QString& driveName) {
  JOVExplorerEngine::getJOVExplorerEngine()->disconnect_removable_disk(driveName);
}

void ExplorerTreeView::on_connectFTPHost(const QString& hostname) {
  logView(u"ExplorerTreeView::on_connectFTPHost", u"%s", text(hostname));
  localTreeModel.connectFTPHosts(QStringLiteral("ftp://") + hostname);
  showHostAgain(hostname);
}

void ExplorerTreeView::on_disconnectFTPHost(const QString& hostname) {
  logView(u"ExplorerTreeView::on_disconnectFTPHost", u"%s", text(hostname));
  localTreeModel.disconnectFTPHosts(QStringLiteral("ftp://") + hostname);
  showHostAgain(hostname);
}

void ExplorerTreeView::showHostAgain(const QString& hostname) {
  const QModelIndex host = getProxyIndex(QStringLiteral("ftp://") + hostname + u'/');
  collapse(host);
  on_active_item_changed(host);
}

void ExplorerTreeView::on_refreshFTPHosts() {
  logView(u"ExplorerTreeView::on_refreshFTPHosts", u"");
  localTreeModel.refreshFTPHosts();
  proxy.invalidate();
}

void ExplorerTreeView::on_appendFTPHost(const QString& hostname) {
  logView(u"ExplorerTreeView::on_appendFTPHost", u"%s", text(hostname));
}

void ExplorerTreeView::on_deleteFTPHost(const QString& hostname) {
  logView(u"ExplorerTreeView::on_deleteFTPHost", u"%s", text(hostname));
}

void ExplorerTreeView::on_renameFTPHost(const QString& oldName, const QString& newName) {
  logView(u"ExplorerTreeView::on_renameFTPHost", u"oldName=%s, newName=%s", text(oldName), text(newName));
}
