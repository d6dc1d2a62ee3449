#include "JOVTreeView.h"

#include <QHeaderView>
#include <QSaveFile>

#include <algorithm>

#include "DivarLog.h"
#include "JOVExplorerEngine.h"
#include "JOVFilerShell.h"
#include "JovFileWatchManager.h"

namespace {

template <typename... A>
void logView(const char16_t* function, const char16_t* format, const A&... args) {
  DIVAR_LOG(DivarLog::kInfo, u"JOVTreeView", function, format, args...);
}

const char16_t* text(const QString& value) { return reinterpret_cast<const char16_t*>(value.utf16()); }

// The text of a failed folder rename by the job manager's status.
QString renameFailureText(int32_t status) {
  switch (status) {
    case JobManager::FileOpNameTooLong:
      return JOVTreeView::tr("Unable to perform \"%1\" because some length of file names are over the limitation.");
    case JobManager::FileOpIllegalChar:
      return JOVTreeView::tr("Unable to perform \"%1\" because some file name use illegal characters.");
    case JobManager::FileOpBadName:
      return JOVTreeView::tr("Unable to perform \"%1\" because some file names violate the naming rules.");
    default:
      return JOVTreeView::tr("Unable to perform \"%1\" because an internal error occurred.");
  }
}

}  // namespace

JOVTreeView::JOVTreeView(QWidget* parent) : JOVExplorerTreeBase(parent) { setUp(); }

JOVTreeView::JOVTreeView(const JOVExplorerMasterSetting& setting, QWidget* parent)
    : JOVExplorerTreeBase(parent), jovTreeModel(setting, nullptr) {
  setUp();
}

void JOVTreeView::setUp() {
  header()->hide();
  proxy.setSortRole(256);
  proxy.sort(0, Qt::AscendingOrder);
  proxy.setDynamicSortFilter(true);
  proxy.setSourceModel(&jovTreeModel);
  setModel(&proxy);
  connect(this, &QTreeView::expanded, this, &JOVTreeView::expand_private);
  connect(this, &QTreeView::collapsed, this, &JOVTreeView::collapsed_private);
  JovFileWatchManager* watch = JovFileWatchManager::getInstance().get();
  connect(watch, qOverload<const DirectoryChangedInfomation&>(&JovFileWatchManager::on_change_dir), this,
          qOverload<const DirectoryChangedInfomation&>(&JOVTreeView::on_update_dir));
  connect(watch, qOverload<const DirectoryInformation&>(&JovFileWatchManager::on_change_dir), this,
          qOverload<const DirectoryInformation&>(&JOVTreeView::on_update_dir));
  connect(watch, &JovFileWatchManager::isNeedUpdateTreeSignal, this, &JOVTreeView::isNeedUpdateTreeSlot,
          Qt::DirectConnection);
  connect(watch, &JovFileWatchManager::directoryUpdatedTreeSignal, this, &JOVTreeView::directoryUpdatedTreeSlot);
  connect(&jovTreeModel, &JOVTreeModel::directoryChanged, this, &JOVTreeView::on_disappear_volume);
  connect(this, &QTreeView::clicked, this, &JOVTreeView::refreshJOVDriveInfo);
  connect(this, &QTreeView::activated, this, &JOVTreeView::refreshJOVDriveInfo);
  expand(proxy.mapFromSource(jovTreeModel.index(0, 0)));
  paintedRowsFile = qEnvironmentVariable("JOVFILER_TREE_ROWS");
}

void JOVTreeView::drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  JOVExplorerTreeBase::drawRow(painter, option, index);
  if (paintedRowsFile.isEmpty() || index.parent() != model()->index(0, 0)) return;
  const QString text = index.data().toString();
  for (auto& [row, painted] : paintedDriveRows) {
    if (row == index) {
      painted = text;
      return;
    }
  }
  paintedDriveRows.emplace_back(index, text);
}

