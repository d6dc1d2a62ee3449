// JOVExplorerEngineImpl: the drive list and the engine thread. The settings are in
// JOVExplorerEngineSettings.cpp.
#include "JOVExplorerEngineImpl.h"
#include "JobManager.h"

#include <system_error>

#include "DivarLog.h"
#include "JOVFilerInformationBroadcaster.h"
#include "JOVLock.h"
#include "JOVUtil.h"
#include "LibDrive.h"
#include "LibDriveGuard.h"

namespace {

constexpr const char16_t* kSource = u"JOVExplorerEngineImpl";
// The '@' lock, the guard around sequences of drive-lock steps.
constexpr WCHAR kDriveLockGuard = 0x40;

#define ENGINE_LOG(level, function, ...) DIVAR_LOG(level, kSource, function, __VA_ARGS__)

// The drive root of a drive text: its first two characters ("E:").
std::u16string rootOf(const std::u16string& text) { return text.substr(0, 2); }

// Runs a drive handler, logging what it throws under its name.
template <typename Body>
void guardedHandler(const char16_t* function, Body&& body) {
  LibDriveGuard::guardedIn(kSource, function, false, [&] {
    body();
    return true;
  });
}

}  // namespace

JOVExplorerEngineImpl::~JOVExplorerEngineImpl() {
  // The last reference may go on the engine thread itself, which then cannot wait for itself.
  if (thread && thread->get_id() == std::this_thread::get_id()) {
    thread->detach();
    thread.reset();
  }
  exitRequestToMainThread();
  // The job manager calls back into this engine: it ends first.
  std::lock_guard lock(jobManagerMutex);
  jobManager.reset();
}

std::shared_ptr<JOVExplorerEngineImpl> JOVExplorerEngineImpl::getJOVExplorerEngineImpl() {
  static std::mutex mutex;
  static std::shared_ptr<JOVExplorerEngineImpl> instance;
  std::lock_guard lock(mutex);
  if (!instance) {
    instance = LibDriveGuard::guardedIn(kSource, u"JOVExplorerEngineImpl::getJOVExplorerEngineImpl",
                                        std::shared_ptr<JOVExplorerEngineImpl>(),
                                        [] { return std::make_shared<JOVExplorerEngineImpl>(); });
  }
  return instance;
}

void JOVExplorerEngineImpl::setEventSink(const std::weak_ptr<IEngineEvent>& sink) {
  std::lock_guard lock(driveListMutex);
  eventSink = sink;
}

// ---- Start and end ---------------------------------------------------------------------------------

void JOVExplorerEngineImpl::initialize() {
  guardedHandler(u"JOVExplorerEngineImpl::initialize", [&] {
    exitRequestToMainThread();  // a thread of an earlier start ends first
    {
      std::shared_ptr<JobManager> made =
          std::make_shared<JobManager>(this, getMasterSetting(), [this] { return getUserSetting(); });
      made->setMediaBrowserOpener(
          [this](const std::u16string& path, bool& failed) { return openPendrix(failed, QString::fromStdU16String(path)); });
      std::lock_guard lock(jobManagerMutex);
      jobManager.swap(made);
    }
    std::lock_guard lock(driveListMutex);
    makeDriveList();
    {
      std::lock_guard end(threadEndMutex);
      threadDone = false;
    }
    running = true;
    // The thread keeps the engine alive for as long as it runs.
    thread = std::make_unique<std::thread>([self = shared_from_this()] { self->thread_main(); });
    LibDrive::initPipe();
  });
}

void JOVExplorerEngineImpl::threadEnd() {
  LibDrive::terminalPipe();
  exitRequestToMainThread();
  // Nobody follows the drives any more: the engine lets its drive objects go.
  std::lock_guard lock(driveListMutex);
  driveList.clear();
  publishDriveList();
}

