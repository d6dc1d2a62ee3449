// The explorer's local tree: Computer with the local drives, the desktop and the FTP hosts, over the
// local tree model behind its sort and filter proxy. Expanded local folders are watched; a change
// re-reads the folder in the background. Removable disks come and go with the engine's notices.
#pragma once

#include <QFileInfo>

#include "CustSortFilterProxyModel.h"
#include "FilerFileSystemWatcher.h"
#include "JOVExplorerTreeBase.h"
#include "LocalTreeModel.h"

class ExplorerTreeView : public JOVExplorerTreeBase {
  Q_OBJECT

 public:
  // The desktop is the user's unless a Linux folder is given.
  explicit ExplorerTreeView(QWidget* parent = nullptr, const QString& desktopHostFolder = QString());

  QString getPath(const QModelIndex& index) const override;
  QString getCurrentPath() const override { return {}; }
  QAbstractItemModel* getModel() override { return &localTreeModel; }
  void on_Rename(const QModelIndex& index, const QString& newName) override;
  QModelIndex getSrcIndex(const QString& path) override;
  CustSortFilterProxyModel* getProxyModel() override { return &proxy; }
  void updatePalette(const QString& path) override;
  virtual void refreshFilter();
  virtual QFileInfo getQFileInfo(const QModelIndex& index) const;

  // No menu on empty space and on the first separator row.
  bool canShowContextMenu(const QPoint& point) const;
  LocalTreeModel& localModel() { return localTreeModel; }
  LocalDriveFileSystemWatcher& localWatcher() { return watcher; }

 protected slots:
  void on_connect_removable_disk_fromMainWindow(const QString& driveName);
  void on_disconnect_removable_disk_fromMainWindow(const QString& driveName);
  void on_connect_removable_disk(const QString& driveName);
  void on_disconnect_removable_disk(const QString& driveName);
  void on_mediaeject_removable_disk(const JOVExplorerLib::STRING& drive);

 private slots:
  void expand_private(const QModelIndex& index);
  void collapsed_private(const QModelIndex& index);
  void on_directoryChange(const QString& path);
  void updateReqSlot(const QString& path, int bitMap);

 public slots:
  void on_appendFTPHost(const QString& hostname);
  void on_deleteFTPHost(const QString& hostname);
  void on_renameFTPHost(const QString& oldName, const QString& newName);
  void on_connectFTPHost(const QString& hostname);
  void on_disconnectFTPHost(const QString& hostname);
  void on_refreshFTPHosts();

 private:
  // A host logged in or out: its row collapsed and shown again.
  void showHostAgain(const QString& hostname);

  LocalTreeModel localTreeModel;
  LocalSortFilterProxyModel proxy;
  LocalDriveFileSystemWatcher watcher;
};
