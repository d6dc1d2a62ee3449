// JOVDriveObject: construction and the stop sequence, the shared volume handle, the engine's checks,
// the drive lock shared with the Utility, the cartridge's identity, the registered job groups and the
// listing threads. The medium information is in JOVDriveObjectMedium.cpp, the listings in
// JOVDriveObjectListing.cpp.
#include "JOVDriveObject.h"
#include "IDriveObjectEvent.h"

#include <algorithm>

#include "DivarLog.h"
#include "JOVLock.h"
#include "JOVUtil.h"
#include "LibDrive.h"
#include "LibDriveGuard.h"
#include "win32/sessions.h"

namespace {

constexpr const char16_t* kSource = u"JovDriveObject";

}  // namespace

#define DRIVE_LOG(function, ...) DIVAR_LOG(DivarLog::kInfo, kSource, function, __VA_ARGS__)

JOVDriveObject::JOVDriveObject(const std::u16string& root, std::shared_ptr<JOVDriveEngineIf> engineImpl,
                               std::unique_ptr<LibDriveIf> drive)
    : engine(engineImpl),
      driveRoot(root),
      libDrive(drive ? std::move(drive) : std::make_unique<LibDrive>()),
      sleeper([](uint32_t milliseconds) { JOVUtil::sleep(milliseconds); }) {
  std::string name;
  if (getModelName(name)) modelName_ = name;
  lockCheck();
}

JOVDriveObject::~JOVDriveObject() {
  joinThread(formatThread);
  joinThread(finalizeThread);
  mountInfoThread.wait();
  labelThread.wait();
  if (tickerThread) stopTicker();
  waitThreads();
  std::lock_guard lock(driveMutex);
  if (exclusive) {
    exclusiveCount = 0;
    if (libDrive->exitExclusiveMode(&volumeHandle)) exclusive = false;
  }
  if (removalPrevented && libDrive->lockEject(&volumeHandle, false)) removalPrevented = false;
  closeVolume();
  unlockDrive();
  if (volumeHandle != INVALID_HANDLE_VALUE) libDrive->closeVolume(&volumeHandle);
}

void JOVDriveObject::setEventHandler(const std::shared_ptr<IDriveObjectEvent>& handler) {
  std::lock_guard lock(driveMutex);
  eventHandler = handler;
}

// ---- Shared volume handle --------------------------------------------------------------------------

int32_t JOVDriveObject::unreachableReason() const { return jov::win32::IsRemoteSession() ? ReasonRemote : ReasonNone; }

bool JOVDriveObject::openVolume() {
  std::lock_guard lock(driveMutex);
  if (lockedByUtility) {
    DRIVE_LOG(u"JOVDriveObject::openVolume", u"%s locked by Utility openVolume failed", driveRoot.c_str());
    return false;
  }
  if (openCount > 0) {
    ++openCount;
    return true;
  }
  if (libDrive->openVolume(driveRoot, false, &volumeHandle, false)) {
    openCount = 1;
    return true;
  }
  setUnavailable(unreachableReason());
  return false;
}

bool JOVDriveObject::closeVolume() {
  std::lock_guard lock(driveMutex);
  if (openCount < 2) {
    if (volumeHandle != INVALID_HANDLE_VALUE) libDrive->closeVolume(&volumeHandle);
    openCount = 0;
  } else {
    --openCount;
  }
  return true;
}

// ---- Unusable drive --------------------------------------------------------------------------------

// The engine hears of a drive once, when it first becomes unusable.
void JOVDriveObject::reportDriveError() {
  std::lock_guard lock(driveMutex);
  if (unavailable || lockedByUtility) return;
  update();
  if (auto owner = engine.lock()) owner->postDriveError(driveRoot);
}

void JOVDriveObject::setUnavailable(int32_t reason) {
  std::lock_guard lock(driveMutex);
  unavailableReason = reason;
  if (!unavailable) {
    reportDriveError();
    unavailable = true;
  }
}

void JOVDriveObject::setLockedByUtility() {
  std::lock_guard lock(driveMutex);
  if (!lockedByUtility) {
    reportDriveError();
    lockedByUtility = true;
  }
}