void JOVExplorerEngineImpl::exitRequestToMainThread() {
  constexpr const char16_t* kFunction = u"JOVExplorerEngineImpl::exitRequestToMainThread";
  if (!thread) return;
  if (thread->get_id() == std::this_thread::get_id()) {
    throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                            "boost thread: trying joining itself");
  }
  post(new ThreadMessage(MsgExit));
  ENGINE_LOG(DivarLog::kDebug, kFunction, u"wait for thread exit...");
  for (const auto& drive : getDriveList()) drive->waitThreads();
  ENGINE_LOG(DivarLog::kInfo, kFunction, u"wait end for JOVDriveObject threads");
  bool ended = false;
  {
    std::unique_lock end(threadEndMutex);
    ended = threadEnded.wait_for(end, exitWait, [this] { return threadDone; });
  }
  if (ended) {
    thread->join();
    ENGINE_LOG(DivarLog::kDebug, kFunction, u"thread has normal completed.");
  } else {
    thread->detach();
    ENGINE_LOG(DivarLog::kInfo, kFunction, u"thread has incompleted. timed_join has timed out.");
  }
  thread.reset();
}

// ---- Posting ---------------------------------------------------------------------------------------

void JOVExplorerEngineImpl::post(ThreadMessage* message) { normalQueue.post(message); }

void JOVExplorerEngineImpl::postDriveConnected(const std::u16string& root) { post(new MsgDrive(MsgDrive::Connect, root)); }
void JOVExplorerEngineImpl::postDriveDisconnected(const std::u16string& root) {
  post(new MsgDrive(MsgDrive::Disconnect, root));
}
void JOVExplorerEngineImpl::postMediaInject(const std::u16string& path) { post(new MsgDrive(MsgDrive::Inject, path)); }
void JOVExplorerEngineImpl::postMediaEject(const std::u16string& path) { post(new MsgDrive(MsgDrive::Eject, path)); }
void JOVExplorerEngineImpl::postConnectRemovableDisk(const QString& name) { post(new MsgRemovable(0, name)); }
void JOVExplorerEngineImpl::postDisconnectRemovableDisk(const QString& name) { post(new MsgRemovable(1, name)); }
void JOVExplorerEngineImpl::postDriveError(const std::u16string& name) { post(new MsgDriveErr(name)); }
void JOVExplorerEngineImpl::postFtpLogin(const QString& host) { post(new MsgFtp(MsgFtpLogin, host)); }
void JOVExplorerEngineImpl::postFtpLogout(const QString& host) { post(new MsgFtp(MsgFtpLogout, host)); }

// ---- Calls of the drive objects and the windows -----------------------------------------------------

void JOVExplorerEngineImpl::driveOK(const std::u16string& name) {
  notify([&](IEngineEvent& sink) { sink.doev_driveOK(name); });
}

void JOVExplorerEngineImpl::driveIconStatusChange(const std::u16string& name) {
  notify([&](IEngineEvent& sink) { sink.doev_driveIconStatusChange(name); });
}

void JOVExplorerEngineImpl::mountInformationChanged(const std::u16string& name) {
  notify([&](IEngineEvent& sink) { sink.doev_mountInformationChange(name); });
}

// The windows show the label they asked for as they show a new one.
void JOVExplorerEngineImpl::volumeLabelRead(const std::u16string& name) {
  notify([&](IEngineEvent& sink) { sink.doev_volumenameChange(name, name); });
}

void JOVExplorerEngineImpl::watchStop(const std::u16string& name, JOVUtil::WatchStop* wait) {
  if (auto sink = eventSink.lock()) {
    sink->doev_watchStop(name, wait);
  } else {
    wait->unlock();  // nobody watches the drive: the drive object need not wait
  }
}

void JOVExplorerEngineImpl::volumeLabelChanged(const std::u16string& drive) {
  guardedHandler(u"JOVExplorerEngineImpl::volumeLabelChanged", [&] {
    std::lock_guard lock(driveListMutex);
    const std::u16string root = rootOf(drive);
    if (auto object = findDrive(root)) {
      object->clearLabelCache();
      notify([&](IEngineEvent& sink) { sink.doev_volumenameChange(root, root); });
    }
  });
}

std::vector<std::shared_ptr<JOVDriveObject>> JOVExplorerEngineImpl::getDriveList() {
  std::lock_guard lock(snapshotMutex);
  return driveSnapshot;
}

