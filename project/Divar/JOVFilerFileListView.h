// The right-hand pane of the explorer tab: a table of one location at a time. A location is a path
// text: ":JOVDriveRoot:" (the cartridge drives), ":LocalDriveRoot:" (the local drives), ":FTPRoot:"
// (the registered FTP sites), ":DesktopRoot:" (the desktop folder), "ftp://host/path" (an FTP folder),
// or a folder, on a cartridge drive or local. For each location the view builds a new model behind its
// one sort proxy and, for folders, a searcher that fills the model and then keeps it current; the
// searcher asks the view (its ISearcherUpdate, on the searcher's thread) for the current model's
// change sets.
//
// View modes: 0 local folder, 1 cartridge folder, 2 cartridge drives, 3 local drives, 4 and 5 search
// results (local, cartridge), 7 FTP sites, 8 FTP folder, 9 nothing yet.
#pragma once

#include <QList>
#include <QMimeData>
#include <QRect>
#include <QScrollBar>
#include <QString>
#include <QTableView>
#include <QTimer>

#include <atomic>
#include <memory>
#include <mutex>

class JOVProgressMessageDialog;

#include "CustSortFilterProxyModel.h"
#include "ISearcherUpdate.h"
#include "JOVFilerFileListModel.h"
#include "JOVFilerGUICommon.h"
#include "JOVFilerListViewSizeItemDelegate.h"
#include "JOVSignalDelayAdapter.h"
#include "Searcher.h"

struct ExplorerContextMenuState;

class JOVFilerFileListView : public QTableView, public ISearcherUpdate {
  Q_OBJECT
 public:
  enum Mode {
    LocalFolder = 0,
    CartridgeFolder = 1,
    CartridgeDrives = 2,
    LocalDrives = 3,
    LocalSearch = 4,
    CartridgeSearch = 5,
    FtpSites = 7,
    FtpFolder = 8,
    NoLocation = 9
  };
  static constexpr int kColumns = JOVFilerFileListModel::kColumnCount;

  explicit JOVFilerFileListView(QWidget* parent = nullptr);
  ~JOVFilerFileListView() override;

  int getViewMode() const { return viewMode; }
  QString getRootPath() const { return rootPath; }
  JOVFilerFileListModel* currentModel() const { return model_.get(); }
  FileListSortFilterProxyModel* proxy() const { return proxy_.get(); }
  const QList<int>& getColumnOrder() const { return columnOrder; }
  const QList<int>& getColumnWidths() const { return columnWidths; }
  bool hasSearcher() const { return searcher != nullptr; }
  bool isListingActive() const { return listingActive; }

  JOVFilerGUICommon::FilerFileInfo getFilerFileInfo(const QModelIndex& proxyIndex) const;
  JOVFilerGUICommon::FilerFileInfo getRootFilerFileInfo() const;
  int getFileKind(const QString& path) const;
  bool isSearchResultMode() const { return viewMode == LocalSearch || viewMode == CartridgeSearch; }
  bool isSearching() const { return isSearchResultMode() && searcher; }
  bool enableToOperate(const QModelIndexList& indexes) const;
  bool isPressedOnItemText() const { return pressedOnItemText; }
  QRect getDropHighlight() const { return dropHighlight; }
  // How many cartridge drives the dragged files lie on.
  static int countSourceCartridgeDrives(const QMimeData* data);
  // The picture a drag out of the list carries: the number of dragged files, bold, on a framed
  // gradient in the view's palette.
  QPixmap dragPixmap(const QString& count) const;
  // The error of a failed rename or new folder ("Rename" or "New Folder") by the model's status.
  static QString fileOperationErrorText(int status, bool newFolder);
  // Fills the explorer's menu state from the selection; left as it is while a change set is applied.
  void updateExplorerContextMenu(ExplorerContextMenuState& state);

  // ISearcherUpdate, on the searcher's thread.
  int kind() override;
  bool getDiffInfo(std::shared_ptr<DirectoryInformation>& listing,
                   std::shared_ptr<DirectoryChangedInfomation>& changes) override;
  bool getDiffInfoLocalList(std::shared_ptr<LocalListDirectoryChangedInfomationInner>& changes) override;