// ---- Checks ----------------------------------------------------------------------------------------

bool JOVDriveObject::checkDrive(bool& driveError) {
  constexpr const char16_t* kFunction = u"JOVDriveObject::checkDrive";
  std::lock_guard lock(driveMutex);
  driveError = false;
  if (exclusive) return true;
  if (!mediaCheck()) {
    setUnavailable(unreachableReason());
    return false;
  }
  bool alarmCandidate = false;
  if (mediaIn) {
    const MountInformation record = refreshMountInformation();
    if (!record.mounted && !record.fileSystemAccess) {
      driveError = true;
      setUnavailable(ReasonMount);
      return true;
    }
    if (!record.mounted) alarmCandidate = true;
  }
  LibDriveIf::AlarmCode alarm;
  bool read = false;
  if (openVolume()) {
    read = libDrive->getAlarmCode(&volumeHandle, alarm);
    closeVolume();
  }
  if (!read) {
    DRIVE_LOG(kFunction, u"getAlarmCode error");
    driveError = true;
    setUnavailable(ReasonNone);
    return true;
  }
  int32_t reason = ReasonNone;
  if (alarm.alarmClass != 0 || alarm.code != 0) {
    reason = ReasonAlarm;
    alarmCandidate = true;
    DRIVE_LOG(kFunction, u"AlarmCode = %02X-%03X", static_cast<unsigned>(alarm.alarmClass),
              static_cast<unsigned>(alarm.code));
  }
  const bool cameBack = unavailable;
  if (unavailable) statusChanged = true;
  unavailableReason = reason;
  unavailable = false;
  rereadLabelAfterLoss(cameBack);
  if (alarmCandidate != alarmShown) {
    if (!statusChanged) {
      if (auto owner = engine.lock()) owner->driveIconStatusChange(driveRoot);
    }
    alarmShown = alarmCandidate;
  }
  return true;
}

// A label read while the drive could not be reached (the host away) is read again as soon as the drive
// answers, and the windows hear of it: they need not wait for the next change of the medium.
void JOVDriveObject::rereadLabelAfterLoss(bool cameBack) {
  {
    std::lock_guard lock(mountMutex);
    if (!mediaIn || exclusive || lockedByUtility || (!cameBack && !labelUnread)) return;
  }
  clearLabelCache();
  getVolumeLabel();
  bool read = false;
  {
    std::lock_guard lock(mountMutex);
    read = labelCached && !labelUnread;
  }
  if (!read) return;
  if (auto owner = engine.lock()) owner->volumeLabelRead(driveRoot);
}

bool JOVDriveObject::mediaCheck() {
  std::lock_guard lock(driveMutex);
  HANDLE handle = INVALID_HANDLE_VALUE;
  const bool opened = libDrive->openVolume(driveRoot, false, &handle, false);
  bool present = false;
  bool changed = false;
  if (opened && libDrive->checkMediaExist(&handle, present)) {
    changed = present != mediaIn;
    if (!mediaIn && present) clearMountInformationCache();
    if (changed) DRIVE_LOG(u"JOVDriveObject::mediaCheck", u"bMediaIn_ = %d", present ? 1 : 0);
    mediaIn = present;
  }
  if (handle != INVALID_HANDLE_VALUE) libDrive->closeVolume(&handle);
  if (changed) statusChanged = true;
  return opened;
}

bool JOVDriveObject::setMediaIn(bool insertion) {
  return LibDriveGuard::guardedIn(kSource, u"JOVDriveObject::setMediaIn", false, [&] {
    std::lock_guard lock(driveMutex);
    bool present = insertion;
    HANDLE handle = INVALID_HANDLE_VALUE;
    if (libDrive->openVolume(driveRoot, false, &handle, false)) {
      bool answer = false;
      if (libDrive->checkMediaExist(&handle, answer)) present = answer;
      libDrive->closeVolume(&handle);
    }
    if (insertion && present) {
      mediaIn = true;
      refreshMountInformation();
      return true;
    }
    if (!insertion && !present) {
      mediaIn = false;
      {
        std::lock_guard cache(mediaCacheMutex);
        mediaCache.reset();
      }
      capacityCached = false;
      std::lock_guard mount(mountMutex);
      mediaTypeCached = false;
      return true;
    }
    return false;
  });
}