void JOVTreeView::paintEvent(QPaintEvent* event) {
  JOVExplorerTreeBase::paintEvent(event);
  if (paintedRowsFile.isEmpty()) return;
  std::erase_if(paintedDriveRows, [](const auto& row) { return !row.first.isValid(); });
  QString rows;
  const QModelIndex drives = model()->index(0, 0);
  for (int row = 0; row < model()->rowCount(drives); ++row) {
    const QModelIndex index = model()->index(row, 0, drives);
    const auto painted = std::find_if(paintedDriveRows.begin(), paintedDriveRows.end(),
                                      [&](const auto& entry) { return entry.first == index; });
    rows += (painted == paintedDriveRows.end() ? QStringLiteral("(unpainted)") : painted->second) + u'\n';
  }
  QSaveFile file(paintedRowsFile);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(rows.toUtf8());
    file.commit();
  }
}

JOVTreeView::~JOVTreeView() {
  const auto watch = JovFileWatchManager::getInstance();
  for (const QString& path : expandedPaths) {
    if (!path.isEmpty()) watch->removePath(path);
  }
}

QString JOVTreeView::getPath(const QModelIndex& index) const {
  const QModelIndex source = proxy.mapToSource(index);
  JOVTreeItem* item = source.isValid() ? jovTreeModel.getItem(source) : nullptr;
  if (!item) return {};
  if (!jovTreeModel.getSharedItem(source)) return QStringLiteral(":JOVDriveRoot:");
  if (item->name().isEmpty()) return {};
  return jovTreeModel.getPath(source);
}

QString JOVTreeView::getCurrentPath() const {
  const QModelIndex current = currentIndex();
  return current.isValid() ? getPath(current) : QString();
}

QModelIndex JOVTreeView::getSrcIndex(const QString& path) {
  if (!proxy.isShowPath(path)) {
    logView(u"JOVTreeView::getSrcIndex", u"ignore path.");
    return {};
  }
  return jovTreeModel.indexByPath(path);
}

JOVPath JOVTreeView::getJOVPath(const QModelIndex& index) const {
  const auto item = index.isValid() ? jovTreeModel.getSharedItem(proxy.mapToSource(index)) : nullptr;
  return item ? item->jovPath() : JOVPath();
}

int JOVTreeView::preDetectSymLink(const QModelIndex& index) const {
  if (!index.isValid()) return 0;
  const QModelIndex source = proxy.mapToSource(index);
  if (!source.isValid()) return 2;
  JOVTreeItem* item = jovTreeModel.getItem(source);
  if (!item) return 0;
  return item->isLink() ? 1 : 2;
}

void JOVTreeView::updatePalette(const QString& path) {
  if (path == u":LocalDriveRoot:" || path == u":DesktopRoot:") {
    setJOVPalette();
  } else if (isJOVPath(path)) {
    setNormalPalette();
  } else {
    setJOVPalette();
  }
}

void JOVTreeView::expand_private(const QModelIndex& index) {
  if (!index.isValid()) return;
  const QModelIndex source = proxy.mapToSource(index);
  const auto item = jovTreeModel.getSharedItem(source);
  const auto drive = item ? item->driveProxy() : nullptr;
  if (!drive || drive->isUnavailable() || !source.isValid()) return;
  jovTreeModel.cacheChildren(source);
  const QString path = getPath(index);
  expandedPaths.insert(path);
  if (!path.isEmpty()) JovFileWatchManager::getInstance()->addPath(path);
  resizeColumnToContents(0);
}

void JOVTreeView::collapsed_private(const QModelIndex& index) {
  if (!index.isValid()) return;
  collapseChildren(index);
  const QString path = getPath(index);
  resizeColumnToContents(0);
  jovTreeModel.unloadChildren(proxy.mapToSource(index));
  expandedPaths.remove(path);
  for (auto it = expandedPaths.begin(); it != expandedPaths.end();) {
    it = it->startsWith(path + u'/') ? expandedPaths.erase(it) : std::next(it);
  }
  if (path.isEmpty()) return;
  JovFileWatchManager::getInstance()->removePath(path);
  emit on_interest_dir_change(path);
}

void JOVTreeView::isNeedUpdateTreeSlot(QString path, std::vector<const JOVTreeView*>& tree,
                                       std::shared_ptr<JOVDriveObjectProxy> jovProxy) {
  const bool yes = expandedPaths.contains(path) && jovTreeModel.reqUpdate(this, jovProxy, path);
  if (yes) tree.push_back(this);
  logView(u"JOVTreeView::isNeedUpdateTreeSlot", u"path=%s %hs", text(path), yes ? "YES" : "NO");
}

