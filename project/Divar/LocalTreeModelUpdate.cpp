// The local tree's loading and updates: listings started on expansion and stopped on collapse, their
// batches through the delay adapters, the change sets of watched folders computed on the searcher's
// thread and applied part by part, and the bookkeeping that runs one update per searcher at a time
// and replays the latest one asked for meanwhile.
#include <QDir>
#include <QThreadPool>

#include "JOVExplorerEngine.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVHostPath.h"
#include "JOVUtil.h"
#include "LocalTreeModel.h"

namespace {

QString joinChild(const QString& folder, const QString& name) {
  return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

// The names of a folder's sub-folders, hidden ones included; empty when it cannot be read.
QSet<QString> subFolderNames(const QString& path) {
  QDir dir(JOVUtil::toHostPath(path));
  dir.setFilter(QDir::AllDirs | QDir::Hidden | QDir::NoDotAndDotDot);
  const QStringList names = dir.entryList();
  return QSet<QString>(names.begin(), names.end());
}

}  // namespace

// ---- Loading ----------------------------------------------------------------------------------------

void LocalTreeModel::cacheChildren(const QModelIndex& index) {
  const LocalTreeItemPtr item = getSharedItem(index);
  if (!item) return;
  if (item->childCount() > 0) {
    interruptSearch_allUnder(index, item->absolutePath());
    beginRemoveRows(index, 0, item->childCount() - 1);
    item->clearChildren();
    endRemoveRows();
  }
  const bool ftp = getPath(index).startsWith(u"ftp://");
  QStringList sources;
  if (ftp) {
    sources << item->absolutePath();
  } else {
    // A link or shortcut to a folder elsewhere is never listed.
    const QString path = item->absolutePath();
    const JOVUtil::LinkInfo link = JOVUtil::getLinkInfo(path);
    if ((link.symbolicLink || link.shortcut) && link.targetIsFolder && !link.target.isEmpty() &&
        QString(link.target).replace(u'\\', u'/') != path) {
      return;
    }
    // The Windows form of the folder ("\\" separators), whatever the host's own separator is.
    sources << QString(path).replace(u'/', u'\\');
  }
  std::shared_ptr<Searcher> searcher = JOVExplorerEngine::getJOVExplorerEngine()->createSearcher(sources, "*", 1);
  addSearchRequest({searcher, index, sources});
  Searcher* s = searcher.get();
  if (ftp) {
    connect(s, &Searcher::findFilesFtp, this, &LocalTreeModel::findSignalForDelay_FTP);
  } else {
    connect(s, &Searcher::findFilesLocal, this, &LocalTreeModel::findSignalForDelay_LocalTreeItem);
    connect(s, &Searcher::notifyDiffLocalTree, this, &LocalTreeModel::notifyDiffLocalTreeSlot);
    connect(s, &Searcher::notifyDiffEnd, this, &LocalTreeModel::notifyDiffEndSlot);
    reqAdd(s);
    connect(s, &Searcher::finishSearch, this, &LocalTreeModel::on_search_finishedTreeSlot);
    connect(s, &Searcher::finishInterrupt, this, &LocalTreeModel::on_search_interruptedTreeSlot);
  }
  connect(s, &Searcher::finishSearch, this, &JOVFilerDirModel::on_search_finished);
  connect(s, &Searcher::finishInterrupt, this, &JOVFilerDirModel::on_search_interrupted);
  searcher->findFiles(true, ftp ? nullptr : this);
}

void LocalTreeModel::unloadChildren(const QModelIndex& index) {
  const LocalTreeItemPtr item = getSharedItem(index);
  if (!item) return;
  interruptSearch_allUnder(index, getPath(index));
  if (item->childCount() > 0) {
    beginRemoveRows(index, 0, item->childCount() - 1);
    item->clearChildren();
    endRemoveRows();
  }
  beginInsertRows(index, 0, 0);
  static_cast<LocalTreeItemDynamicLoad*>(item.get())->addDummyChild();
  endInsertRows();
}

void LocalTreeModel::findSignalForDelay_LocalTreeItem(SQFileInfoList list) {
  const QModelIndex folder = FindIndexBySearcher(qobject_cast<const Searcher*>(sender()));
  if (!folder.isValid()) return;
  QList<QFileInfo> kept;
  for (const QFileInfo& info : list) {
    if (info.isDir()) kept << info;
  }
  localTreeAdapter->adapt_addLocalTreeItemInfo(std::make_shared<std::tuple<QModelIndex, QList<QFileInfo>>>(folder, kept));
}

void LocalTreeModel::findSignalForDelay_FTP(FtpFileInfoList list) {
  const QModelIndex folder = FindIndexBySearcher(qobject_cast<const Searcher*>(sender()));
  if (!folder.isValid()) return;
  FtpFileInfoList kept;
  for (const FtpFileInfo& info : list) {
    if (info.isDir()) kept << info;
  }
  ftpAdapter->adapt_addFTPInfo(std::make_shared<std::tuple<QModelIndex, FtpFileInfoList>>(folder, kept));
}

void LocalTreeModel::delayed_signal_forLocalTreeItem(holder_container_ptr_type tuples) {
  for (const LocalTreeResultPtr& tuple : holderValues<LocalTreeResultPtr>(tuples)) {
    if (tuple) on_append_filesLocalTreeItem(tuple);
  }
}

void LocalTreeModel::delayed_signal_forFTP(holder_container_ptr_type tuples) {
  for (const FtpTreeResultPtr& tuple : holderValues<FtpTreeResultPtr>(tuples)) {
    if (tuple) on_append_filesFTP_Folders(tuple);
  }
}

template <typename Make>
void LocalTreeModel::appendFolders(const QModelIndex& parentIndex, const LocalTreeItemPtr& item, int count, Make make) {
  const int first = item->childCount();
  beginInsertRows(parentIndex, first, first + count - 1);
  for (int at = 0; at < count; ++at) {
    std::shared_ptr<LocalTreeItemDynamicLoad> folder = make(at, first + at);
    item->appendChild(folder);
    folder->addDummyChild();
  }
  endInsertRows();
}

QModelIndex LocalTreeModel::pendingFolder(const QModelIndex& folder) const {
  // A stored index may carry an old row: the index is made again from the item.
  for (const SearchRequest& request : searchRequests()) {
    if (request.index.internalPointer() == folder.internalPointer()) return indexOf(getItem(request.index));
  }
  return {};
}

void LocalTreeModel::on_append_filesLocalTreeItem(LocalTreeResultPtr tuple) {
  const QModelIndex folder = pendingFolder(std::get<0>(*tuple));
  const LocalTreeItemPtr item = getSharedItem(folder);
  const QList<QFileInfo>& infos = std::get<1>(*tuple);
  if (!item || infos.isEmpty()) return;
  appendFolders(folder, item, int(infos.size()), [&](int at, int row) {
    auto made = std::make_shared<LocalTreeItemFolder>(infos[at].fileName(), item, row);
    made->setFileInfo(infos[at]);
    return made;
  });
}

void LocalTreeModel::on_append_filesFTP_Folders(FtpTreeResultPtr tuple) {
  const QModelIndex folder = pendingFolder(std::get<0>(*tuple));
  const LocalTreeItemPtr item = getSharedItem(folder);
  const FtpFileInfoList& infos = std::get<1>(*tuple);
  if (!item || infos.isEmpty()) return;
  appendFolders(folder, item, int(infos.size()), [&](int at, int row) {
    return std::make_shared<LocalTreeItemFTPFolder>(infos[at].name, item, row);
  });
}

// ---- Updates ----------------------------------------------------------------------------------------

bool LocalTreeModel::getDiffInfoLocalTree(bool isDesktop, QSet<QString> names,
                                          std::shared_ptr<LocalDirectoryChangedInfomation>& changes) {
  // The child names are read on the user-interface thread, which alone changes the tree; an
  // interruption of the asking searcher gives the wait up.
  bool found = false;
  QSet<QString> shown;
  const QString folder = changes->path;
  const bool answered = Searcher::callOnThreadOf(this, [&] {
    LocalTreeItem* item = nullptr;
    if (isDesktop) {
      item = folder == desktop ? desktopItem.get() : getItem(index_desktop(folder));
    } else {
      item = getItem(indexByPath(folder));
    }
    if (!item) return;
    found = true;
    for (int row = 0; row < item->childCount(); ++row) {
      const LocalTreeItemPtr child = item->child(row);
      if (isDesktop) {
        shown.insert(child->getName());
      } else if (const auto* loaded = dynamic_cast<const LocalTreeItemDynamicLoad*>(child.get())) {
        shown.insert(loaded->pathComponent());
      }
    }
  });
  if (!answered || !found) return false;
  // The placeholder's empty name is never a folder on disk.
  shown.remove(QString());
  changes->appended = QSet<QString>(names).subtract(shown).values();
  changes->deleted = QSet<QString>(shown).subtract(names).values();
  return true;
}

void LocalTreeModel::notifyDiffLocalTreeSlot(bool isDesktop, std::shared_ptr<LocalDirectoryChangedInfomation> diffInfo,
                                             std::shared_ptr<JOVUtil::Lock> lockObject) {
  LockRelease release(std::move(lockObject));
  // A part from a searcher that was interrupted (its folder collapsed or removed) is stale; one queued
  // before the model disconnected from that searcher arrives without a sender.
  const auto* from = qobject_cast<const Searcher*>(sender());
  if (!from || !FindIndexBySearcher(from).isValid()) return;
  if (isDesktop) {
    updateModel_desktop(*diffInfo);
  } else {
    updateModel(*diffInfo);
  }
}

bool LocalTreeModel::removeFolder(const QModelIndex& childIndex, const QString& childPath, const char16_t* function) {
  auto* child = dynamic_cast<LocalTreeItemDynamicLoad*>(getItem(childIndex));
  if (!child) return false;
  logLine(function, u"interruptSearch_allUnder absolutePath[%s]", childPath);
  interruptSearch_allUnder(childIndex, childPath);
  const LocalTreeItemPtr folder = child->parent();
  const QString vanished = child->absolutePath();
  const int row = child->row();
  beginRemoveRows(childIndex.parent(), row, row);
  folder->removeChild(child);
  folder->updateChildRows();
  endRemoveRows();
  JOVFilerInformationBroadcaster::getInstance()->PathVanish(vanished);
  return true;
}

void LocalTreeModel::updateModel(const LocalDirectoryChangedInfomation& diff) {
  const QModelIndex folderIndex = indexByPath(diff.path);
  const LocalTreeItemPtr item = getSharedItem(folderIndex);
  if (!item) return;
  if (!diff.appended.isEmpty()) {
    appendFolders(folderIndex, item, int(diff.appended.size()), [&](int at, int row) {
      auto made = std::make_shared<LocalTreeItemFolder>(diff.appended[at], item, row);
      made->setFileInfo(QFileInfo(JOVUtil::toHostPath(joinChild(diff.path, diff.appended[at]))));
      return made;
    });
    item->updateChildRows();
  }
  for (const QString& name : diff.deleted) {
    const QString childPath = joinChild(diff.path, name);
    const QModelIndex childIndex = indexByPath(childPath);
    if (!childIndex.isValid()) continue;
    if (!removeFolder(childIndex, childPath, u"LocalTreeModel::updateModel")) return;
  }
}

void LocalTreeModel::updateModel_desktop(const LocalDirectoryChangedInfomation& diff) {
  const QModelIndex folderIndex = index_desktop(diff.path);
  if (!folderIndex.isValid()) return;
  const LocalTreeItemPtr item = diff.path == desktop ? LocalTreeItemPtr(desktopItem) : getSharedItem(folderIndex);
  if (!item) return;
  for (const QString& name : diff.deleted) {
    const QString childPath = joinChild(diff.path, name);
    const QModelIndex childIndex = index_desktop(childPath);
    if (!childIndex.isValid()) continue;
    if (!removeFolder(childIndex, childPath, u"LocalTreeModel::updateModel_desktop")) return;
  }
  if (!diff.appended.isEmpty()) {
    appendFolders(folderIndex, item, int(diff.appended.size()), [&](int at, int) {
      auto made = std::make_shared<LocalTreeItemFolder>(diff.appended[at], item, -1);
      made->setFileInfo(QFileInfo(JOVUtil::toHostPath(joinChild(diff.path, diff.appended[at]))));
      return made;
    });
    item->updateChildRows();
  }
  if (diff.appended == diff.deleted) emit dataChanged(folderIndex, folderIndex, {});
}

void LocalTreeModel::reqAdd(const Searcher* searcher) {
  logLine(u"LocalTreeModel::reqAdd", u"add %s", QString::asprintf("%p", static_cast<const void*>(searcher)));
  states[searcher] = RequestState{QString(), false, true};
}

bool LocalTreeModel::reqUpdate(const Searcher* searcher, const QString& path, bool isDesktop) {
  const QString id = QString::asprintf("%p", static_cast<const void*>(searcher));
  auto found = states.find(searcher);
  if (found == states.end()) {
    logLine(u"LocalTreeModel::reqUpdate", u"%s", id + QStringLiteral(" not found in map for ") + path);
    return false;
  }
  RequestState& state = found->second;
  const QString text = QStringLiteral("%1 %2 isDesktop=%3").arg(id, path).arg(int(isDesktop));
  if (!state.busy) {
    state.busy = true;
    logLine(u"LocalTreeModel::reqUpdate", u"req ok %s", text);
    return true;
  }
  state.waitingPath = path;
  state.desktop = isDesktop;
  logLine(u"LocalTreeModel::reqUpdate", u"wait req %s", text);
  return false;
}

void LocalTreeModel::reqIfWait(const Searcher* searcher) {
  const QString id = QString::asprintf("%p", static_cast<const void*>(searcher));
  auto found = states.find(searcher);
  if (found == states.end()) {
    logLine(u"LocalTreeModel::reqIfWait", u"not found in map %s", id);
    return;
  }
  RequestState& state = found->second;
  if (!state.busy || state.waitingPath.isEmpty()) {
    logLine(u"LocalTreeModel::reqIfWait", u"wait clear %s", id);
    state.busy = false;
    state.waitingPath.clear();
    return;
  }
  const QString path = std::exchange(state.waitingPath, QString());
  logLine(u"LocalTreeModel::reqIfWait", u"req %s", QStringLiteral("%1 %2 isDesktop=%3").arg(id, path).arg(int(state.desktop)));
  state.busy = false;
  emit updateReqSignal(path, state.desktop ? DesktopBranch : ComputerBranch);
}

void LocalTreeModel::regDel(const Searcher* searcher) {
  logLine(u"LocalTreeModel::regDel", u"del %s", QString::asprintf("%p", static_cast<const void*>(searcher)));
  states.erase(searcher);
}

void LocalTreeModel::notifyDiffEndSlot() { reqIfWait(qobject_cast<const Searcher*>(sender())); }
void LocalTreeModel::on_search_finishedTreeSlot() { reqIfWait(qobject_cast<const Searcher*>(sender())); }
void LocalTreeModel::on_search_interruptedTreeSlot() { regDel(qobject_cast<const Searcher*>(sender())); }

void LocalTreeModel::requestFolderUpdate(const QString& path, int bitMap) {
  for (const int branch : {ComputerBranch, DesktopBranch}) {
    if (!(bitMap & branch)) continue;
    const bool isDesktop = branch == DesktopBranch;
    const QModelIndex folder = isDesktop ? index_desktop(path) : indexByPath(path);
    if (!folder.isValid()) continue;
    std::shared_ptr<Searcher> searcher = getSearcher(folder);
    if (!searcher || !reqUpdate(searcher.get(), path, isDesktop)) continue;
    // UpdateWorker: the folder is read off the user-interface thread; a folder gone meanwhile gives an
    // empty set, which removes its rows.
    QThreadPool::globalInstance()->start([searcher, path, isDesktop] {
      searcher->requestLocalTreeUpdate(path, subFolderNames(path), isDesktop);
    });
  }
}