bool JOVDriveObject::update() {
  return LibDriveGuard::guardedIn(kSource, u"JOVDriveObject::update", false, [&] {
    std::lock_guard lock(driveMutex);
    getVolumeLabel();
    return true;
  });
}

bool JOVDriveObject::isStatusChanged() {
  std::lock_guard lock(driveMutex);
  return std::exchange(statusChanged, false);
}

bool JOVDriveObject::isLockedByUtility() { return lockedByUtility; }

int32_t JOVDriveObject::getUnavailableReason() const {
  return lockedByUtility ? static_cast<int32_t>(ReasonUtility) : unavailableReason.load();
}

// ---- Drive lock ------------------------------------------------------------------------------------

bool JOVDriveObject::lockCheck() {
  std::lock_guard lock(driveMutex);
  if (driveLockHeld || driveRoot.empty()) return false;
  bool ownedHere = false;
  const bool held = JOVLock::getInstance()->isLocked(driveRoot[0], ownedHere);
  if (held && !ownedHere && !lockedByUtility) {
    DRIVE_LOG(u"JOVDriveObject::lockCheck", u"locked drive %s", driveRoot.c_str());
    setLockedByUtility();
    return false;
  }
  if (held) return false;
  if (lockedByUtility) {
    lockedByUtility = false;
    statusChanged = true;
    DRIVE_LOG(u"JOVDriveObject::lockCheck", u"unlocked drive %s", driveRoot.c_str());
    return true;
  }
  return false;
}

bool JOVDriveObject::lockDrive() {
  std::lock_guard lock(driveMutex);
  if (driveRoot.empty()) return false;
  if (JOVLock::getInstance()->getLockObject(driveRoot[0])->lock()) {
    driveLockHeld = true;
    return true;
  }
  DRIVE_LOG(u"JOVDriveObject::lockDrive", u"cannot lock drive %s", driveRoot.c_str());
  setLockedByUtility();
  return false;
}

bool JOVDriveObject::unlockDrive() {
  std::lock_guard lock(driveMutex);
  if (!driveLockHeld) return true;
  auto object = JOVLock::getInstance()->findLockObject(driveRoot[0]);
  if (!object || object->unlock()) {
    driveLockHeld = false;
    return true;
  }
  DRIVE_LOG(u"JOVDriveObject::unlockDrive", u"cannot unlock drive %s", driveRoot.c_str());
  return false;
}

// ---- Job groups and the cartridge ------------------------------------------------------------------

void JOVDriveObject::logJobGroupNotFound(uint32_t id) {
  DRIVE_LOG(u"JOVDriveObject::delJG", u"not found JG ID=%u", id);
}

bool JOVDriveObject::checkCartridge(const QString& expected, bool& same) {
  constexpr const char16_t* kFunction = u"JOVDriveObject::checkCartridge";
  std::lock_guard lock(driveMutex);
  same = false;
  if (!openVolume()) return false;
  bool present = false;
  libDrive->checkMediaExist(&volumeHandle, present);
  if (!present) {
    DRIVE_LOG(kFunction, u"%s media not inject", driveRoot.c_str());
    closeVolume();
    return true;
  }
  std::string serial;
  const bool read = getMediaSerialNumber(serial);
  closeVolume();
  if (!read) {
    DRIVE_LOG(kFunction, u"%s getMediaSerialNumber error", driveRoot.c_str());
    return false;
  }
  if (expected == QString::fromStdString(serial)) {
    same = true;
  } else {
    DRIVE_LOG(kFunction, u"%s media changed (%s) to (%hs)", driveRoot.c_str(), expected.toStdU16String().c_str(),
              serial.c_str());
  }
  return true;
}

// ---- Threads ---------------------------------------------------------------------------------------

namespace {

// A thread object may lose its last owner on its own thread (a directory-update thread removing its
// entry): it is then deleted once it has ended, by a helper.
void deleteThread(QThread* thread) {
  if (QThread::currentThread() == thread) {
    std::thread([thread] {
      thread->wait();
      delete thread;
    }).detach();
  } else {
    thread->wait();
    delete thread;
  }
}

}  // namespace

