// The one object through which the views watch cartridge folders: one watcher per cartridge drive,
// keyed by the drive's root text, made and dropped as cartridges come and go, renamed with the drive's
// root text, and stopped on the engine's request around exclusive access, format and finalize. Views
// call it with full paths and connect once to its relays of the drive watchers' signals.
// User-interface thread only.
#pragma once

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <vector>

#include "FilerFileSystemWatcher.h"

class JOVExplorerEngine;

class JovFileWatchManager : public QObject {
  Q_OBJECT
 public:
  // The process's manager, made on the first call; it follows the engine facade of that moment.
  static std::shared_ptr<JovFileWatchManager> getInstance();
  // A manager of its own (tests): watchers for the drives known now, following the given facade.
  explicit JovFileWatchManager(JOVExplorerEngine* engine, QObject* parent = nullptr);
  ~JovFileWatchManager() override;

  // The watcher of the drive with this root text; with `create`, one is made for a known drive with a
  // cartridge loaded. Empty otherwise.
  std::shared_ptr<JOVDriveFileSystemWatcher> getDriveWatcher(const QString& root, bool create);

  void addPath(const QString& path);
  void removePath(const QString& path);
  void addIgnorePath(const QString& path);
  void removeIgnorePath(const QString& path);

 signals:
  void on_change_dir(const DirectoryChangedInfomation& info);
  void on_change_dir(const DirectoryInformation& info);
  void isNeedUpdateTreeSignal(QString path, std::vector<const JOVTreeView*>& tree,
                              std::shared_ptr<JOVDriveObjectProxy> jovProxy);
  void directoryUpdatedTreeSignal(std::shared_ptr<DirectoryInformation> info, const JOVTreeView* pTree);

 private slots:
  void on_mediaInject(JOVExplorerLib::STRING drive);
  void on_mediaEject(JOVExplorerLib::STRING drive);
  void on_volumenameChange(JOVExplorerLib::STRING before, JOVExplorerLib::STRING after);
  void on_watchStop(JOVExplorerLib::STRING drive, JOVUtil::WatchStop* wait);

 private:
  void registerWatcher(const JOVExplorerLib::STRING& key, std::shared_ptr<JOVDriveFileSystemWatcher> watcher);
  // The existing watcher of the drive the path lies on.
  std::shared_ptr<JOVDriveFileSystemWatcher> watcherOfPath(const QString& path, const char16_t* function);

  std::map<JOVExplorerLib::STRING, std::shared_ptr<JOVDriveFileSystemWatcher>> watchers;
};
