// The Divar's engine as the user-interface code sees it: one process-wide object on the
// user-interface thread. It starts the engine at program start and ends it at program exit in a fixed
// order, hands out the drive proxies and the FTP manager, turns the engine thread's drive and medium
// events into signals, sends the format and finalize events of every drive again as its own, and
// forwards the settings and the engine's operations.
//
// Its signals are sent on the engine's threads; receivers on the user-interface thread get them queued.
#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

#include "IEngineEvent.h"
#include "JOVDriveObjectProxy.h"
#include "JOVExplorerEngineImpl.h"
#include "JOVObject.h"
#include "JobManagerProxy.h"
#include "Searcher.h"
#include "YQEUtilityLib.h"
#include "ftpimpl.h"

class JOVExplorerEngine : public QObject,
                          public IEngineEvent,
                          public JOVObject,
                          public std::enable_shared_from_this<JOVExplorerEngine> {
  Q_OBJECT
 public:
  JOVExplorerEngine();
  ~JOVExplorerEngine() override;

  // ---- Life cycle (user-interface thread) ----
  // Makes a new facade the process's one, loads the settings, configures the log and starts the
  // engine thread.
  static void initialize();
  // Ends the FTP workers and the engine thread (on a worker thread of the wait dialog); terminateDone
  // follows.
  static void threadEnd();
  // Releases the facade after the event loop has ended.
  static void terminate();
  // The facade; one that was never initialised when there is none.
  static std::shared_ptr<JOVExplorerEngine> getJOVExplorerEngine();

  std::shared_ptr<FtpManager> getFtpManager() const { return ftpManager; }
  std::shared_ptr<JobManagerProxy> getJobManagerProxy() const { return jobManagerProxy; }
  std::shared_ptr<JOVExplorerEngineImpl> getEngineImpl() const { return engine; }
  // One proxy per drive of the engine's drive list, in its order; a drive keeps its proxy.
  QList<std::shared_ptr<JOVDriveObjectProxy>> getDriveList();

  // ---- Forwarded to the engine ----
  void postDriveConnected(const std::u16string& root) { engine->postDriveConnected(root); }
  void postDriveDisconnected(const std::u16string& root) { engine->postDriveDisconnected(root); }
  void postMediaInject(const std::u16string& root) { engine->postMediaInject(root); }
  void postMediaEject(const std::u16string& root) { engine->postMediaEject(root); }
  void postVolumeLabelChanged(const std::u16string& root) { engine->volumeLabelChanged(root); }
  void connect_removable_disk(const QString& name) { engine->postConnectRemovableDisk(name); }
  void disconnect_removable_disk(const QString& name) { engine->postDisconnectRemovableDisk(name); }
  void ftpLogin(const QString& host) { engine->postFtpLogin(host); }
  void ftpLogout(const QString& host) { engine->postFtpLogout(host); }
  bool enableToOperate(const QStringList& paths) { return engine->enableToOperate(paths); }
  // A searcher over the folders (native separators): cartridge folders when `local` is 0, else local or
  // FTP folders; it runs once findFiles or startFind starts it.
  std::shared_ptr<Searcher> createSearcher(const QStringList& paths, const QString& searchText, int local) {
    return Searcher::create(paths, searchText, local, engine.get(), ftpManager);
  }

  JOVExplorerUserSetting getUserSetting() { return engine->getUserSetting(); }
  bool setUserSetting(const JOVExplorerUserSetting& setting) { return engine->setUserSetting(setting); }
  JOVExplorerUserSetting getDefaultUserSetting() { return JOVExplorerEngineImpl::getDefaultUserSetting(); }
  JOVExplorerMasterSetting getMasterSetting() { return engine->getMasterSetting(); }
  // The cartridge system's own user settings (the defaults when they cannot be read).
  YqeUtilityLib::YQEUtility::UserSetting getUtilitySetting();
  ColumnsSetting getColumnsSetting() { return engine->getColumnsSetting(); }
  bool setColumnsSetting(const ColumnsSetting& columns) { return engine->setColumnsSetting(columns); }
  bool saveColumnsSetting(const ColumnsSetting& columns) { return engine->saveColumnsSetting(columns); }
  ColumnsSetting getDefaultColumnsSetting() { return JOVExplorerEngineImpl::getDefaultColumnsSetting(); }
  JOVWindowSize getWindowSize() { return engine->getWindowSize(); }
  bool setWindowSize(const JOVWindowSize& size) { return engine->setWindowSize(size.height, size.width); }
  JOVWindowSize getDefaultWindowSize() { return JOVExplorerEngineImpl::getDefaultWindowSize(); }
  QString getReportDestination() { return engine->getReportDestination(); }
  bool setReportDestination(const QString& folder) { return engine->setReportDestination(folder); }
  QString getFileListDestination() { return engine->getFileListDestination(); }
  bool setFileListDestination(const QString& folder) { return engine->setFileListDestination(folder); }
  QString getLogExportDestination() { return engine->getLogExportDestination(); }
  bool setLogExportDestination(const QString& folder) { return engine->setLogExportDestination(folder); }
  QString getDefaultDestination() { return JOVExplorerEngineImpl::getDefaultDestination(); }
  JOVPreviousJGResult getPreviousJGResult() { return engine->getPreviousJGResult(); }
  bool setPreviousJGResult(const JOVPreviousJGResult& result) {
    return engine->setPreviousJGResult(result.finished, result.failed);
  }
  // Stores the host list and hands it to the FTP manager, which takes it at once. False when a
  // password could not be saved (the host list is used all the same).
  bool setFtpHostList(const QList<FtpHostInfo>& hosts);
  void setRestrictDiscSpanning(bool restrict) { engine->setRestrictDiscSpanning(restrict); }
  bool isRestrictDiscSpanningNotice() { return engine->isRestrictDiscSpanningNotice(); }
  bool setCallConfirmationDialog() { return engine->setCallConfirmationDialog(); }

  // ---- The drive logs and system reports of the log export (on the calling thread) ----
  std::vector<std::u16string> driveLog(const std::u16string& folder, LogExporter* exporter) {
    return engine->driveLog(folder, exporter);
  }
  bool isDriveLogVersion() { return engine->isDriveLogVersion(); }
  std::vector<std::u16string> systemEventLog(const std::u16string& folder) { return engine->systemEventLog(folder); }
  std::vector<std::u16string> systemInformationLog(const std::u16string& folder) {
    return engine->systemInformationLog(folder);
  }
  std::vector<std::u16string> systemSettingLog(const std::u16string& folder) { return engine->systemSettingLog(folder); }

  // ---- Format and finalize events of every drive, sent again ----
  virtual void notifyFormatStart(std::shared_ptr<JOVDriveObjectProxy> proxy, bool recoverCapacity, uint8_t minutes);
  virtual void notifyFormatEnd(std::shared_ptr<JOVDriveObjectProxy> proxy, uint32_t result);
  virtual void notifyFormatNotify(std::shared_ptr<JOVDriveObjectProxy> proxy, uint8_t minutes);
  virtual void notifyReconfirmFormat(std::shared_ptr<JOVDriveObjectProxy> proxy);
  virtual void notifyFinalizeStart(std::shared_ptr<JOVDriveObjectProxy> proxy, JOVUtil::Lock* lock);
  virtual void notifyFinalizeEnd(std::shared_ptr<JOVDriveObjectProxy> proxy, uint32_t result);

  // ---- IEngineEvent ----
  void doev_driveDisconnected(const std::u16string& root) override { emit on_driveDisconnected(root); }
  void doev_driveConnected(const std::u16string& root) override { emit on_driveConnected(root); }
  void doev_mediaInject(const std::u16string& root) override { emit on_mediaInject(root); }
  void doev_mediaEject(const std::u16string& root) override { emit on_mediaEject(root); }
  void doev_volumenameChange(const std::u16string& oldName, const std::u16string& newName) override {
    emit on_volumenameChange(oldName, newName);
  }
  void doev_driveError(const std::u16string& name) override { emit on_driveError(name); }
  void doev_driveOK(const std::u16string& name) override { emit on_driveOK(name); }
  void doev_driveIconStatusChange(const std::u16string& name) override { emit on_driveIconStatusChange(name); }
  void doev_mountInformationChange(const std::u16string& name) override { emit on_mountInformationChange(name); }
  void doev_watchStop(const std::u16string& name, JOVUtil::WatchStop* wait) override { emit on_watchStop(name, wait); }
  void doev_connect_removable_disk(const QString& name) override { emit on_connect_removable_disk(name); }
  void doev_disconnect_removable_disk(const QString& name) override { emit on_disconnect_removable_disk(name); }
  void doev_mediaeject_removable_disk(const std::u16string& root) override { emit on_mediaeject_removable_disk(root); }

  // Registers the types that the queued signals carry.
  static void registerMetaTypes();

 signals:
  void on_driveDisconnected(JOVExplorerLib::STRING drive_root);
  void on_driveConnected(JOVExplorerLib::STRING drive_root);
  void on_mediaInject(JOVExplorerLib::STRING drive_root);
  void on_mediaEject(JOVExplorerLib::STRING drive_root);
  void on_volumenameChange(JOVExplorerLib::STRING old_name, JOVExplorerLib::STRING new_name);
  void on_driveError(JOVExplorerLib::STRING driveName);
  void on_driveOK(JOVExplorerLib::STRING driveName);
  void on_driveIconStatusChange(JOVExplorerLib::STRING driveName);
  void on_mountInformationChange(JOVExplorerLib::STRING driveName);
  void on_connect_removable_disk(QString driveName);
  void on_disconnect_removable_disk(QString driveName);
  void on_mediaeject_removable_disk(JOVExplorerLib::STRING driveName);
  void terminateDone();
  void on_watchStop(JOVExplorerLib::STRING driveName, JOVUtil::WatchStop* lock);
  void on_formatStart(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy, bool recoverCapacity,
                      JOVExplorerLib::uint8_t minutes);
  void on_formatEnd(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy, JOVExplorerLib::uint32_t result);
  void on_formatNotify(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy, JOVExplorerLib::uint8_t minutes);
  void on_reconfirmFromat(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy);
  void on_finalizeStart(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy, JOVUtil::Lock* lock);
  void on_finalizeEnd(std::shared_ptr<JOVDriveObjectProxy> jovDriveProxy, JOVExplorerLib::uint32_t result);

 private:
  std::shared_ptr<JOVExplorerEngineImpl> engine;
  std::shared_ptr<FtpManager> ftpManager;
  std::shared_ptr<JobManagerProxy> jobManagerProxy = std::make_shared<JobManagerProxy>();
};
