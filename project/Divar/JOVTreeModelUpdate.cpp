// The cartridge tree's change sets and its update requests: the diff a searcher asks for on its own
// thread, the application of change sets and listings to the rows, and the bookkeeping that runs one
// update per folder searcher at a time and replays the latest one asked for meanwhile.
#include <QDir>

#include <algorithm>

#include "DivarLog.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVTreeModel.h"
#include "JovFileWatchManager.h"

namespace {

constexpr const char16_t* kSource = u"JOVTreeModel";

std::u16string w(const QString& text) { return text.toStdU16String(); }

// The tree shows folders and links to folders.
bool isFolderEntry(const JOVPath& path) { return path.isDir() || path.isDirTarget(); }

JOVPath folderPath(const QString& name) {
  JOVPath path(name.toStdU16String());
  path.setDir(true);
  return path;
}

QString childPath(const std::u16string& folder, const std::u16string& name) {
  return joinFilePath(QString::fromStdU16String(folder), QString::fromStdU16String(name));
}

}  // namespace

#define TREE_LOG(function, ...) DIVAR_LOG(DivarLog::kInfo, kSource, function, __VA_ARGS__)

bool JOVTreeModel::getDiffInfo(std::shared_ptr<DirectoryInformation>& listing,
                               std::shared_ptr<DirectoryChangedInfomation>& changes) {
  TREE_LOG(u"JOVTreeModel::getDiffInfo", u"path=%s", listing->path);
  // The child names are read on the user-interface thread, which alone changes the tree; an
  // interruption of the asking searcher gives the wait up.
  bool found = false;
  std::vector<JOVPath> shown;
  const QString folder = QString::fromStdU16String(listing->path);
  const bool answered = Searcher::callOnThreadOf(this, [&] {
    std::shared_ptr<JOVTreeItemDynamicLoad> item = getSharedItem(indexByPath(folder));
    if (!item) return;
    found = true;
    for (int row = 0; row < item->childCount(); ++row) {
      const QString name = item->child(row)->name();
      if (name.isEmpty()) {
        TREE_LOG(u"JOVTreeModel::getDiffInfo", u"name is empty #=%d", row);
        continue;
      }
      shown.push_back(folderPath(name));
    }
  });
  if (!answered) return false;
  if (!found) {
    TREE_LOG(u"JOVTreeModel::getDiffInfo", u"no JOVTreeItem");
    return false;
  }
  changes->path = listing->path;
  std::vector<JOVEntry> fresh;
  // The listing may be shared by the searchers of one folder: its entries are copied.
  for (const JOVEntry& entry : listing->entries) {
    if (isFolderEntry(entry.first)) fresh.push_back(entry);
  }
  listing.reset();
  const auto byText = [](const std::u16string& a, const std::u16string& b) { return a < b; };
  std::stable_sort(fresh.begin(), fresh.end(),
                   [&](const JOVEntry& a, const JOVEntry& b) { return byText(a.first.getPath(), b.first.getPath()); });
  std::stable_sort(shown.begin(), shown.end(),
                   [&](const JOVPath& a, const JOVPath& b) { return byText(a.getPath(), b.getPath()); });
  auto a = fresh.begin();
  auto b = shown.begin();
  while (a != fresh.end() && b != shown.end()) {
    const std::u16string& left = a->first.getPath();
    const std::u16string& right = b->getPath();
    if (left == right) {
      ++a;
      ++b;
    } else if (left < right) {
      changes->appended.push_back(std::move(*a++));
    } else {
      changes->deleted.push_back(std::move(*b++));
    }
  }
  for (; a != fresh.end(); ++a) changes->appended.push_back(std::move(*a));
  for (; b != shown.end(); ++b) changes->deleted.push_back(std::move(*b));
  return true;
}

void JOVTreeModel::notifyDiffJOVSlot(std::shared_ptr<DirectoryChangedInfomation> diffInfo,
                                     std::shared_ptr<JOVUtil::Lock> lockObject) {
  LockRelease release(std::move(lockObject));
  // A part from a searcher that was interrupted (its folder collapsed or removed) is stale; one queued
  // before the model disconnected from that searcher arrives without a sender.
  const auto* from = qobject_cast<const Searcher*>(sender());
  if (!from || !FindIndexBySearcher(from).isValid()) return;
  TREE_LOG(u"JOVTreeModel::notifyDiffJOVSlot", u"path=%s add=%u del=%u", diffInfo->path,
           static_cast<unsigned>(diffInfo->appended.size()), static_cast<unsigned>(diffInfo->deleted.size()));
  updateModel(*diffInfo);
}

