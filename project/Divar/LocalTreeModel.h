// The model behind the explorer's local tree: the desktop with its folders, "Computer" with the local
// drives and their folders, "FTP" with the registered hosts and their folders, and two empty spacer
// rows between them. The sort proxy orders the top-level rows by role 14.
//
// Folders are listed lazily: expanding a row starts a searcher whose batches reach the model through
// two delay adapters (local folders, FTP folders), filtered to folders; collapsing stops the listings
// at and below the row and puts the placeholder back. A watched local folder that changed is listed
// again on a worker (UpdateWorker) and handed to the folder's searcher, which asks the model for the
// change set on its own thread (getDiffInfoLocalTree) and sends it back in parts that the model applies.
//
// Local paths keep the drive-letter form ("C:/home/u"); the desktop folder is shown in that form too.
// Everything runs on the user-interface thread except getDiffInfoLocalTree, which takes the names of
// the folder's children on the user-interface thread and gives up when its searcher is interrupted.
#pragma once

#include <QIcon>
#include <QMimeData>
#include <QModelIndex>
#include <QSet>
#include <QString>

#include <map>
#include <memory>

#include "ISearcherUpdate.h"
#include "JOVFilerDirModel.h"
#include "JOVSignalDelayAdapter.h"
#include "LocalTreeItem.h"

class LocalTreeModel : public JOVFilerDirModel, public ISearcherUpdate {
  Q_OBJECT
 public:
  static constexpr int SortRole = 14;
  // The top-level rows, in the order of the model (the sort role shows the desktop first).
  enum TopRow { ComputerRow = 0, FirstSpacerRow = 1, DesktopRow = 2, SecondSpacerRow = 3, FTPRow = 4 };
  // Branch bits of updateReqSignal.
  enum Branch { ComputerBranch = 1, DesktopBranch = 2 };

  // The desktop folder is the user's (QStandardPaths) unless a Linux folder is given.
  explicit LocalTreeModel(const QString& desktopHostFolder = QString());
  ~LocalTreeModel() override;

  QModelIndex index(int row, int column, const QModelIndex& parent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& index) const override;
  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;

  // ---- Paths ----
  // The desktop folder in the drive-letter form, "/"-separated.
  const QString& desktopPath() const { return desktop; }
  QString getPath(const QModelIndex& index) const;
  QFileInfo fileInfo(const QModelIndex& index) const;
  LocalTreeItemPtr getSharedItem(const QModelIndex& index) const;
  QModelIndex indexByPath(const QString& path) override;
  // Under Computer, names compared ignoring case.
  QModelIndex index_local(const QString& path);
  // Under the desktop, names compared case-sensitively.
  QModelIndex index_desktop(const QString& path);
  // Under FTP ("ftp://host/folder"), names compared ignoring case.
  QModelIndex index_FTP(const QString& path);

  // ---- Drives and FTP hosts ----
  bool isDriveListed(const QString& path) const;
  void addDrive(const QString& path);
  void removeDrive(const QString& path);
  // Adds the local drives not listed yet (cartridge drives left out).
  void updateDrives();
  void refreshFTPHosts();
  void connectFTPHosts(const QString& path);
  void disconnectFTPHosts(const QString& path);

  // ---- Loading ----
  void cacheChildren(const QModelIndex& index);
  void unloadChildren(const QModelIndex& index);

  // ---- Updates ----
  int kind() override { return LocalTree; }
  bool getDiffInfoLocalTree(bool desktop, QSet<QString> names,
                            std::shared_ptr<LocalDirectoryChangedInfomation>& changes) override;
  void updateModel(const LocalDirectoryChangedInfomation& diff);
  void updateModel_desktop(const LocalDirectoryChangedInfomation& diff);
  // True when the caller may ask the searcher for an update of `path` now; else the request waits
  // (the latest one wins) or is refused.
  bool reqUpdate(const Searcher* searcher, const QString& path, bool isDesktop);
  // What the tree view does for a watched folder that changed: for each branch bit, the expanded
  // folder's searcher is asked (through reqUpdate) to update it from a fresh listing of the folder's
  // sub-folders, read by an UpdateWorker.
  void requestFolderUpdate(const QString& path, int bitMap);

  struct RequestState {
    QString waitingPath;
    bool desktop = false;
    bool busy = false;
  };
  const std::map<const Searcher*, RequestState>& requestStates() const { return states; }

 signals:
  void updateReqSignal(QString path, int bitMap);

 public slots:
  void findSignalForDelay_LocalTreeItem(SQFileInfoList localTreeInfoList);
  void findSignalForDelay_FTP(FtpFileInfoList ftpFileInfoList);
  void delayed_signal_forLocalTreeItem(holder_container_ptr_type localTreeInfoTuples);
  void delayed_signal_forFTP(holder_container_ptr_type ftpFileInfoTuples);
  void on_append_filesLocalTreeItem(LocalTreeResultPtr spSQFileInfoTuple);
  void on_append_filesFTP_Folders(FtpTreeResultPtr spFtpFileInfoTuple);
  void notifyDiffLocalTreeSlot(bool isDesktop, std::shared_ptr<LocalDirectoryChangedInfomation> diffInfo,
                               std::shared_ptr<JOVUtil::Lock> lockObject);
  void notifyDiffEndSlot();
  void on_search_finishedTreeSlot();
  void on_search_interruptedTreeSlot();

 private:
  LocalTreeItem* getItem(const QModelIndex& index) const;
  // The current index of an item of the tree.
  QModelIndex indexOf(const LocalTreeItem* item) const;
  // The folder of a pending listing, at its current row; invalid when its listing was stopped.
  QModelIndex pendingFolder(const QModelIndex& folder) const;
  // Walks from `start` down the "/"-separated parts, comparing path components.
  QModelIndex walk(QModelIndex start, const QStringList& parts, Qt::CaseSensitivity cs, const char16_t* function);
  // Appends one folder row per name (or file information) after the item's children.
  template <typename Make>
  void appendFolders(const QModelIndex& parentIndex, const LocalTreeItemPtr& item, int count, Make make);
  // Removes the child's row after stopping the listings at and below it; false when it has no item.
  bool removeFolder(const QModelIndex& childIndex, const QString& childPath, const char16_t* function);
  void reqAdd(const Searcher* searcher);
  void reqIfWait(const Searcher* searcher);
  void regDel(const Searcher* searcher);
  void logLine(const char16_t* function, const char16_t* format, const QString& text = {}) const;

  LocalTreeItemPtr root;
  std::shared_ptr<LocalTreeItemAnyPathFolder> computerItem, spacer1Item, desktopItem, spacer2Item, ftpItem;
  QString desktop;
  QIcon computerIcon, desktopIcon, networkIcon;
  std::shared_ptr<SearcherSignalDelayAdapter> localTreeAdapter, ftpAdapter;
  std::map<const Searcher*, RequestState> states;
};
