// The Divar's engine object: the list of cartridge drives and the engine thread that follows them,
// and the settings.
//
// The engine thread turns drive and medium notices posted by other threads into changes of the drive
// list and calls of the event sink (the facade); when no message came for 500 ms it polls every drive
// for the Utility's drive lock and for alarms, and reports a drive whose state changed once. The
// thread holds the engine for as long as it runs, so an engine released while its thread outlives the
// exit wait stays valid.
//
// Locks: driveListMutex before the process-wide '@' lock and before a drive object's own locks. The
// engine thread holds driveListMutex while it asks the drives (calls into the kernel host, which may
// be slow or stopped); every other thread reads the published copy of the list (driveSnapshot, under
// snapshotMutex, which no call into the host is made under), so the windows never wait for a drive.
//
// Settings: the master file ".jovfilermaster" (one per
// machine, in the product's common data folder, rewritten when another program version wrote it, then
// read-only) and the user file ".jovfiler" (one per user, in the user's application-data folder). The
// settings are read once at start-up; every setter writes the user file at once. Getters return
// copies; all of it runs under settingsMutex.
#pragma once

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "IEngineEvent.h"
#include "JOVDriveObject.h"
#include "JOVExplorerSettings.h"
#include "JOVUtil.h"
#include "JOVObject.h"
#include "ThreadUtil.h"

// How the job manager and the searcher reach the engine's drives: the drive object of a drive root
// ("E:"), or none.
class JobManager;
class LogExporter;

class LibCallback {
 public:
  virtual ~LibCallback() = default;
  virtual std::shared_ptr<JOVDriveObject> getJOV(const std::u16string& driveRoot) = 0;
};

