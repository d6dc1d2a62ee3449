#include "LocalTreeItem.h"

#include <QFileIconProvider>

namespace {

QFileIconProvider& iconProvider() {
  static QFileIconProvider provider;
  return provider;
}

}  // namespace

LocalTreeItem::LocalTreeItem(const QString& name, const std::optional<LocalTreeItemPtr>& parent, int row)
    : rowCache(row), name(name), display(name) {
  if (parent) parentLink = std::weak_ptr<LocalTreeItem>(*parent);
}

LocalTreeItemPtr LocalTreeItem::child(int row) const { return children.at(static_cast<size_t>(row)); }

LocalTreeItemPtr LocalTreeItem::parent() const { return parentLink ? parentLink->lock() : nullptr; }

int LocalTreeItem::removeChild(const LocalTreeItem* item) {
  for (size_t at = 0; at < children.size(); ++at) {
    if (children[at].get() == item) {
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(at));
      return static_cast<int>(at);
    }
  }
  return -1;
}

void LocalTreeItem::updateChildRows() {
  for (size_t at = 0; at < children.size(); ++at) children[at]->rowCache = static_cast<int>(at);
}

void LocalTreeItem::setFileInfo(const QFileInfo& value) {
  icon_ = iconProvider().icon(value);
  info = value;
}

LocalTreeItemPtr LocalTreeItemDynamicLoad::child(int row) const {
  if (row < 0 || row >= childCount()) return nullptr;
  return children[static_cast<size_t>(row)];
}

QString LocalTreeItemDynamicLoad::absolutePath() const {
  QString parentPath;
  if (const LocalTreeItemPtr up = parent(); up && dynamic_cast<const LocalTreeItemDynamicLoad*>(up.get())) {
    parentPath = up->absolutePath();
  }
  const QString component = pathComponent();
  if (component.isEmpty()) return parentPath;
  return parentPath.endsWith(u'/') ? parentPath + component : parentPath + u'/' + component;
}

int LocalTreeItemDynamicLoad::row() const {
  const LocalTreeItemPtr up = parent();
  if (!up) return 0;
  if (rowCache >= 0) return rowCache;
  for (int at = 0; at < up->childCount(); ++at) {
    if (up->child(at).get() == this) return at;
  }
  return 0;
}

LocalTreeItemPtr LocalTreeItemDynamicLoad::getSharedThis() const {
  const LocalTreeItemPtr up = parent();
  if (!up) return nullptr;
  const int at = row();
  if (at >= up->childCount()) return nullptr;
  LocalTreeItemPtr self = up->child(at);
  return self.get() == this ? self : nullptr;
}

void LocalTreeItemDynamicLoad::addDummyChild() {
  appendChild(std::make_shared<LocalTreeItemFolder>(QString(), std::optional<LocalTreeItemPtr>(getSharedThis()), -1));
}

LocalTreeItemFTPFolder::LocalTreeItemFTPFolder(const QString& name, const std::optional<LocalTreeItemPtr>& parent, int row)
    : LocalTreeItemDynamicLoad(name, parent, row) {
  setIcon(iconProvider().icon(QFileIconProvider::Folder));
}

LocalTreeItemFTPRoot::LocalTreeItemFTPRoot(const QString& name, const std::optional<LocalTreeItemPtr>& parent,
                                           const QString& hostName, int number)
    : LocalTreeItemDynamicLoad(name, parent, number), hostName(hostName) {
  setDisplayName(QString::asprintf("%02d", number));
  setIcon(iconProvider().icon(QFileIconProvider::Computer));
}