void JOVTreeModel::updateModel(const DirectoryChangedInfomation& changes) {
  TREE_LOG(u"JOVTreeModel::updateModel", u"(const DirectoryChangedInfomation &info) path=%s", changes.path);
  const QModelIndex parentIndex = indexByPath(QString::fromStdU16String(changes.path));
  std::shared_ptr<JOVTreeItemDynamicLoad> item = getSharedItem(parentIndex);
  if (!item) return;

  std::vector<const JOVPath*> added;
  for (const JOVEntry& entry : changes.appended) {
    TREE_LOG(u"JOVTreeModel::updateModel", u"addFiles=%s", entry.first.getPath());
    if (isFolderEntry(entry.first)) added.push_back(&entry.first);
  }
  if (!added.empty()) {
    const int first = item->childCount();
    beginInsertRows(parentIndex, first, first + static_cast<int>(added.size()) - 1);
    std::shared_ptr<JOVDriveObjectProxy> proxy = item->driveProxy();
    for (const JOVPath* path : added) {
      auto folder = std::make_shared<JOVTreeItemFolder>(*path, JOVTreeItem::WeakParent(std::weak_ptr<JOVTreeItem>(item)),
                                                        item->childCount());
      item->appendChild(folder);
      if (proxy && !proxy->isUnavailable()) folder->loadChildren();
    }
    endInsertRows();
    item->updateChildRows();
  }

  for (const JOVPath& gone : changes.deleted) {
    TREE_LOG(u"JOVTreeModel::updateModel", u"deletedFiles=%s", gone.getPath());
    if (!isFolderEntry(gone)) continue;
    const QString path = childPath(changes.path, gone.getPath());
    const QModelIndex childIndex = indexByPath(path);
    JOVTreeItem* child = getItem(childIndex);
    if (!child) return;  // the rest of the change set is left unapplied
    TREE_LOG(u"JOVTreeModel::updateModel", u"*** interruptSearch_allUnder:absolutePath=%s", w(path));
    interruptSearch_allUnder(childIndex, path);
    JovFileWatchManager::getInstance()->removePath(path);
    JOVFilerInformationBroadcaster::getInstance()->PathVanish(path);
    const int row = child->row();
    JOVTreeItem::Ptr keep = item->child(row);
    beginRemoveRows(parentIndex, row, row);
    item->removeChild(child, keep);
    item->updateChildRows();
    endRemoveRows();
  }

  for (const JOVEntry& entry : changes.changed) {
    TREE_LOG(u"JOVTreeModel::updateModel", u"changedFiles=%s", entry.first.getPath());
    if (!isFolderEntry(entry.first)) continue;
    const QModelIndex childIndex = indexByPath(childPath(changes.path, entry.first.getPath()));
    if (childIndex.isValid()) emit dataChanged(childIndex, childIndex);
  }
}

bool JOVTreeModel::updateModel(const DirectoryInformation& listing) {
  TREE_LOG(u"JOVTreeModel::updateModel", u"(const DirectoryInformation &info) path=%s", listing.path);
  std::shared_ptr<JOVTreeItemDynamicLoad> item = getSharedItem(indexByPath(QString::fromStdU16String(listing.path)));
  if (!item) return false;
  QStringList names;
  for (int row = 0; row < item->childCount(); ++row) {
    const QString name = item->child(row)->name();
    if (name.isEmpty()) {
      TREE_LOG(u"JOVTreeModel::updateModel", u"name is empty #=%d", row);
      continue;
    }
    TREE_LOG(u"JOVTreeModel::updateModel", u"listNameChildren[%d]=%s", row, w(name));
    names << name;
  }
  DirectoryChangedInfomation changes;
  makeDirectoryChangedInfo(listing, names, changes);
  updateModel(changes);
  if (changes.deleted.empty()) return false;
  TREE_LOG(u"JOVTreeModel::updateModel", u"deletedFiles.size()=%d", static_cast<int>(changes.deleted.size()));
  return true;
}

void JOVTreeModel::makeDirectoryChangedInfo(const DirectoryInformation& listing, QStringList names,
                                            DirectoryChangedInfomation& changes) {
  TREE_LOG(u"JOVTreeModel::makeDirectoryChangedInfo", u"path=%s", listing.path);
  changes.path = listing.path;
  TREE_LOG(u"JOVTreeModel::makeDirectoryChangedInfo", u"add files.");
  for (const JOVEntry& entry : listing.entries) {
    if (!isFolderEntry(entry.first)) continue;
    TREE_LOG(u"JOVTreeModel::makeDirectoryChangedInfo", u"  %s is added", entry.first.getPath());
    const qsizetype shown = names.indexOf(QString::fromStdU16String(entry.first.getPath()));
    if (shown >= 0) {
      names.removeAt(shown);
    } else {
      changes.appended.push_back(entry);
    }
  }
  TREE_LOG(u"JOVTreeModel::makeDirectoryChangedInfo", u"del files list.");
  std::vector<JOVPath> left;
  for (qsizetype at = 0; at < names.size(); ++at) {
    if (names[at].isEmpty()) {
      TREE_LOG(u"JOVTreeModel::makeDirectoryChangedInfo", u"name is empty #=%d", static_cast<int>(at));
      continue;
    }
    left.push_back(folderPath(names[at]));
  }
  TREE_LOG(u"JOVTreeModel::makeDirectoryChangedInfo", u"cur - new.");
  changes.deleted.insert(changes.deleted.end(), left.begin(), left.end());
}

