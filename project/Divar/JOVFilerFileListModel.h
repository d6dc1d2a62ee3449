// The table models behind the Divar's file list: one model lists one thing (a local folder, a
// cartridge folder, an FTP folder, the cartridge drives, the local drives, the registered FTP sites, or
// the hits of a local or cartridge search). The base owns the rows, the eight columns and their
// headers, the roles and flags, the lookups by index and path and the removal of deleted rows; the
// concrete models add where their rows come from and how they keep current.
//
// Threads: everything runs on the user-interface thread, except the two folder diffs (getDiffInfo,
// getDiffInfoLocal), which the searcher calls on its own thread. They work on a snapshot of the root
// path and the rows taken under `rowsMutex`, which every change of either takes.
//
// Folder models ask for at most one new listing at a time: a change seen while one is in flight becomes
// the one pending path, asked for when the answer has been applied.
#pragma once

#include <QAbstractTableModel>
#include <QFileSystemWatcher>
#include <QIcon>
#include <QList>
#include <QLocale>
#include <QMimeData>
#include <QUrl>
#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

#include "DirectoryRecords.h"
#include "JOVDriveObjectProxy.h"
#include "JOVExplorerSettings.h"
#include "FilerFileSystemWatcher.h"
#include "JOVFileItem.h"
#include "JOVLock.h"
#include "ftpinfo.h"

class JOVDriveObjectProxy;

using JOVFileItemList = QList<JOVFileItemPtr>;
using JOVSearchHit = std::tuple<JOVPath, std::optional<JOVFileAttribute>, QString>;

// "dir/name", without a second "/" when the folder already ends with one.
QString joinFilePath(const QString& folder, const QString& name);

class JOVFilerFileListModel : public QAbstractTableModel {
  Q_OBJECT
 public:
  // The header lists by kind of model.
  enum class HeaderKind { Local, Cartridge, LocalSearch, CartridgeSearch, Ftp };
  static constexpr int kColumnCount = 8;

  // `source` names the file of the concrete model in its log lines.
  JOVFilerFileListModel(const QString& path, HeaderKind headers, QObject* parent,
                        const char16_t* source = u"JOVFilerFileListModel");
  ~JOVFilerFileListModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  // Drag data: the first source travels ("DnD"), the whole list goes to the transfer-dialog manager.
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  // The common builder; null when nothing may be dragged (no row, no path, a path in use by a job group).
  QMimeData* mimeData_makeMimeData(const QModelIndexList& indexes, bool useDragSourceList) const;
  // A local or cartridge path ("E:/dir") as a file URL ("file:///E:/dir").
  static QUrl localFileUrl(const QString& path);

  QString getFilePath(const QModelIndex& index) const;
  virtual QString getFilePath(const QModelIndex& index, bool& isDir) const;
  bool isRootList() const;
  // The outcome of a rename: 0 done or nothing to do, 2 failed, 4 a name that cannot be a file name;
  // other values are the job manager's, with its detail.
  struct RenameResult {
    int status = 2;
    uint32_t detail = 0;
  };
  // "New Folder", else "New Folder 2", "New Folder 3"...: the first that no row has (any letter case).
  QString makeNewFolderName() const;
  // The placeholder row of a new folder; invalid when no folder can be made here.
  virtual QModelIndex createNewFolder() { return {}; }
  virtual RenameResult executeRename(const QModelIndex& index, const QString& name, bool& wasNewFolder) { return {}; }
  // A name that can stand for one entry of a folder: not empty, not "." or "..", no "/", "\" or NUL.
  static bool isAcceptableName(const QString& name);
  // Fresh rows of a folder (the rows of the model are not touched); false when the folder could not be
  // listed to its end, so that `out` is no listing of it.
  virtual bool reListupFiles(const QString& path, std::vector<JOVFileItemPtr>& out) { return true; }
  void resetView();
  virtual void addIgnorePath(const QString& path) {}
  virtual void removeIgnorePath(const QString& path) {}
  virtual void emitIgnoredChange(const QString& path) {}
  bool isSpanningRow(const QModelIndex& index) const;

