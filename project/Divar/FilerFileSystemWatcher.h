// The folder watchers that keep the file lists current: a local folder watcher over
// QFileSystemWatcher that reports a changed folder after 500 ms, and per cartridge drive a watcher
// that asks the lists showing a folder whether they want it listed again and has the drive list it.
// Both count how often a path was added and hold back the changes of ignored paths (folders the Divar
// itself is changing) until emitIgnoredChange.
//
// The file lists need only this much of the explorer's watchers.
#pragma once

#include <QFileSystemWatcher>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "DirectoryRecords.h"

class JOVDriveObjectProxy;
class JOVFilerFileListModel;

class FilerFileSystemWatcher : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;

  void addPath(const QString& path);
  void removePath(const QString& path);
  bool isWatched(const QString& path) const { return counts_.contains(path); }
  void addIgnorePath(const QString& path);
  void removeIgnorePath(const QString& path);
  // Reports the held-back change of the path, if one came.
  void emitIgnoredChange(const QString& path);

 protected:
  // A change of a watched folder: reported unless the path is ignored, then remembered.
  void changed(const QString& path);
  virtual void watch(const QString& path) {}
  virtual void unwatch(const QString& path) {}
  virtual void report(const QString& path) = 0;

 private:
  QHash<QString, int> counts_;
  QSet<QString> ignored_;
  QSet<QString> heldBack_;
};

class LocalDriveFileSystemWatcher : public FilerFileSystemWatcher {
  Q_OBJECT
 public:
  static constexpr int kDelayMs = 500;

  explicit LocalDriveFileSystemWatcher(QObject* parent = nullptr);

  // Reports the path as changed (after the delay).
  void emitdirectoryChanged(const QString& path);

 signals:
  void directoryChanged_fromWatcher(const QString& path);

 protected:
  void watch(const QString& path) override;
  void unwatch(const QString& path) override;
  void report(const QString& path) override;

 private:
  QFileSystemWatcher watcher_;
  QTimer delay_;
  QSet<QString> pending_;
};

class JOVDriveFileSystemWatcher : public FilerFileSystemWatcher {
  Q_OBJECT
 public:
  explicit JOVDriveFileSystemWatcher(std::shared_ptr<JOVDriveObjectProxy> drive) : drive_(std::move(drive)) {}

  // Asks the lists which want the folder and has the drive list it for each of them.
  void requestDirectoryList(const QString& path);
  // The folder may have changed: it is listed again for the lists that want it.
  void emitdirectoryChanged(const QString& path) { changed(path); }
  void directoryChanged_ex(const QString& path);
  const std::shared_ptr<JOVDriveObjectProxy>& drive() const { return drive_; }

 signals:
  void on_change_dir(const DirectoryChangedInfomation& info);
  void on_change_dir(const DirectoryInformation& info);
  void isNeedUpdateListSignal(const QString& path, std::vector<const JOVFilerFileListModel*>& lists);

 protected:
  void report(const QString& path) override { requestDirectoryList(path); }

 private:
  std::shared_ptr<JOVDriveObjectProxy> drive_;
};

class JovFileWatchManager {
 public:
  static std::shared_ptr<JovFileWatchManager> getInstance();

  // The watcher of the cartridge drive whose root is `root`; empty when no connected drive has that root
  // or when none exists and `create` is false.
  std::shared_ptr<JOVDriveFileSystemWatcher> getDriveWatcher(const QString& root, bool create);

 private:
  std::mutex mutex_;
  std::map<QString, std::shared_ptr<JOVDriveFileSystemWatcher>> watchers_;
};