 public slots:
  void on_active_item_changed(const QModelIndex& index);
  // Adds a new-folder row and opens its name editor.
  void createNewFolder();
  // Around the explorer's delete command: the shown folder's changes are held back and the rows of the
  // deleted files removed as the deleting dialog reports them (its deleteListSignal).
  void connectDeleteList(JOVProgressMessageDialog* sender);
  void disconnectDeleteList(JOVProgressMessageDialog* sender);
  void setRootPath(QString path, bool isEmitUpdateRootPath = true, bool isNotSymLink = false);
  void setRootPath_listViewOnly(QString path) { setRootPath(path, false, true); }
  void setJOVPath(JOVPath path) { jovPath = std::move(path); }
  void refreshListView(QString path, bool isNotSymLink = false);
  void refreshDisplay();
  void on_edit_folder(QString editFolder, JOVUtil::Lock* lock);
  void on_interest_dir_change(QString dir);
  void on_disappear_volume(QString volume);
  void on_refreshFTPHosts();
  void on_restore_default_window_layout();
  void on_sectionMoved(int logicalIndex, int oldVisualIndex, int newVisualIndex);
  void on_sectionResized(int logicalIndex, int oldSize, int newSize);
  void directoryUpdatedListSlot(std::shared_ptr<DirectoryInformation> info, const JOVFilerFileListModel* pList);
  void updateReqLocalListSlot(QString path);
  void delListSlot(int delSize);
  void reset() override;
  void on_search_finished();
  void on_search_interrupted();
  void startToSearch();
  // A file search by name pattern below the shown location (every drive on a drive list).
  void setSearchPath(QString searchstr);
  void interruptCurrentSearch();
  void findSignalForDelay(SQFileInfo fileInfo);
  void findSignalForDelay(JOVPath jovpath, std::optional<JOVFileAttribute> attr, QString absoluteFilePath);
  void delayed_signal_forLocal(holder_container_ptr_type fileInfos);
  void delayed_signal_forJOV(holder_container_ptr_type jovInfoTuples);
  void on_search_foundFileLocal(SQFileInfo fileInfo) { emit searchfile_foundedLocal(fileInfo); }
  void on_search_foundFileJOV(JOVPath jovPath, std::optional<JOVFileAttribute> attr, QString absoluteFilePath) {
    emit searchfile_foundedJOV(jovPath, attr, absoluteFilePath);
  }

 signals:
  void on_execute_file();
  void on_update_rootPath(QString path);
  void pathLocationChanged(QString newPath);
  void directoryListBySearch_start();
  void directoryListBySearch_finish();
  void on_contextMenuChange();
  void searchInterrupted();
  void searchStarted();
  void searchFinished();
  void searchfile_foundedLocal(SQFileInfo fileInfo);
  void searchfile_foundedJOV(JOVPath jovPath, std::optional<JOVFileAttribute> attr, QString absoluteFilePath);
  void on_enter_deep_dir(QString path);

 protected slots:
  void commitData(QWidget* editor) override;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void startDrag(Qt::DropActions supportedActions) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The folder a drop on the row goes to: a folder row's path, else the shown folder; empty when none.
  QString dropTargetPath(const QModelIndex& proxyIndex) const;
  // 1 for a link row, 2 for any other row or none (the drop test's destination kind).
  int dropTargetKind(const QModelIndex& proxyIndex) const;
  void showFileOperationError(int status, bool newFolder);
  bool connectNetworkFolder(const QString& path);
  void saveColumnLayout();
  void restoreColumnLayout();
  void updateColumnVisibility();
  void connectHeader();
  void disconnectHeader();
  // The widths of the shown columns taken from the header (a hidden column keeps its stored width).
  void takeShownWidths();
  // Widens a column still at its default width where this platform's font makes its usual texts (a
  // folder's type, a size with a ten-digit byte count) wider than that default; a width the user set
  // stays. True when a width changed.
  bool widenDefaultWidths();
  void storeColumns(bool order, bool widths);
  void connectSignals_foundFile();
  void disconnectSignals_foundFile();
  void disconnectSignals_interruptSearch();
  // The model of a local folder, its signals relayed to the view.
  std::shared_ptr<JOVFilerFileListModel> makeLocalModel(const QString& path);
  void setListingActive(bool active);
  // The FTP folder listed afresh and compared with the rows (a changed row is removed and appended).
  void refreshFtpFolder();

  std::atomic<int> viewMode{NoLocation};
  std::shared_ptr<FileListSortFilterProxyModel> proxy_;
  std::shared_ptr<JOVFilerFileListModel> model_;
  std::shared_ptr<JOVFilerListViewSizeItemDelegate> sizeDelegate;
  QList<int> columnOrder;
  QList<int> columnWidths;
  JOVPath jovPath;
  std::shared_ptr<Searcher> searcher;
  bool listingActive = false;
  static constexpr int kListingPaintMs = 100;
  QTimer* listingPaint = nullptr;
  std::mutex searchMutex;
  std::shared_ptr<SearcherSignalDelayAdapter> localHits;
  std::shared_ptr<SearcherSignalDelayAdapter> cartridgeHits;
  QString rootPath;
  QScrollBar* scrollBar = nullptr;
  bool pressedOnItemText = false;
  QRect dropHighlight;
};