  QString getRootPath() const { return rootPath; }
  JOVFileItemPtr getItem(const QModelIndex& index) const;
  // Column 0 of the row the path names (a name directly under the root, exact case); invalid else.
  QModelIndex indexOfPath(const QString& path) const;
  void setExtraItemFlags(int flags) { extraItemFlags = flags; }
  void setSearching(bool on) { searching = on; }

  // The change set of a cartridge folder's new listing against the rows; consumes the listing.
  bool getDiffInfo(std::shared_ptr<DirectoryInformation>& listing, const std::shared_ptr<DirectoryChangedInfomation>& diff);
  // The change set of the shown local folder, listed afresh; false (nothing filled) for another folder.
  bool getDiffInfoLocal(const std::shared_ptr<LocalListDirectoryChangedInfomationInner>& diff);
  // The folder listed again and compared with the rows; a changed row is one removed and one appended.
  // False, with nothing filled, when the folder could not be listed.
  bool getDiffList(const QString& path, JOVFileItemList& appended, JOVFileItemList& removed, JOVFileItemList& changed);
  static void compareRows(const std::vector<JOVFileItemPtr>& fresh, const std::vector<JOVFileItemPtr>& current,
                          JOVFileItemList& appended, JOVFileItemList& removed);
  static void toDirectoryChangedInfomation(DirectoryChangedInfomation& diff, const QString& path,
                                           const JOVFileItemList& appended, const JOVFileItemList& removed);

  // The process-wide icon of a row kind (null for none) and the locale of the date columns.
  static QIcon iconOfKind(int kind);
  static QLocale listLocale();

 signals:
  // The number of rows a deletion removed.
  void delListSignal(int removed);

 public slots:
  void deleteListSlot(QSet<QString> paths, std::shared_ptr<JOVUtil::Lock> lockObject);

 protected:
  // Row changes; each takes rowsMutex around the change itself.
  void appendRows(std::vector<JOVFileItemPtr> added, bool addNames);
  void removeRowAt(int row);
  void replaceRows(const QString& root, std::vector<JOVFileItemPtr> fresh);
  int findRowByName(const QString& name) const;
  // Appends the entries whose names are not listed yet (a name repeated in the batch once).
  template <typename Entry, typename NameOf, typename MakeRow>
  void appendNew(const QList<Entry>& entries, NameOf nameOf, MakeRow makeRow, const char16_t* function);
  void log(const char16_t* function, const char16_t* format, const QString& text) const;
  // The row's path under the root (empty without a row); isDir is set from the row.
  QString rowPath(const QModelIndex& index, bool& isDir) const;

  QString rootPath;
  std::vector<JOVFileItemPtr> rows;
  QSet<QString> rowNames;
  QStringList headerTexts;
  int extraItemFlags = 0;
  bool searching = false;
  mutable std::mutex rowsMutex;
  const char16_t* const logSource;
};

// The drag data of search hits: every hit, and the base folder of the search (empty for none).
QMimeData* searchResultMimeData(const JOVFilerFileListModel& model, const QModelIndexList& indexes, const QString& baseFolder);

// Releases a waiting thread's lock at the end of the scope, on every path.
class LockRelease {
 public:
  explicit LockRelease(std::shared_ptr<JOVUtil::Lock> lock) : lock_(std::move(lock)) {}
  ~LockRelease() {
    if (lock_) lock_->unlock();
  }
  LockRelease(const LockRelease&) = delete;
  LockRelease& operator=(const LockRelease&) = delete;

 private:
  std::shared_ptr<JOVUtil::Lock> lock_;
};

// The one-request-at-a-time gate of a folder model.
struct UpdateRequestGate {
  QString pendingPath;
  bool requestInFlight = true;
};

class FileListLocalTableModel : public JOVFilerFileListModel {
  Q_OBJECT
 public:
  // The folder is made at once under its proposed name; the folder's watch pauses until it is named.
  QModelIndex createNewFolder() override;
  RenameResult executeRename(const QModelIndex& index, const QString& name, bool& wasNewFolder) override;
  FileListLocalTableModel(const QString& path, QObject* parent);
  ~FileListLocalTableModel() override;