void JOVExplorerEngineImpl::publishDriveList() {
  std::lock_guard lock(snapshotMutex);
  driveSnapshot = driveList;
}

bool JOVExplorerEngineImpl::enableToOperate(const QStringList& paths) {
  std::shared_ptr<JobManager> manager = getJobManager();
  return manager && !manager->isPathUsedByJobGroup(paths);
}

std::shared_ptr<JobManager> JOVExplorerEngineImpl::getJobManager() {
  std::lock_guard lock(jobManagerMutex);
  return jobManager;
}

std::shared_ptr<JOVDriveObject> JOVExplorerEngineImpl::getJOV(const std::u16string& root) {
  for (const auto& drive : getDriveList()) {
    if (!root.empty() && drive->getDrivePath() == root) return drive;
  }
  return {};
}

std::shared_ptr<JOVDriveObject> JOVExplorerEngineImpl::findDrive(const std::u16string& root) {
  if (root.empty()) return {};
  for (const auto& drive : driveList) {
    if (drive->getDrivePath() == root) return drive;
  }
  return {};
}

// ---- The engine thread -----------------------------------------------------------------------------

void JOVExplorerEngineImpl::thread_main() {
  constexpr const char16_t* kFunction = u"JOVExplorerEngineImpl::thread_main";
  ENGINE_LOG(DivarLog::kDebug, kFunction, u"start of JOVExplorerEngineImpl main thread...");
  try {
    mainLoop();
  } catch (const std::exception& e) {
    ENGINE_LOG(DivarLog::kInfo, kFunction, u"std::exception throwed %hs", e.what());
  }
  ENGINE_LOG(DivarLog::kDebug, kFunction, u"exit JOVExplorerEngineImpl main thread.");
  {
    std::lock_guard end(threadEndMutex);
    threadDone = true;
  }
  threadEnded.notify_all();
}

void JOVExplorerEngineImpl::mainLoop() {
  while (running) {
    ThreadUtil::Message* received = nullptr;
    if (!urgentQueue.receive(received, 0)) normalQueue.receive(received, 500);
    if (!received) {
      idleWork();
      continue;
    }
    try {
      handleMessage(static_cast<ThreadMessage&>(*received));
    } catch (const std::exception& e) {
      ENGINE_LOG(DivarLog::kInfo, u"JOVExplorerEngineImpl::mainLoop", u"std::exception occurred in message handler : %hs",
                 e.what());
    }
    if (received->deleteAfterHandling) delete received;
  }
}

