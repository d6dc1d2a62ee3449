#include "JOVTreeItem.h"

#include "JOVDisplayText.h"

// ---- JOVTreeItem -----------------------------------------------------------------------------------

JOVTreeItem::JOVTreeItem(const std::u16string& name, WeakParent parent, int row)
    : parentItem(std::move(parent)), cachedRow(row), itemName(name) {}

JOVTreeItem::~JOVTreeItem() = default;

JOVTreeItem::Ptr JOVTreeItem::child(int row) { return children.at(static_cast<size_t>(row)); }

int JOVTreeItem::childCount() const { return static_cast<int>(children.size()); }

JOVTreeItem::Ptr JOVTreeItem::parent() const { return parentItem ? parentItem->lock() : nullptr; }

QString JOVTreeItem::name() { return QString::fromStdU16String(itemName); }

QVariant JOVTreeItem::data() { return {}; }

std::shared_ptr<JOVDriveObjectProxy> JOVTreeItem::driveProxy() { return nullptr; }

QString JOVTreeItem::path() { return {}; }

QString JOVTreeItem::pathComponent() { return {}; }

void JOVTreeItem::loadChildren() {}

JOVPath JOVTreeItem::jovPath() const { return {}; }

int JOVTreeItem::appendChild(Ptr item) {
  children.push_back(std::move(item));
  return childCount() - 1;
}

int JOVTreeItem::removeChild(const JOVTreeItem* item, Ptr keep) {
  for (size_t at = 0; at < children.size(); ++at) {
    if (children[at].get() == item) {
      children.erase(children.begin() + static_cast<std::ptrdiff_t>(at));
      return static_cast<int>(at);
    }
  }
  return -1;
}

void JOVTreeItem::clearChildren() { std::vector<Ptr>().swap(children); }

void JOVTreeItem::updateChildRows() {
  for (size_t at = 0; at < children.size(); ++at) children[at]->cachedRow = static_cast<int>(at);
}

int JOVTreeItem::row() const {
  if (cachedRow >= 0) return cachedRow;
  if (Ptr up = parent()) {
    for (size_t at = 0; at < up->children.size(); ++at) {
      if (up->children[at].get() == this) return static_cast<int>(at);
    }
  }
  return 0;
}

std::shared_ptr<JOVTreeItemDynamicLoad> JOVTreeItem::getSharedThis() const {
  Ptr up = parent();
  if (!up) return nullptr;
  const int at = row();
  if (at >= up->childCount()) return nullptr;
  Ptr self = up->child(at);
  if (self.get() != this) return nullptr;
  return std::dynamic_pointer_cast<JOVTreeItemDynamicLoad>(self);
}

// ---- JOVTreeItemDynamicLoad ------------------------------------------------------------------------

JOVTreeItem::Ptr JOVTreeItemDynamicLoad::child(int row) {
  if (row >= childCount()) return nullptr;
  return JOVTreeItem::child(row);
}

void JOVTreeItemDynamicLoad::loadChildren() {
  // The placeholder: an unnamed folder, so that the view draws an expander.
  std::shared_ptr<JOVTreeItemDynamicLoad> self = getSharedThis();
  appendChild(std::make_shared<JOVTreeItemFolder>(u"", WeakParent(std::weak_ptr<JOVTreeItem>(self)), -1));
}

// ---- JOVTreeItemFolder -----------------------------------------------------------------------------

JOVTreeItemFolder::JOVTreeItemFolder(const JOVPath& entry, WeakParent parent, int row)
    : JOVTreeItemDynamicLoad(entry.getPath(), std::move(parent), row), entry(entry) {}

JOVTreeItemFolder::JOVTreeItemFolder(const std::u16string& name, WeakParent parent, int row)
    : JOVTreeItemDynamicLoad(name, std::move(parent), row) {}

std::shared_ptr<JOVDriveObjectProxy> JOVTreeItemFolder::driveProxy() {
  if (auto up = std::dynamic_pointer_cast<JOVTreeItemDynamicLoad>(parent())) return up->driveProxy();
  return nullptr;
}

QString JOVTreeItemFolder::path() {
  QString parentPath;
  if (auto up = std::dynamic_pointer_cast<JOVTreeItemDynamicLoad>(parent())) parentPath = up->path();
  const QString own = pathComponent();
  if (own.isEmpty()) return parentPath;
  return parentPath.endsWith(u'/') ? parentPath + own : parentPath + u'/' + own;
}

QString JOVTreeItemFolder::pathComponent() { return QString::fromStdU16String(itemName); }

// ---- JOVTreeItemDrive ------------------------------------------------------------------------------

JOVTreeItemDrive::JOVTreeItemDrive(std::shared_ptr<JOVDriveObjectProxy> driveProxy, const std::u16string& name,
                                   WeakParent parent, int row)
    : JOVTreeItemDynamicLoad(name, std::move(parent), row), proxy(std::move(driveProxy)) {
  driveRoot = QString::fromStdU16String(proxy->getDriveRoot());
  connect(proxy.get(), &JOVDriveObjectProxy::on_formatStart, this, &JOVTreeItemDrive::on_formatStart);
  connect(proxy.get(), &JOVDriveObjectProxy::on_formatProgress, this, &JOVTreeItemDrive::on_formatProgress);
  connect(proxy.get(), &JOVDriveObjectProxy::on_formatEnd, this, &JOVTreeItemDrive::on_formatEnd);
  connect(proxy.get(), &JOVDriveObjectProxy::on_finalizeStart, this, &JOVTreeItemDrive::on_finalizeStart);
  connect(proxy.get(), &JOVDriveObjectProxy::on_finalizeProgress, this, &JOVTreeItemDrive::on_finalizeProgress);
  connect(proxy.get(), &JOVDriveObjectProxy::on_finalizeEnd, this, &JOVTreeItemDrive::on_finalizeEnd);
}

QString JOVTreeItemDrive::name() {
  QString display;
  getJOVDriveDisplayName(proxy, display);
  if (!display.isEmpty()) itemName = display.toStdU16String();
  const QString plain = QString::fromStdU16String(itemName);
  if (formatProgress >= 0 && proxy->isFormatting()) return plain + QString(" Formatting ... %1%").arg(formatProgress);
  if (finalizeProgress >= 0 && proxy->isFinalizing()) return plain + QString(" Finalizing ... %1%").arg(finalizeProgress);
  return plain;
}

QVariant JOVTreeItemDrive::data() { return proxy->getUnavailableReasonText(); }

QString JOVTreeItemDrive::path() {
  const QString root = QString::fromStdU16String(proxy->getDriveRoot());
  if (!root.isEmpty()) driveRoot = root;
  return driveRoot;
}

void JOVTreeItemDrive::setProgress(int& field, int value) {
  field = value;
  emit nodeNameUpdate(proxy);
}

void JOVTreeItemDrive::on_formatStart() { setProgress(formatProgress, 0); }
void JOVTreeItemDrive::on_formatProgress(JOVExplorerLib::uint8_t progress) { setProgress(formatProgress, progress); }
void JOVTreeItemDrive::on_formatEnd(JOVExplorerLib::uint32_t) { setProgress(formatProgress, -1); }
void JOVTreeItemDrive::on_finalizeStart() { setProgress(finalizeProgress, 0); }
void JOVTreeItemDrive::on_finalizeProgress(JOVExplorerLib::uint8_t progress) { setProgress(finalizeProgress, progress); }
void JOVTreeItemDrive::on_finalizeEnd(JOVExplorerLib::uint32_t) { setProgress(finalizeProgress, -1); }
