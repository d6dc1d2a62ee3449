// The folder watchers that keep the trees and file lists current. A watcher counts how often each
// folder was added (the folder stays watched until the last owner removes it) and keeps an ignore list
// through which the Divar's own operations (rename, new folder) hold a folder's changes back while they
// run and release one report at their end. Reported folders pass a 500 ms delay adapter, so that a burst
// of changes reaches the views as one report per folder and interval.
//
// Every path is brought to the "/" form when it enters a watcher; watch and ignore lookups are then
// exact. "ftp://" paths are never watched or ignored; network paths ("//server/share") are not watched.
//
// Local folders are watched through QFileSystemWatcher (inotify). Cartridge folders are not Linux
// paths: a drive's watcher keeps one change request of the drive's root (subtree included) armed
// through the machine's change notification and reports each watched folder whose listing changed,
// in the form it was added.
#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <vector>

#include "DirectoryRecords.h"
#include "JOVDriveObjectProxy.h"
#include "JOVSignalDelayAdapter.h"

class JOVFilerFileListModel;
class JOVTreeView;
class CartridgeDriveWatch;
// The trees are known to the watchers by address only.
Q_DECLARE_OPAQUE_POINTER(const JOVTreeView*)

// A 500 ms adapter of folder paths: a batch is a set of distinct paths in ascending order.
class PathSignalDelayAdapter : public JOVSignalDelayAdapter {
  Q_OBJECT
 public:
  explicit PathSignalDelayAdapter(const char16_t* owner);
 public slots:
  void adapt_directoryChanged(const QString& path);

 private:
  const char16_t* owner;
};

class LocalFileSystemWatcherSignalDelayAdapter : public PathSignalDelayAdapter {
  Q_OBJECT
 public:
  LocalFileSystemWatcherSignalDelayAdapter() : PathSignalDelayAdapter(u"LocalFileSystemWatcherSignalDelayAdapter") {}
};

class JOVFileSystemWatcherSignalDelayAdapter : public PathSignalDelayAdapter {
  Q_OBJECT
 public:
  JOVFileSystemWatcherSignalDelayAdapter() : PathSignalDelayAdapter(u"JOVFileSystemWatcherSignalDelayAdapter") {}
};

class FilerFileSystemWatcher : public QObject {
  Q_OBJECT
 public:
  struct WatchingInfo {
    QString path;
    int refcnt = 0;
  };
  struct IgnoreInfo {
    QString path;
    bool changed = false;
    int refcnt = 0;
  };

  explicit FilerFileSystemWatcher(QObject* parent = nullptr) : QObject(parent) {}

  virtual void addPath(const QString& path);
  virtual void removePath(const QString& path);
  // Removes one reference of the folder and of every watched folder below it.
  virtual void removePath_allunder(const QString& path);
  virtual void removeall();
  virtual void addIgnorePath(const QString& path);
  // Drops one reference of the ignore entry; the last one reports a change held back meanwhile.
  virtual void removeIgnorePath(const QString& path);
  // Reports a held-back change while at most one operation ignores the folder; the entry stays.
  virtual void emitIgnoredChange(const QString& path);
  // A change of a folder: reported, or held back while the folder is ignored.
  virtual void changeDirectoryCheck(const QString& path);
  virtual void emitdirectoryChanged(const QString& path) = 0;

  // How often the folder was added (0 when it is not recorded).
  int refCount(const QString& path) const;
  bool isWatched(const QString& path) const { return refCount(path) > 0; }
  QStringList recordedPaths() const;
  // The folders the operating system watches now.
  virtual QStringList directories() const = 0;

 signals:
  // A watched folder changed (as the operating system reported it).
  void directoryChanged(const QString& path);

 protected:
  virtual void watchPath(const QString& path) = 0;
  virtual void unwatchPath(const QString& path) = 0;
  static QString slashed(const QString& path);
  static bool isFtp(const QString& path) { return path.startsWith(u"ftp://"); }
  static bool isSkipped(const QString& path);
  WatchingInfo* findWatching(const QString& path);
  void addWatchInfo(const QString& path);