void JOVDriveObject::emitDirectoryUpdate(const std::u16string& folder,
                                         const std::vector<const JOVFilerFileListModel*>& lists,
                                         const std::vector<const JOVTreeView*>& trees) {
  constexpr const char16_t* kFunction = u"JOVDriveObject::emitDirectoryUpdate";
  std::lock_guard lock(threadMapMutex);
  if (stopping) {
    DRIVE_LOG(kFunction, u"already thread wait started");
    return;
  }
  if (listingThreads.count(folder)) {
    DRIVE_LOG(kFunction, u"%s already thread started", folder.c_str());
    return;
  }
  // The entry is in the map before the thread runs: the thread's last act, endThread, waits for this
  // mutex, so it always finds its entry.
  auto token = std::make_shared<const QThread*>(nullptr);
  std::shared_ptr<QThread> thread(QThread::create([this, folder, lists, trees, token] {
    std::shared_ptr<IDriveObjectEvent> receiver = eventHandler.lock();
    if (receiver) {
      auto listing = std::make_shared<DirectoryInformation>();
      listing->path = folder;
      bool listed = false;
      std::u16string native = folder;
      std::replace(native.begin(), native.end(), u'/', u'\\');
      if (native.size() == 2 && native[1] == u':') native += u'\\';  // the tree names a drive's root "E:"
      if (const std::shared_ptr<FindHandle> handle = findFirst(native)) {
        listed = true;
        std::optional<JOVFileAttribute> attribute;
        while (std::optional<JOVPath> entry = findNext(handle, attribute)) listing->entries.emplace_back(*entry, attribute);
      }
      // A folder that could not be read (the drive held by the Utility, the volume not opened) is not
      // emptied in the views; only a folder that is gone is.
      // The test takes the path within the volume.
      std::u16string inVolume = native.compare(0, driveRoot.size(), driveRoot) == 0 ? native.substr(driveRoot.size()) : native;
      if (inVolume.empty()) inVolume = u"\\";
      if (listed || !getChildListNodeTest(inVolume)) {
        for (const JOVFilerFileListModel* list : lists) receiver->doev_directoryUpdatedList(listing, list);
        for (const JOVTreeView* tree : trees) receiver->doev_directoryUpdatedTree(listing, tree);
      } else {
        DRIVE_LOG(u"JOVDriveObject::directoryUpdateThread", u"%s not listed", folder.c_str());
      }
    }
    receiver.reset();
    endThread(*token);
  }), deleteThread);
  *token = thread.get();
  thread->start();
  listingThreads.emplace(folder, std::move(thread));
}

bool JOVDriveObject::addListingThread(const std::u16string& folder, const std::shared_ptr<QThread>& thread) {
  std::lock_guard lock(threadMapMutex);
  if (stopping) return false;
  return listingThreads.emplace(folder, thread).second;
}

size_t JOVDriveObject::listingThreadCount() {
  std::lock_guard lock(threadMapMutex);
  return listingThreads.size();
}

void JOVDriveObject::waitThreads() {
  constexpr const char16_t* kFunction = u"JOVDriveObject::waitThreads";
  std::vector<std::shared_ptr<QThread>> threads;
  {
    std::lock_guard lock(threadMapMutex);
    DRIVE_LOG(kFunction, u"threads=%u", static_cast<unsigned>(listingThreads.size()));
    stopping = true;
    for (const auto& entry : listingThreads) threads.push_back(entry.second);
  }
  for (const auto& thread : threads) {
    // A thread that holds the last reference ends the object itself; it is not joined.
    if (thread && thread.get() != QThread::currentThread()) thread->wait();
  }
  DRIVE_LOG(kFunction, u"threads wait end");
}

void JOVDriveObject::endThread(const QThread* thread) {
  std::lock_guard lock(threadMapMutex);
  if (stopping) {
    DRIVE_LOG(u"JOVDriveObject::endThread", u"already thread wait started");
    return;
  }
  for (auto it = listingThreads.begin(); it != listingThreads.end(); ++it) {
    if (it->second.get() == thread) {
      listingThreads.erase(it);
      return;
    }
  }
}