void JOVExplorerEngineImpl::handleMessage(ThreadMessage& message) {
  constexpr const char16_t* kFunction = u"JOVExplorerEngineImpl::mainLoop";
  switch (message.kind) {
    case MsgExit:
      ENGINE_LOG(DivarLog::kDebug, kFunction, u"received a exit request.");
      running = false;
      break;
    case MsgDriveEvent: {
      ENGINE_LOG(DivarLog::kInfo, kFunction, u"received a notify of drive event.");
      auto* msgDrive = dynamic_cast<MsgDrive*>(&message);
      if (!msgDrive) throw EngineException(__FILE__, __LINE__, "msgDrive", "msg is null");
      ENGINE_LOG(DivarLog::kInfo, kFunction, u"drive = %s", msgDrive->driveRoot.c_str());
      switch (msgDrive->operation) {
        case MsgDrive::Connect:
          ENGINE_LOG(DivarLog::kInfo, kFunction, u"connect");
          driveConnected(msgDrive->driveRoot);
          break;
        case MsgDrive::Disconnect:
          ENGINE_LOG(DivarLog::kInfo, kFunction, u"disconnect");
          driveDisconnected(msgDrive->driveRoot);
          break;
        case MsgDrive::Inject:
          ENGINE_LOG(DivarLog::kInfo, kFunction, u"inject");
          mediaInject(msgDrive->driveRoot);
          break;
        case MsgDrive::Eject:
          ENGINE_LOG(DivarLog::kInfo, kFunction, u"eject");
          mediaEject(msgDrive->driveRoot);
          break;
        default:
          break;
      }
      break;
    }
    case MsgRemovableEvent: {
      ENGINE_LOG(DivarLog::kInfo, kFunction, u"received a notify of removable drive event.");
      auto* msgRemovable = dynamic_cast<MsgRemovable*>(&message);
      if (!msgRemovable) throw EngineException(__FILE__, __LINE__, "msgDrive", "msg is null");
      const std::u16string name = msgRemovable->driveName.toStdU16String();
      ENGINE_LOG(DivarLog::kInfo, kFunction, u"drive = %ls", name.c_str());
      notify([&](IEngineEvent& sink) {
        if (msgRemovable->operation == 0) {
          ENGINE_LOG(DivarLog::kInfo, kFunction, u"connect");
          sink.doev_connect_removable_disk(msgRemovable->driveName);
        } else if (msgRemovable->operation == 1) {
          ENGINE_LOG(DivarLog::kInfo, kFunction, u"disconnect");
          sink.doev_disconnect_removable_disk(msgRemovable->driveName);
        }
      });
      break;
    }
    case MsgDriveError: {
      ENGINE_LOG(DivarLog::kInfo, kFunction, u"received a notify of drive error event.");
      auto* msgError = dynamic_cast<MsgDriveErr*>(&message);
      if (!msgError) throw EngineException(__FILE__, __LINE__, "msgDrive", "msg is null");
      ENGINE_LOG(DivarLog::kInfo, kFunction, u"drive = %s", msgError->driveName.c_str());
      notify([&](IEngineEvent& sink) { sink.doev_driveError(msgError->driveName); });
      break;
    }
    case MsgFtpLogin:
    case MsgFtpLogout: {
      auto* msgFtp = dynamic_cast<MsgFtp*>(&message);
      if (!msgFtp) throw EngineException(__FILE__, __LINE__, "msgFtp", "msg is null");
      const std::u16string host = msgFtp->hostName.toStdU16String();
      JOVFilerInformationBroadcaster* broadcaster = JOVFilerInformationBroadcaster::getInstance();
      if (message.kind == MsgFtpLogin) {
        ENGINE_LOG(DivarLog::kInfo, kFunction, u"received a notify of ftp login event. %ls", host.c_str());
        broadcaster->ConnectFTPHost(msgFtp->hostName);
      } else {
        ENGINE_LOG(DivarLog::kInfo, kFunction, u"received a notify of ftp logout event. %ls", host.c_str());
        broadcaster->DisconnectFTPHost(msgFtp->hostName);
      }
      break;
    }
    default:
      break;
  }
}

// On the engine thread, which alone changes the list: its published copy serves, and the drives are
// asked with no list lock held.
void JOVExplorerEngineImpl::idleWork() {
  const std::vector<std::shared_ptr<JOVDriveObject>> drives = getDriveList();
  {
    std::shared_ptr<JOVLockObject> guard = JOVLock::getInstance()->getLockObject(kDriveLockGuard);
    JOVScopedLock held(guard.get(), guard);
    for (const auto& drive : drives) drive->lockCheck();
  }
  for (const auto& drive : drives) {
    if (drive->isLockedByUtility()) continue;
    bool driveError = false;
    if (!drive->checkDrive(driveError) || driveError) continue;
    if (!drive->isStatusChanged()) continue;
    const std::u16string root = drive->getDrivePath();
    notify([&](IEngineEvent& sink) {
      if (drive->isMediaIn()) {
        sink.doev_driveOK(root);
      } else {
        sink.doev_mediaEject(root);
      }
    });
  }
}

// ---- Drive handlers (engine thread, under driveListMutex) ------------------------------------------

void JOVExplorerEngineImpl::makeDriveList() {
  guardedHandler(u"JOVExplorerEngineImpl::makeDriveList", [&] {
    driveList.clear();
    publishDriveList();
    WCHAR roots[104] = {};
    const DWORD length = GetLogicalDriveStringsW(104, roots);
    for (DWORD at = 0; at + 3 <= length && at < 104; at += 4) {
      const std::u16string root(roots + at, 3);
      if (GetDriveTypeW(root.c_str()) == DRIVE_REMOVABLE) driveConnected(root);
    }
    // The windows take these drives as they are now: what the first test finds is no change to tell.
    for (const auto& drive : driveList) {
      if (drive->mediaCheck() && drive->isMediaIn()) drive->update();
      drive->isStatusChanged();
    }
  });
}