// ---- Request bookkeeping ---------------------------------------------------------------------------

void JOVTreeModel::reqAdd(const Searcher* searcher) {
  TREE_LOG(u"JOVTreeModel::reqAdd", u"add %p", static_cast<const void*>(searcher));
  states[searcher] = RequestState{QString(), true, nullptr, nullptr};
}

bool JOVTreeModel::reqUpdate(JOVTreeView* view, std::shared_ptr<JOVDriveObjectProxy> proxy, const QString& path) {
  const QModelIndex found = indexByPath(path);
  if (!found.isValid()) {
    TREE_LOG(u"JOVTreeModel::reqUpdate", u"%s index invalid", w(path));
    return false;
  }
  std::shared_ptr<Searcher> searcher = getSearcher(found);
  if (!searcher) {
    TREE_LOG(u"JOVTreeModel::reqUpdate", u"getSercher not found");
    return false;
  }
  auto state = states.find(searcher.get());
  if (state == states.end()) {
    TREE_LOG(u"JOVTreeModel::reqUpdate", u"%p not found in map for %s", static_cast<const void*>(searcher.get()), w(path));
    return false;
  }
  if (!state->second.busy) {
    state->second.busy = true;
    TREE_LOG(u"JOVTreeModel::reqUpdate", u"req ok %p %s", static_cast<const void*>(searcher.get()), w(path));
    return true;
  }
  state->second.pendingPath = path;
  state->second.view = view;
  state->second.proxy = std::move(proxy);
  TREE_LOG(u"JOVTreeModel::reqUpdate", u"wait req %p %s", static_cast<const void*>(searcher.get()), w(path));
  return false;
}

void JOVTreeModel::reqIfWait(const Searcher* searcher) {
  auto state = states.find(searcher);
  if (state == states.end()) {
    TREE_LOG(u"JOVTreeModel::reqIfWait", u"not found in map %p", static_cast<const void*>(searcher));
    return;
  }
  RequestState& request = state->second;
  if (!request.busy || request.pendingPath.isEmpty()) {
    TREE_LOG(u"JOVTreeModel::reqIfWait", u"wait clear %p", static_cast<const void*>(searcher));
    request.busy = false;
    request.pendingPath.clear();
    return;
  }
  TREE_LOG(u"JOVTreeModel::reqIfWait", u"req %p %s", static_cast<const void*>(searcher), w(request.pendingPath));
  const QString path = request.pendingPath;
  std::shared_ptr<JOVDriveObjectProxy> proxy = request.proxy;
  request.busy = false;
  request.pendingPath.clear();
  if (!proxy) return;
  // The watcher reports the folder again, and the update cycle starts anew.
  if (auto watcher = JovFileWatchManager::getInstance()->getDriveWatcher(QString::fromStdU16String(proxy->getDriveRoot()), true)) {
    watcher->emitdirectoryChanged(path);
  }
}

void JOVTreeModel::regDel(const Searcher* searcher) {
  TREE_LOG(u"JOVTreeModel::regDel", u"del %p", static_cast<const void*>(searcher));
  states.erase(searcher);
}

void JOVTreeModel::updateReq(std::shared_ptr<DirectoryInformation> listing) {
  TREE_LOG(u"JOVTreeModel::updateReq", u"path=%s", listing->path);
  const QModelIndex found = indexByPath(QString::fromStdU16String(listing->path));
  JOVTreeItem* item = getItem(found);
  if (!item) {
    TREE_LOG(u"JOVTreeModel::updateReq", u"no JOVTreeItem");
    return;
  }
  for (const SearchRequest& request : searchRequests()) {
    if (request.index.internalPointer() != item) continue;
    TREE_LOG(u"JOVTreeModel::updateReq", u"request %s", listing->path);
    request.searcher->requestUpdate(listing);
  }
}

void JOVTreeModel::notifyDiffEndSlot() { reqIfWait(qobject_cast<const Searcher*>(sender())); }

void JOVTreeModel::on_search_finishedTreeSlot() { reqIfWait(qobject_cast<const Searcher*>(sender())); }

void JOVTreeModel::on_search_interruptedTreeSlot() { regDel(qobject_cast<const Searcher*>(sender())); }
