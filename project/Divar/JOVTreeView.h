// The explorer's cartridge tree: drives, volumes and folders over the cartridge tree model behind its
// sort and filter proxy. The folders expanded here are watched through the watch manager; their
// listings and change sets update the model. Folders and volume labels are renamed from here.
#pragma once

#include <QPersistentModelIndex>
#include <QSet>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "CustSortFilterProxyModel.h"
#include "JOVExplorerTreeBase.h"
#include "JOVTreeModel.h"

class JOVTreeView : public JOVExplorerTreeBase {
  Q_OBJECT

 public:
  explicit JOVTreeView(QWidget* parent = nullptr);
  // With the master settings given (the admission of drives) instead of the engine's.
  JOVTreeView(const JOVExplorerMasterSetting& setting, QWidget* parent);
  ~JOVTreeView() override;

  QString getPath(const QModelIndex& index) const override;
  QString getCurrentPath() const override;
  QAbstractItemModel* getModel() override { return &jovTreeModel; }
  void on_Rename(const QModelIndex& index, const QString& newName) override;
  QModelIndex getSrcIndex(const QString& path) override;
  CustSortFilterProxyModel* getProxyModel() override { return &proxy; }
  JOVPath getJOVPath(const QModelIndex& index) const override;
  int preDetectSymLink(const QModelIndex& index) const override;
  void updatePalette(const QString& path) override;

  JOVTreeModel& treeModel() { return jovTreeModel; }
  const QSet<QString>& getExpandedPaths() const { return expandedPaths; }

 signals:
  void refreshJOVDriveInfo();

 public slots:
  void on_update_dir(const DirectoryChangedInfomation& info);
  void on_update_dir(const DirectoryInformation& info);
  void isNeedUpdateTreeSlot(QString path, std::vector<const JOVTreeView*>& tree,
                            std::shared_ptr<JOVDriveObjectProxy> jovProxy);
  void directoryUpdatedTreeSlot(std::shared_ptr<DirectoryInformation> info, const JOVTreeView* pTree);

 protected:
  void drawRow(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void paintEvent(QPaintEvent* event) override;

 private slots:
  void expand_private(const QModelIndex& index);
  void collapsed_private(const QModelIndex& index);

 private:
  void setUp();
  void renameFolder(JOVTreeItem& item, const QString& newName);
  // A listing or change set of a folder: applied when the folder is expanded here; `apply` answers
  // whether folders went, which the interest signal then reports.
  void updateFolder(const std::u16string& folder, const std::function<bool()>& apply);

  JOVTreeModel jovTreeModel;
  JovVolumeSortFilterProxyModel proxy;
  QSet<QString> expandedPaths;
  // The drive rows as last painted, written after every paint to the file that JOVFILER_TREE_ROWS
  // names (a test's view of the window, read without asking the model anything): one line a drive
  // row, in display order, "(unpainted)" for a row not painted since it came.
  QString paintedRowsFile;
  mutable std::vector<std::pair<QPersistentModelIndex, QString>> paintedDriveRows;
};