std::shared_ptr<JOVDriveObject> JOVExplorerEngineImpl::addDriveObject(const std::u16string& root) {
  auto drive = std::make_shared<JOVDriveObject>(root, shared_from_this());
  if (!drive->isSupportedModel()) {
    notify([&](IEngineEvent& sink) { sink.doev_connect_removable_disk(QString::fromStdU16String(root)); });
    return {};
  }
  drive->clearMountInformationCache();
  driveList.push_back(drive);
  publishDriveList();
  return drive;
}

void JOVExplorerEngineImpl::driveConnected(const std::u16string& drive) {
  guardedHandler(u"JOVExplorerEngineImpl::driveConnected", [&] {
    std::lock_guard lock(driveListMutex);
    const std::u16string root = rootOf(drive);
    if (findDrive(root)) return;
    if (addDriveObject(root)) notify([&](IEngineEvent& sink) { sink.doev_driveConnected(root); });
  });
}

void JOVExplorerEngineImpl::driveDisconnected(const std::u16string& drive) {
  guardedHandler(u"JOVExplorerEngineImpl::driveDisconnected", [&] {
    std::unique_lock lock(driveListMutex);
    const std::u16string root = rootOf(drive);
    std::shared_ptr<JOVDriveObject> removed;
    for (auto it = driveList.begin(); it != driveList.end(); ++it) {
      if ((*it)->getDrivePath() == root) {
        removed = *it;
        driveList.erase(it);
        publishDriveList();
        break;
      }
    }
    if (!removed) return;
    removed->clearMountInformationCache();
    lock.unlock();
    removed.reset();
    notify([&](IEngineEvent& sink) { sink.doev_driveDisconnected(root); });
  });
}

void JOVExplorerEngineImpl::mediaInject(const std::u16string& drive) {
  constexpr const char16_t* kFunction = u"JOVExplorerEngineImpl::mediaInject";
  guardedHandler(kFunction, [&] {
    std::lock_guard lock(driveListMutex);
    const std::u16string root = rootOf(drive);
    if (auto object = findDrive(root)) {
      object->clearMountInformationCache();
      if (object->isLockedByUtility()) {
        ENGINE_LOG(DivarLog::kInfo, kFunction, u"%ls locked by Utility ignore mediaInject", root.c_str());
        return;
      }
      if (object->setMediaIn(true) && !object->isUnavailable() && !object->isLockedByUtility()) {
        notify([&](IEngineEvent& sink) { sink.doev_mediaInject(root); });
      }
      return;
    }
    if (auto made = addDriveObject(root)) {
      ENGINE_LOG(DivarLog::kInfo, kFunction, u"%s is JOV", root.c_str());
      // The windows ask the new drive for its label as soon as they hear of it: its medium is tested
      // first, and its label read begins. A medium not found yet is reported once the idle check finds it.
      if (made->setMediaIn(true)) made->getCachedVolumeLabel();
      notify([&](IEngineEvent& sink) {
        sink.doev_driveConnected(root);
        sink.doev_mediaInject(root);
      });
    }
  });
}

void JOVExplorerEngineImpl::mediaEject(const std::u16string& drive) {
  constexpr const char16_t* kFunction = u"JOVExplorerEngineImpl::mediaEject";
  guardedHandler(kFunction, [&] {
    std::lock_guard lock(driveListMutex);
    const std::u16string root = rootOf(drive);
    auto object = findDrive(root);
    if (!object) {
      notify([&](IEngineEvent& sink) { sink.doev_mediaeject_removable_disk(root); });
      return;
    }
    object->clearMountInformationCache();
    if (object->isLockedByUtility()) {
      ENGINE_LOG(DivarLog::kInfo, kFunction, u"%ls locked by Utility ignore mediaEject", root.c_str());
      return;
    }
    if (object->setMediaIn(false) && !object->isUnavailable() && !object->isLockedByUtility()) {
      notify([&](IEngineEvent& sink) { sink.doev_mediaEject(root); });
    }
  });
}