class JOVExplorerEngineImpl : public LibCallback,
                              public JOVObject,
                              public JOVDriveEngineIf,
                              public std::enable_shared_from_this<JOVExplorerEngineImpl> {
 public:
  // The engine thread's messages.
  enum MessageKind : int32_t { MsgExit = 0, MsgDriveEvent = 1, MsgRemovableEvent = 2, MsgDriveError = 3,
                               MsgFtpLogin = 4, MsgFtpLogout = 5 };
  struct ThreadMessage : ThreadUtil::Message {
    using ThreadUtil::Message::Message;
  };
  struct MsgDrive : ThreadMessage {
    enum Operation : uint32_t { Connect = 0, Disconnect = 1, Inject = 2, Eject = 3 };
    MsgDrive(uint32_t operation, std::u16string root) : ThreadMessage(MsgDriveEvent), operation(operation), driveRoot(std::move(root)) {}
    uint32_t operation;
    std::u16string driveRoot;
  };
  struct MsgRemovable : ThreadMessage {
    MsgRemovable(uint32_t operation, QString name) : ThreadMessage(MsgRemovableEvent), operation(operation), driveName(std::move(name)) {}
    uint32_t operation;  // 0 connect, 1 disconnect
    QString driveName;
  };
  struct MsgDriveErr : ThreadMessage {
    explicit MsgDriveErr(std::u16string name) : ThreadMessage(MsgDriveError), driveName(std::move(name)) {}
    std::u16string driveName;
  };
  struct MsgFtp : ThreadMessage {
    MsgFtp(int32_t kind, QString host) : ThreadMessage(kind), hostName(std::move(host)) {}
    QString hostName;
  };

  JOVExplorerEngineImpl() = default;
  ~JOVExplorerEngineImpl() override;
  JOVExplorerEngineImpl(const JOVExplorerEngineImpl&) = delete;
  JOVExplorerEngineImpl& operator=(const JOVExplorerEngineImpl&) = delete;

  // The process's engine, made on the first call; empty when it cannot be made.
  static std::shared_ptr<JOVExplorerEngineImpl> getJOVExplorerEngineImpl();

  // Builds the drive list, starts the engine thread and offers the service's pipe.
  void initialize();
  void setEventSink(const std::weak_ptr<IEngineEvent>& sink);
  // Tells the service's pipe to end, then ends the engine thread.
  void threadEnd();
  // Asks the engine thread to end behind the messages already queued, waits for every drive's worker
  // threads, then for the engine thread at most 20 seconds (a thread that does not end is left to run).
  void exitRequestToMainThread();
  // How long exitRequestToMainThread waits for the engine thread.
  void setExitWait(std::chrono::milliseconds wait) { exitWait = wait; }

  // ---- Posted to the engine thread ----
  void postDriveConnected(const std::u16string& driveRoot);
  void postDriveDisconnected(const std::u16string& driveRoot);
  void postMediaInject(const std::u16string& path);
  void postMediaEject(const std::u16string& path);
  void postConnectRemovableDisk(const QString& driveName);
  void postDisconnectRemovableDisk(const QString& driveName);
  void postFtpLogin(const QString& host);
  void postFtpLogout(const QString& host);
  // Posts a message to the engine thread's queue (which owns it from here on).
  void post(ThreadMessage* message);

  // ---- Calls of the drive objects ----
  void postDriveError(const std::u16string& driveName) override;
  void driveOK(const std::u16string& driveName) override;
  void driveIconStatusChange(const std::u16string& driveName) override;
  void mountInformationChanged(const std::u16string& driveName) override;
  void volumeLabelRead(const std::u16string& driveName) override;
  void watchStop(const std::u16string& driveName, JOVUtil::WatchStop* wait) override;
  // Points the media browser this engine started away from the cartridges (it shows "C:\" instead);
  // false when there is no such instance or the start failed.
  bool closePendrix() override;

  // ---- The media browser (JOVExplorerEngineBrowser.cpp), on the job manager's thread ----
  // Opens the path in the media browser when the desktop associates it (or one of its shortened forms)
  // with the browser: true then, with `startFailed` set when the start failed; false when the path is
  // another program's or nobody's.
  bool openPendrix(bool& startFailed, const QString& path);

  // ---- Calls of the user-interface thread ----
  void volumeLabelChanged(const std::u16string& drive);
  std::vector<std::shared_ptr<JOVDriveObject>> getDriveList();
  // True when no queued job group uses any of the paths; false while there is no job manager.
  bool enableToOperate(const QStringList& paths);
  // The job manager made by initialize (none before).
  std::shared_ptr<JobManager> getJobManager();
  // Replaces the job manager (the views' tests hand one in without starting the engine).
  void setJobManager(std::shared_ptr<JobManager> manager) {
    std::lock_guard lock(jobManagerMutex);
    jobManager = std::move(manager);
  }
  std::shared_ptr<JOVDriveObject> getJOV(const std::u16string& driveRoot) override;

  // ---- The log export's drive logs and system reports (JOVExplorerEngineLogs.cpp), on the caller's
  // thread. Each returns the files it wrote into `folder` (a trailing separator is optional) and logs
  // what it left out. ----
  // Every drive the Utility does not hold writes its own log; the exporter receives a progress text
  // around each drive it asks.
  std::vector<std::u16string> driveLog(const std::u16string& folder, LogExporter* exporter);
  // True when at least one drive the Utility does not hold can deliver its log.
  bool isDriveLogVersion();
  std::vector<std::u16string> systemEventLog(const std::u16string& folder);
  std::vector<std::u16string> systemInformationLog(const std::u16string& folder);
  std::vector<std::u16string> systemSettingLog(const std::u16string& folder);

  // ---- Settings ----
  void loadSetting();
  JOVExplorerMasterSetting getMasterSetting();
  JOVExplorerUserSetting getUserSetting();
  bool setUserSetting(const JOVExplorerUserSetting& setting);
  bool setFtpHostList(const QList<FtpHostInfo>& hosts);
  bool setRestrictDiscSpanning(bool restrict);
  bool setCallConfirmationDialog();
  ColumnsSetting getColumnsSetting();
  bool setColumnsSetting(const ColumnsSetting& columns);
  bool saveColumnsSetting(const ColumnsSetting& columns);
  JOVWindowSize getWindowSize();
  bool setWindowSize(uint32_t height, uint32_t width);
  JOVPreviousJGResult getPreviousJGResult();
  bool setPreviousJGResult(int32_t finished, int32_t failed);
  QString getLogExportDestination();
  bool setLogExportDestination(const QString& folder);
  QString getFileListDestination();
  bool setFileListDestination(const QString& folder);
  QString getReportDestination();
  bool setReportDestination(const QString& folder);
  bool isRestrictDiscSpanningNotice();
  QString getUserSettingsFilePath();

  static JOVExplorerUserSetting getDefaultUserSetting();
  static ColumnsSetting getDefaultColumnsSetting();
  static JOVWindowSize getDefaultWindowSize();
  static QString getDefaultDestination();

  // The files' places on this machine (Linux paths).
  static QString masterSettingsPath();
  static QString userSettingsPath();
  // A password as the user file keeps it (sealed for the current user), and back; a value that is
  // not in the sealed form is a password written in plain by an earlier version and is used as it is.
  // Protecting gives nothing when the password could not be sealed.
  static std::optional<QString> protectPassword(const QString& password);
  static QString unprotectPassword(const QString& stored);

 protected:
  void loadUserSetting();

  // ---- The engine thread ----
  void thread_main();
  void mainLoop();
  void handleMessage(ThreadMessage& message);
  void idleWork();
  void makeDriveList();
  void driveConnected(const std::u16string& drive);
  void driveDisconnected(const std::u16string& drive);
  void mediaInject(const std::u16string& drive);
  void mediaEject(const std::u16string& drive);
  // A new drive object of the root when the drive is a cartridge drive (entered in the list), else none.
  std::shared_ptr<JOVDriveObject> addDriveObject(const std::u16string& root);
  // Publishes driveList for the other threads; called under driveListMutex after every change of it.
  void publishDriveList();
  std::shared_ptr<JOVDriveObject> findDrive(const std::u16string& root);
  // The roots of the drives the Utility does not hold, in the list's order.
  std::vector<std::u16string> driveRootsFreeOfUtility();
  // Calls the sink while it is alive.
  template <typename Call>
  void notify(Call&& call) {
    if (auto sink = eventSink.lock()) call(*sink);
  }

  std::recursive_mutex driveListMutex;
  std::vector<std::shared_ptr<JOVDriveObject>> driveList;
  std::mutex snapshotMutex;
  std::vector<std::shared_ptr<JOVDriveObject>> driveSnapshot;
  std::weak_ptr<IEngineEvent> eventSink;
  ThreadUtil::MessageQueue normalQueue;
  ThreadUtil::MessageQueue urgentQueue;
  std::unique_ptr<std::thread> thread;
  bool running = true;
  std::mutex threadEndMutex;
  std::condition_variable threadEnded;
  bool threadDone = false;
  std::chrono::milliseconds exitWait{20000};

  std::mutex jobManagerMutex;
  std::shared_ptr<JobManager> jobManager;

  std::recursive_mutex settingsMutex;
  JOVExplorerMasterSetting masterSetting;
  JOVExplorerUserSetting userSetting;
  ColumnsSetting columnsSetting;
  JOVWindowSize windowSize;
  JOVPreviousJGResult previousJGResult;
  QString logExportDestination;
  QString fileListDestination;
  QString reportDestination;
  bool restrictDiscSpanningNotice = false;
  QString userSettingsFile;

  // The media browser: started once at least, its program, the instance kept (one operation at a time).
  std::mutex browserMutex;
  bool browserStarted = false;
  QString browserPath;
  PROCESS_INFORMATION browserProcess{};
};
