// The rows of the local tree: the invisible root, the top-level rows (the desktop, the computer, the
// spacers and the FTP root), the local drives, their folders, and the registered FTP hosts with their
// folders. Each item owns its children through shared pointers and knows its parent through a weak
// pointer. A folder not listed yet carries one placeholder child (a folder item with an empty name) so
// that the view shows an expander; the model replaces it on expansion and puts it back on collapse.
//
// Items live on the user-interface thread.
#pragma once

#include <QFileInfo>
#include <QIcon>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

class LocalTreeItem;
using LocalTreeItemPtr = std::shared_ptr<LocalTreeItem>;

class LocalTreeItem {
 public:
  LocalTreeItem(const QString& name, const std::optional<LocalTreeItemPtr>& parent, int row);
  virtual ~LocalTreeItem() = default;
  LocalTreeItem(const LocalTreeItem&) = delete;
  LocalTreeItem& operator=(const LocalTreeItem&) = delete;

  // The child at an existing row.
  virtual LocalTreeItemPtr child(int row) const;
  virtual int childCount() const { return static_cast<int>(children.size()); }
  // Empty without a parent or when the parent is gone.
  virtual LocalTreeItemPtr parent() const;
  virtual QString getName() const { return name; }
  virtual QString displayName() const { return display; }
  virtual void setDisplayName(const QString& text) { display = text; }
  virtual void reserveChildren(int count) { children.reserve(static_cast<size_t>(std::max(count, 0))); }
  virtual QString absolutePath() const { return QString(); }
  virtual QIcon icon() const { return icon_; }

  void appendChild(LocalTreeItemPtr item) { children.push_back(std::move(item)); }
  // The former index of the child that is `item`; -1 (nothing changed) when it is not a child.
  int removeChild(const LocalTreeItem* item);
  void clearChildren() { std::vector<LocalTreeItemPtr>().swap(children); }
  // Renumbers the children's cached rows.
  void updateChildRows();
  void setFileInfo(const QFileInfo& info);
  QFileInfo fileInfo() const { return info; }
  bool isDrive() const { return drive; }
  void setDrive(bool value) { drive = value; }
  int cachedRow() const { return rowCache; }

 protected:
  void setIcon(const QIcon& value) { icon_ = value; }

  std::optional<std::weak_ptr<LocalTreeItem>> parentLink;
  bool drive = false;
  int rowCache = -1;
  QString name;
  std::vector<LocalTreeItemPtr> children;
  QString display;
  QIcon icon_;
  QFileInfo info;
};

// An item whose children are loaded on expansion.
class LocalTreeItemDynamicLoad : public LocalTreeItem {
 public:
  using LocalTreeItem::LocalTreeItem;

  // Empty for a row outside the list.
  LocalTreeItemPtr child(int row) const override;
  // The parent's path joined with the path component by one "/"; a placeholder answers its parent's.
  QString absolutePath() const override;
  virtual QString pathComponent() const { return getName(); }

  // 0 without a parent; else the cached row, or the index among the parent's children.
  int row() const;
  // The pointer under which the parent holds this item; empty when it holds none at `row`.
  LocalTreeItemPtr getSharedThis() const;
  void addDummyChild();
};

// A folder on a local drive or on the desktop, and the placeholder child.
class LocalTreeItemFolder : public LocalTreeItemDynamicLoad {
 public:
  using LocalTreeItemDynamicLoad::LocalTreeItemDynamicLoad;
};

// A folder on an FTP host.
class LocalTreeItemFTPFolder : public LocalTreeItemDynamicLoad {
 public:
  LocalTreeItemFTPFolder(const QString& name, const std::optional<LocalTreeItemPtr>& parent, int row);
};

// A top-level row with a fixed path text (the desktop, the computer, the spacers, the FTP root).
class LocalTreeItemAnyPathFolder : public LocalTreeItemDynamicLoad {
 public:
  LocalTreeItemAnyPathFolder(const QString& name, const QString& path, const std::optional<LocalTreeItemPtr>& parent,
                             int row)
      : LocalTreeItemDynamicLoad(name, parent, row), path(path) {}
  QString absolutePath() const override { return path; }

 private:
  QString path;
};

// One local drive; its path is the drive's root as the drive list gives it ("C:/").
class LocalTreeItemDrive : public LocalTreeItemDynamicLoad {
 public:
  LocalTreeItemDrive(const QString& drivePath, const std::optional<LocalTreeItemPtr>& parent, int row)
      : LocalTreeItemDynamicLoad(drivePath, parent, row), drivePath(drivePath) {}
  QString getName() const override { return drivePath.chopped(drivePath.isEmpty() ? 0 : 1); }
  QString absolutePath() const override { return drivePath; }
  QString pathComponent() const override { return getName(); }

 private:
  QString drivePath;
};

// One registered FTP host.
class LocalTreeItemFTPRoot : public LocalTreeItemDynamicLoad {
 public:
  LocalTreeItemFTPRoot(const QString& name, const std::optional<LocalTreeItemPtr>& parent, const QString& hostName,
                       int number);
  QString absolutePath() const override { return QStringLiteral("ftp://") + hostName + u'/'; }
  const QString& getHostName() const { return hostName; }

 private:
  QString hostName;
};