void JOVTreeView::directoryUpdatedTreeSlot(std::shared_ptr<DirectoryInformation> info, const JOVTreeView* pTree) {
  if (pTree == this) jovTreeModel.updateReq(std::move(info));
}

void JOVTreeView::on_update_dir(const DirectoryChangedInfomation& info) {
  updateFolder(info.path, [this, &info] {
    jovTreeModel.updateModel(info);
    return !info.deleted.empty();
  });
}

void JOVTreeView::on_update_dir(const DirectoryInformation& info) {
  updateFolder(info.path, [this, &info] { return jovTreeModel.updateModel(info); });
}

void JOVTreeView::updateFolder(const std::u16string& folder, const std::function<bool()>& apply) {
  const QString path = QString::fromStdU16String(folder);
  logView(u"JOVTreeView::on_update_dir", u"path=%s", text(path));
  if (!expandedPaths.contains(path)) {
    logView(u"JOVTreeView::on_update_dir", u"update for collapsed node? path=%s", text(path));
    return;
  }
  if (!apply()) return;
  logView(u"JOVTreeView::on_update_dir", u"emit on_interest_dir_change(path=%s)", text(path));
  emit on_interest_dir_change(path);
}

void JOVTreeView::on_Rename(const QModelIndex& index, const QString& newName) {
  constexpr const char16_t* kFunction = u"JOVTreeView::on_Rename";
  const QModelIndex source = proxy.mapToSource(index);
  if (!source.isValid()) {
    logView(kFunction, u"srcIndex invalid.");
    return;
  }
  JOVTreeItem* raw = jovTreeModel.getItem(source);
  if (!raw) {
    logView(kFunction, u"rawTreeItem invalid.");
    return;
  }
  if (!jovTreeModel.getSharedItem(source)) {
    logView(kFunction, u"treeItem invalid.");
    return;
  }
  if (dynamic_cast<JOVTreeItemDrive*>(raw)) {
    const auto drive = raw->driveProxy();
    if (!drive) return;
    if (drive->setVolumeLabel(newName.toStdU16String())) {
      jovTreeModel.updateVolumeLabel(source);
    } else {
      showRenameError(tr("Unable to perform \"%1\" because an internal error occurred."));
    }
  } else if (dynamic_cast<JOVTreeItemFolder*>(raw)) {
    renameFolder(*raw, newName);
  }
}

void JOVTreeView::renameFolder(JOVTreeItem& item, const QString& newName) {
  constexpr const char16_t* kFunction = u"JOVTreeView::on_Rename";
  const QString oldPath = item.path();
  QStringList parts = oldPath.split(u'/');
  if (!parts.isEmpty() && parts.last().isEmpty()) parts.removeLast();
  if (!parts.isEmpty()) parts.removeLast();
  QString dir = parts.join(u'/');
  const auto watch = JovFileWatchManager::getInstance();
  // The parent's changes are held back during the rename and released as one notice on every path,
  // also when the rename throws: otherwise that folder's changes would be held back for good.
  watch->addIgnorePath(dir);
  ScopeGuard<QString> release(dir, [watch](QString folder) { watch->removeIgnorePath(folder); });
  const QString newPath = (dir.endsWith(u'/') ? dir : dir + u'/') + newName;
  logView(kFunction, u"%s -> %s", text(oldPath), text(newPath));
  const auto jobs = JOVExplorerEngine::getJOVExplorerEngine()->getJobManagerProxy();
  const int32_t status = jobs ? jobs->renameFolder(oldPath.toStdU16String(), newPath.toStdU16String(),
                                                   newName.toStdU16String())
                                    .code
                              : int32_t(JobManager::FileOpRefused);
  if (status != JobManager::FileOpDone) {
    showRenameError(renameFailureText(status));
  } else if (const auto drive = item.driveProxy()) {
    if (const auto watcher = watch->getDriveWatcher(QString::fromStdU16String(drive->getDriveRoot()), true)) {
      watcher->directoryChanged_ex(dir);
    }
  }
  logView(kFunction, u"done. status=%d", status);
}