  QList<WatchingInfo> watchingInfo;
  QList<IgnoreInfo> ignoreInfo;
};

class LocalDriveFileSystemWatcher : public FilerFileSystemWatcher {
  Q_OBJECT
 public:
  explicit LocalDriveFileSystemWatcher(QObject* parent = nullptr);
  ~LocalDriveFileSystemWatcher() override;

  void emitdirectoryChanged(const QString& path) override;
  QStringList directories() const override;

 signals:
  void directoryChanged_fromWatcher(const QString& path);

 public slots:
  void directoryChanged_filterToIgnore(const QString& path) { changeDirectoryCheck(path); }

 private slots:
  void on_directoryChanged_form_adapter(holder_container_ptr_type paths);

 protected:
  void watchPath(const QString& path) override;
  void unwatchPath(const QString& path) override;

 private:
  std::unique_ptr<LocalFileSystemWatcherSignalDelayAdapter> adapter;
  QFileSystemWatcher system;
  QHash<QString, QString> pathOfHost;  // Linux path -> the watched path
};

class JOVDriveFileSystemWatcher : public FilerFileSystemWatcher {
  Q_OBJECT
 public:
  explicit JOVDriveFileSystemWatcher(std::shared_ptr<JOVDriveObjectProxy> proxy, QObject* parent = nullptr);
  ~JOVDriveFileSystemWatcher() override;

  void addPath(const QString& path) override;
  void emitdirectoryChanged(const QString& path) override;
  QStringList directories() const override;

  // Asks the lists and trees which show the folder and has the drive list it for them.
  void requestDirectoryList(const QString& path);
  void fileWatchStop();
  // Renames the recorded paths when the drive's root text changes (counts kept).
  void replaceWatchRoot(const QString& before, const QString& after);
  bool isWatching() const { return jovwatching_; }
  const std::shared_ptr<JOVDriveObjectProxy>& drive() const { return driveProxy; }

 signals:
  void on_change_dir(const DirectoryChangedInfomation& info);
  void on_change_dir(const DirectoryInformation& info);
  void isNeedUpdateListSignal(const QString& path, std::vector<const JOVFilerFileListModel*>& list);
  void isNeedUpdateTreeSignal(QString path, std::vector<const JOVTreeView*>& tree,
                              std::shared_ptr<JOVDriveObjectProxy> jovProxy);
  void directoryUpdatedListSignal(std::shared_ptr<DirectoryInformation> info, const JOVFilerFileListModel* pList);
  void directoryUpdatedTreeSignal(std::shared_ptr<DirectoryInformation> info, const JOVTreeView* pTree);

 public slots:
  void watchStart();
  void watchStop();
  // A view's own operation (rename) changed the folder.
  void directoryChanged_ex(const QString& dir);

 private slots:
  void on_directoryChanged_to_adapter(const QString& path);
  void on_directoryChanged_form_adapter(holder_container_ptr_type paths);
  void on_directoryChanged_from_engine(const DirectoryChangedInfomation& info) {}
  void on_fileWatchRestart(JOVExplorerLib::STRING driveName, JOVUtil::Lock* lock);

 public:
  // The drive's watch found these folders (relative to the root) changed, or lost count of its changes.
  void on_driveChanges(const QStringList& folders, bool everything);

 protected:
  void watchPath(const QString& path) override;
  void unwatchPath(const QString& path) override;

 private:
  static QString folderKey(const QString& path);

  std::shared_ptr<JOVDriveObjectProxy> driveProxy;
  bool jovwatching_ = true;
  std::unique_ptr<JOVFileSystemWatcherSignalDelayAdapter> adapter;
  // What the drive's watch reports: the watched folders by their case-folded text, each in every form
  // it was added in ("E:" by the tree, "E:/" by a list): a change is reported to each form.
  QHash<QString, QStringList> systemPaths;
  QString systemRoot;
  std::unique_ptr<CartridgeDriveWatch> system;
};