  using JOVFilerFileListModel::getFilePath;
  QString getFilePath(const QModelIndex& index, bool& isDir) const override;
  bool reListupFiles(const QString& path, std::vector<JOVFileItemPtr>& out) override;
  void addIgnorePath(const QString& path) override;
  void removeIgnorePath(const QString& path) override;
  void emitIgnoredChange(const QString& path) override;
  void reqReset();
  void reqIfWait();
  const UpdateRequestGate& gate() const { return gate_; }

 signals:
  void updateReqLocalListSignal(QString path);
  void on_contextMenuChange();

 public slots:
  void directoryChanged(QString path);
  void emitdirectoryChangedtoWatcherSlot(QString path);
  void on_append_filesLocal(SQFileInfoList fileInfoList);
  void on_change_dir(QString path, QStringList appended, QStringList deleted);
  void notifyDiffLocalListSlot(std::shared_ptr<LocalListDirectoryChangedInfomation> diffInfo,
                               std::shared_ptr<JOVUtil::Lock> lockObject);
  void notifyDiffEndSlot();
  void on_search_finishedSlot();

 private:
  void reqUpdate(const QString& path);

  LocalDriveFileSystemWatcher folderWatcher;
  UpdateRequestGate gate_;
};

class FileListJOVTableModel : public JOVFilerFileListModel {
  Q_OBJECT
 public:
  FileListJOVTableModel(const QString& path, std::shared_ptr<JOVDriveObjectProxy> drive, QObject* parent);
  ~FileListJOVTableModel() override;

  using JOVFilerFileListModel::getFilePath;
  QString getFilePath(const QModelIndex& index, bool& isDir) const override;
  bool reListupFiles(const QString& path, std::vector<JOVFileItemPtr>& out) override;
  void addIgnorePath(const QString& path) override;
  void removeIgnorePath(const QString& path) override;
  void emitIgnoredChange(const QString& path) override;
  void requestDirectoryList(const QString& path);
  void reqReset();
  void reqIfWait();
  const UpdateRequestGate& gate() const { return gate_; }
  // A placeholder row only: the folder is made on the cartridge when its name is committed.
  QModelIndex createNewFolder() override;
  RenameResult executeRename(const QModelIndex& index, const QString& name, bool& wasNewFolder) override;

 signals:
  void directoryUpdatedListSignal(std::shared_ptr<DirectoryInformation> info, const JOVFilerFileListModel* pList);
  void on_contextMenuChange();

 public slots:
  void isNeedUpdateListSlot(const QString& path, std::vector<const JOVFilerFileListModel*>& list);
  void on_change_dir(const DirectoryChangedInfomation& info);
  void on_change_dir(const DirectoryInformation& info);
  void on_append_filesJOV(QList<JOVPath> jovpathList, QList<std::optional<JOVFileAttribute>> attrList);
  void on_append_filesJOV(QList<JOVEntry> jovList);
  void notifyDiffJOVSlot(std::shared_ptr<DirectoryChangedInfomation> diffInfo, std::shared_ptr<JOVUtil::Lock> lockObject);
  void notifyDiffEndSlot();
  void on_search_finishedSlot();

 private:
  std::shared_ptr<JOVDriveFileSystemWatcher> driveWatcher;
  std::shared_ptr<JOVDriveObjectProxy> driveProxy;
  UpdateRequestGate gate_;
};

class FileListFTPTableModel : public JOVFilerFileListModel {
  Q_OBJECT
 public:
  // Every source travels, as an "ftp://" URL whose path is encoded ("DnDOnMime").
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  FileListFTPTableModel(const QString& path, QObject* parent);
  ~FileListFTPTableModel() override;

  Qt::ItemFlags flags(const QModelIndex& index) const override;
  using JOVFilerFileListModel::getFilePath;
  QString getFilePath(const QModelIndex& index, bool& isDir) const override;
  bool reListupFiles(const QString& path, std::vector<JOVFileItemPtr>& out) override;

 public slots:
  void on_append_filesFTP(FtpFileInfoList list);
  void on_change_dir(FtpFileInfoList appended, FtpFileInfoList deleted);
};

