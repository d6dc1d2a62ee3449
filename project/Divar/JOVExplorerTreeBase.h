// What the explorer's two trees share: click, activation and link following, the signals through which
// the explorer tab follows the selection, drag and drop dispatched to the transfer-dialog manager, the
// context-menu state of the selection, and the grey palette of the tree that does not hold the active
// folder. The local tree (ExplorerTreeView) and the cartridge tree (JOVTreeView) derive from it.
#pragma once

#include <QPalette>
#include <QTreeView>

#include "ExplorerContextMenuState.h"
#include "JOVEngineTypes.h"
#include "JOVFilerGUICommon.h"
#include "JOVUtil.h"

class CustSortFilterProxyModel;

// True for ":JOVDriveRoot:" and for paths on a cartridge drive; false for the local root nodes.
bool isJOVPath(const QString& path);

class JOVExplorerTreeBase : public QTreeView {
  Q_OBJECT

 public:
  explicit JOVExplorerTreeBase(QWidget* parent = nullptr);

  virtual QString getPath(const QModelIndex& index) const = 0;
  virtual JOVFilerGUICommon::FilerFileInfo getFileInfo(const QModelIndex& index) const;
  virtual QString getCurrentPath() const = 0;
  virtual QModelIndex getDropCurrentIndex() const { return dropCurrentIndex; }
  virtual void restoreDropCurrentIndex();
  virtual QAbstractItemModel* getModel() = 0;
  virtual void on_Rename(const QModelIndex& index, const QString& newName) = 0;
  // The source index of a full path; invalid when the proxy does not show the path.
  virtual QModelIndex getSrcIndex(const QString& path) = 0;
  virtual CustSortFilterProxyModel* getProxyModel() = 0;
  virtual QModelIndex getProxyIndex(const QString& path);
  virtual QModelIndex mapToProxy(const QModelIndex& sourceIndex);
  virtual JOVPath getJOVPath(const QModelIndex& index) const;
  // Collapses the expanded children of the drive and FTP root nodes.
  virtual void collapseChildren(const QModelIndex& index);
  // 0 unknown, 1 a link, 2 no link.
  virtual int preDetectSymLink(const QModelIndex& index) const;
  virtual void updatePalette(const QString& path) = 0;

  // Fills the menu state for the selection.
  void updateExplorerContextMenu(ExplorerContextMenuState& state);
  void setNormalPalette() { setPalette(normalPalette); }
  void setJOVPalette() { setPalette(jovPalette); }
  bool isJOVPaletteSet() const { return palette().color(QPalette::Base) == jovPalette.color(QPalette::Base); }

  // The box of a failed rename, with the given text ("%1" is the operation's name).
  static void showRenameError(const QString& text);

 signals:
  void on_contextMenuChange();
  void on_active_dir_change(QString path, bool always, bool symbolicLink);
  void on_click_node(JOVPath path);
  void on_interest_dir_change(QString path);
  void on_disappear_volume(QString path);
  void on_followSymlink(QString target);

 protected slots:
  virtual void on_clicked(const QModelIndex& index);
  virtual void on_activated(const QModelIndex& index);
  virtual void on_active_item_changed(const QModelIndex& index);
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void rowsAboutToBeRemoved(const QModelIndex&, int, int) override {}

 public slots:
  virtual void on_edit_folder(const QString& path, JOVUtil::Lock* lock);
  virtual void expand_byPath(const QString& path);
  virtual void on_active_dir_changed_myself(const QString& path, bool);
  virtual void on_update_rootPath_detailView(const QString& path);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void startDrag(Qt::DropActions supportedActions) override;

  QPalette normalPalette;
  QPalette jovPalette;
  QModelIndex dropCurrentIndex;
  bool doubleClicked = false;
  bool rightPressed = false;
};
