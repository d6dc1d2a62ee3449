// The nodes of the cartridge tree: an invisible root, the "Velarion Drives" item, one item per
// cartridge drive and one per folder on a cartridge. A node owns its children through shared pointers
// and knows its parent through a weak pointer, so a subtree dies with the last pointer to it. Folders
// load lazily: a node that may have sub-folders carries one placeholder child (a folder item with an
// empty name) until the model lists it.
//
// Items live on the user-interface thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "JOVDriveObjectProxy.h"
#include "JOVEngineTypes.h"

class JOVTreeItemDynamicLoad;

class JOVTreeItem {
 public:
  using Ptr = std::shared_ptr<JOVTreeItem>;
  using WeakParent = std::optional<std::weak_ptr<JOVTreeItem>>;

  JOVTreeItem(const std::u16string& name, WeakParent parent, int row);
  virtual ~JOVTreeItem();
  JOVTreeItem(const JOVTreeItem&) = delete;
  JOVTreeItem& operator=(const JOVTreeItem&) = delete;

  // The child at `row`; 0 <= row < childCount().
  virtual Ptr child(int row);
  virtual int childCount() const;
  // Empty when there is none or it has expired.
  virtual Ptr parent() const;
  virtual QString name();
  // The tool tip.
  virtual QVariant data();
  virtual std::shared_ptr<JOVDriveObjectProxy> driveProxy();
  virtual QString path();
  // What stands for the item in a "/"-separated path.
  virtual QString pathComponent();
  virtual void loadChildren();
  virtual JOVPath jovPath() const;

  int appendChild(Ptr item);
  // The former index of the item, -1 when it is not a child; `keep` holds it alive meanwhile.
  int removeChild(const JOVTreeItem* item, Ptr keep);
  void clearChildren();
  void updateChildRows();
  int row() const;
  std::shared_ptr<JOVTreeItemDynamicLoad> getSharedThis() const;

  bool isLink() const { return link; }
  void setLink(bool value) { link = value; }
  const std::u16string& storedName() const { return itemName; }

 protected:
  WeakParent parentItem;
  int cachedRow = -1;
  std::u16string itemName;
  std::vector<Ptr> children;
  bool link = false;
};

class JOVTreeItemDynamicLoad : public JOVTreeItem {
 public:
  using JOVTreeItem::JOVTreeItem;
  // Empty (no error) when row is not below childCount().
  Ptr child(int row) override;
  void loadChildren() override;
};

class JOVTreeItemFolder : public JOVTreeItemDynamicLoad {
 public:
  JOVTreeItemFolder(const JOVPath& entry, WeakParent parent, int row);
  // The placeholder form: an empty record.
  JOVTreeItemFolder(const std::u16string& name, WeakParent parent, int row);

  std::shared_ptr<JOVDriveObjectProxy> driveProxy() override;
  QString path() override;
  QString pathComponent() override;
  JOVPath jovPath() const override { return entry; }

 private:
  JOVPath entry;
};

class JOVTreeItemDrive : public QObject, public JOVTreeItemDynamicLoad {
  Q_OBJECT
 public:
  JOVTreeItemDrive(std::shared_ptr<JOVDriveObjectProxy> proxy, const std::u16string& name, WeakParent parent, int row);

  // The display name with the format or finalize progress.
  QString name() override;
  QVariant data() override;
  std::shared_ptr<JOVDriveObjectProxy> driveProxy() override { return proxy; }
  // The drive root; the last known one once the drive answers none.
  QString path() override;
  QString pathComponent() override { return path(); }

 signals:
  void nodeNameUpdate(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy);

 public slots:
  void on_formatStart();
  void on_formatProgress(JOVExplorerLib::uint8_t progress);
  void on_formatEnd(JOVExplorerLib::uint32_t result);
  void on_finalizeStart();
  void on_finalizeProgress(JOVExplorerLib::uint8_t progress);
  void on_finalizeEnd(JOVExplorerLib::uint32_t result);

 private:
  void setProgress(int& field, int value);

  std::shared_ptr<JOVDriveObjectProxy> proxy;
  QString driveRoot;
  int formatProgress = -1;
  int finalizeProgress = -1;
};