// The cartridge drives, the local drives and the registered FTP sites; their rows are filled by the
// drive and site lists. The local drives and the sites have no root path.
// Each rebuilds its whole list from its source on every change the engine reports.
class DriveListTableModel : public JOVFilerFileListModel {
  Q_OBJECT
 public:
  // Renames the cartridge's volume label.
  RenameResult executeRename(const QModelIndex& index, const QString& name, bool& wasNewFolder) override;
  // One drive at a time.
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  DriveListTableModel(const QString& path, QObject* parent);
  // With the master settings given (the Fibre Channel admission) instead of the engine's.
  DriveListTableModel(const QString& path, const JOVExplorerMasterSetting& setting, QObject* parent);
  void reListupDrives();

 private slots:
  void on_mediaInject(JOVExplorerLib::STRING drive) { reListupDrives(); }
  void on_mediaEject(JOVExplorerLib::STRING drive) { reListupDrives(); }
  void on_volumenameChange(JOVExplorerLib::STRING before, JOVExplorerLib::STRING after) { reListupDrives(); }

 private:
  JOVExplorerMasterSetting masterSetting;
};

class DriveListTableModel_Local : public JOVFilerFileListModel {
  Q_OBJECT
 public:
  // Local drives are never dragged.
  QMimeData* mimeData(const QModelIndexList&) const override { return nullptr; }
  DriveListTableModel_Local(const QString& path, QObject* parent);
  // The drive letters that hold a medium.
  void reListupDrives();

 private slots:
  void on_connect_removable_disk(QString drive);
  void on_disconnect_removable_disk(QString drive);
  void on_mediaeject_removable_disk(JOVExplorerLib::STRING drive);
};

class FTPSiteListTableModel : public JOVFilerFileListModel {
  Q_OBJECT
 public:
  FTPSiteListTableModel(const QString& path, QObject* parent);
  // The registered hosts, numbered in host-list order.
  void reListupFTPHosts();
};

class SearchResultFileListTableModel : public JOVFilerFileListModel {
  Q_OBJECT
 public:
  RenameResult executeRename(const QModelIndex& index, const QString& name, bool& wasNewFolder) override;
  // Every hit travels ("DnDOnMime"), with the folder the search ran in.
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  SearchResultFileListTableModel(const QString& path, QObject* parent);
  ~SearchResultFileListTableModel() override;

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  using JOVFilerFileListModel::getFilePath;
  QString getFilePath(const QModelIndex& index, bool& isDir) const override;

 public slots:
  void on_append_fileLocal(SQFileInfo fileInfo);
  void on_append_filesLocal(SQFileInfoList fileInfoList);

 private:
  QFileSystemWatcher searchWatcher;
};

class SearchResultJOVListTableModel : public JOVFilerFileListModel {
  Q_OBJECT
 public:
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  SearchResultJOVListTableModel(const QString& path, QObject* parent);
  ~SearchResultJOVListTableModel() override;

  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
  using JOVFilerFileListModel::getFilePath;
  QString getFilePath(const QModelIndex& index, bool& isDir) const override;
  RenameResult executeRename(const QModelIndex& index, const QString& name, bool& wasNewFolder) override;

 public slots:
  void on_append_fileJOV(JOVPath jovPath, std::optional<JOVFileAttribute> attr, QString absoluteFilePath);
  void on_append_filesJOV(QList<JOVSearchHit> JOVInfoList);
};

// True exactly while a folder model applies a change set (the context menu is not recomputed then).
bool isDiffApplying();
// Marks a change set being applied for the length of a scope.
struct DiffApplyingScope {
  DiffApplyingScope();
  ~DiffApplyingScope();
};

template <typename Entry, typename NameOf, typename MakeRow>
void JOVFilerFileListModel::appendNew(const QList<Entry>& entries, NameOf nameOf, MakeRow makeRow,
                                      const char16_t* function) {
  std::vector<JOVFileItemPtr> added;
  QSet<QString> names;
  for (const Entry& entry : entries) {
    const QString name = nameOf(entry);
    if (rowNames.contains(name) || names.contains(name)) {
      log(function, u"skip [%s]", name);
      continue;
    }
    names.insert(name);
    added.push_back(makeRow(entry));
  }
  appendRows(std::move(added), true);
}

