// JOVDriveObject: exclusive access for a writing job group, the writing aids (new track, flush), the
// eject, and the format and finalize threads with their hand-shakes. A format or finalize holds the
// drive lock for its whole run, so the drive counts as held by the Utility meanwhile.
#include <chrono>

#include "DivarLog.h"
#include "IDriveObjectEvent.h"
#include "JOVDriveObject.h"
#include "JOVUtil.h"
#include "LibDriveGuard.h"
#include "logger/logger.h"
#include "storage/control_codes.h"

namespace {

constexpr const char16_t* kSource = u"JovDriveObject";
constexpr int kExclusiveAttempts = 4;

}  // namespace

#define DRIVE_LOG(function, ...) DIVAR_LOG(DivarLog::kInfo, kSource, function, __VA_ARGS__)

void JOVDriveObject::sendEvent(const std::function<void(IDriveObjectEvent&)>& call) {
  std::shared_ptr<IDriveObjectEvent> receiver;
  {
    std::lock_guard lock(driveMutex);
    receiver = eventHandler.lock();
  }
  if (receiver) call(*receiver);
}

void JOVDriveObject::setSleeper(std::function<void(uint32_t)> pause) {
  std::lock_guard lock(driveMutex);
  sleeper = std::move(pause);
}

// ---- Exclusive access ------------------------------------------------------------------------------

// No drive lock is held across the waits of entering exclusive mode: the watchers' stop and restart
// wait for the user-interface thread, which takes the drive lock to paint the drive's icon, and a media
// browser is given up to 40 s to go. The lock guards each use of the state and the shared handle.
bool JOVDriveObject::enterExclusiveMode() {
  {
    std::lock_guard lock(driveMutex);
    if (exclusiveCount > 0) {
      ++exclusiveCount;
      return true;
    }
  }
  JOVUtil::WatchStop watch;
  if (auto owner = engine.lock()) {
    owner->watchStop(driveRoot, &watch);
    watch.wait();
  }
  std::function<void(uint32_t)> pause;
  {
    std::lock_guard lock(driveMutex);
    pause = sleeper;
  }
  bool entered = false;
  for (int attempt = 1; attempt <= kExclusiveAttempts; ++attempt) {
    {
      std::lock_guard lock(driveMutex);
      entered = libDrive->enterExclusiveMode(&volumeHandle);
    }
    if (entered || attempt == kExclusiveAttempts) break;
    // A media browser the Divar started may hold files of the volume open: closed, it gets time to go.
    if (auto owner = engine.lock(); owner && owner->closePendrix()) pause(attempt < 3 ? 5000 : 30000);
    pause(100);
  }
  if (watch.stopped) {
    sendEvent([&](IDriveObjectEvent& receiver) {
      JOVUtil::Lock restarted;
      receiver.doev_fileWatchRestart(driveRoot, &restarted);
      restarted.wait();
    });
  }
  if (!entered) {
    DRIVE_LOG(u"JOVDriveObject::enterExclusiveMode", u"cannot ENTER_EXCLUSIVE_ACCESS_MODE");
    return false;
  }
  std::lock_guard lock(driveMutex);
  exclusiveCount = 1;
  return true;
}

bool JOVDriveObject::prepareExclusiveAccess(bool& exclusiveFailed) {
  exclusiveFailed = false;
  // The use of the shared handle taken here keeps it open while the drive lock is given up below.
  if (!openVolume()) return false;
  bool locked = false;
  {
    std::lock_guard lock(driveMutex);
    bool present = false;
    locked = libDrive->checkMediaExist(&volumeHandle, present) && present && libDrive->lockEject(&volumeHandle, true);
    if (locked) removalPrevented = true;
  }
  if (locked) {
    if (enterExclusiveMode()) {
      std::lock_guard lock(driveMutex);
      uint64_t capacity = 0, remaining = 0;
      getCapacityBytes(capacity, remaining, true, false);
      exclusive = true;
      return true;
    }
    exclusiveFailed = true;
  }
  closeVolume();
  return false;
}

// A nested holder gives its use back only: the mode and the medium's lock stay for the outer one.
bool JOVDriveObject::releaseExclusiveAccess() {
  std::lock_guard lock(driveMutex);
  if (exclusiveCount > 1) {
    --exclusiveCount;
    closeVolume();
    return true;
  }
  bool result = true;
  bool handleGone = false;
  if (exclusive) {
    exclusiveCount = 0;
    LibDriveIf::AlarmCode alarm;
    if (libDrive->exitExclusiveMode(&volumeHandle)) {
      exclusive = false;
      uint64_t capacity = 0, remaining = 0;
      getCapacityBytes(capacity, remaining, true, false);
    } else if (!libDrive->getAlarmCode(&volumeHandle, alarm)) {
      // The handle no longer reaches the drive (the host that held the mode went): the mode and the
      // medium's lock went with it, and what was cached about the medium is read again.
      DRIVE_LOG(u"JOVDriveObject::releaseExclusiveAccess", u"%s exclusive mode gone with its handle", driveRoot.c_str());
      exclusive = false;
      handleGone = true;
      clearMountInformationCache();
    } else {
      result = false;
    }
  }
  if (removalPrevented) {
    if (handleGone || libDrive->lockEject(&volumeHandle, false)) {
      removalPrevented = false;
    } else {
      result = false;
    }
  }
  closeVolume();
  return result;
}

int32_t JOVDriveObject::getExclusiveCount() {
  std::lock_guard lock(driveMutex);
  return exclusiveCount;
}

void JOVDriveObject::createScopedLock(std::unique_ptr<ScopedLock>& holder) {
  holder = std::make_unique<ScopedLock>(jobMutex, std::defer_lock);
}

// ---- Writing aids and eject ------------------------------------------------------------------------

bool JOVDriveObject::isCommitNewTrackRequired(HANDLE* handle, uint64_t writeSize, bool checkWriteSize) {
  LibDriveIf::RWKFS_DISC_USAGE_INFORMATION usage{};
  if (!libDrive->getDiscUsageInformation(handle, usage)) return false;
  if (usage.LastWrittenDiscIndex + 1 >= usage.TotalNumberOfDiscs) return false;
  if (usage.RemainingSize >= usage.TotalSize / 10) return false;
  if (checkWriteSize && writeSize < usage.RemainingSize) return false;
  DIVAR_LOG(DivarLog::kInfo, kSource, u"JOVDriveObject::isCommitNewTrackRequired",
            u"[####] CommitNewTrack Required:Disc=%d, writeSize=%llu, RemainingSize=%llu",
            static_cast<int>(usage.LastWrittenDiscIndex), static_cast<unsigned long long>(writeSize),
            static_cast<unsigned long long>(usage.RemainingSize));
  return true;
}

bool JOVDriveObject::commitNewTrackIfRequired(uint64_t writeSize) {
  constexpr const char16_t* kFunction = u"JOVDriveObject::commitNewTrackIfRequired";
  HANDLE handle = INVALID_HANDLE_VALUE;
  const bool done = LibDriveGuard::guardedIn(kSource, kFunction, false, [&] {
    if (!libDrive->openVolume(driveRoot, true, &handle, false)) return false;
    if (isCommitNewTrackRequired(&handle, writeSize, true)) {
      DRIVE_LOG(kFunction, u"[####] RWKFSCTL_FLUSH_VOLUME_BUFFERS");
      if (libDrive->flushVolumeBuffers(&handle)) {
        if (isCommitNewTrackRequired(&handle, writeSize, false)) {
          DRIVE_LOG(kFunction, u"[####] RWKFSCTL_COMMIT_NEW_TRACK");
          libDrive->commitNewTrack(&handle);
        } else {
          // The flush closed the track and opened the next disc itself.
          DRIVE_LOG(kFunction, u"[####] Already CREATE_NEW_TRACK-ed, NOP on here.");
        }
      }
    }
    return true;
  });
  if (handle != INVALID_HANDLE_VALUE) libDrive->closeVolume(&handle);
  return done;
}

void JOVDriveObject::flushVolumeBuffers() {
  std::lock_guard lock(driveMutex);
  if (!openVolume()) return;
  libDrive->flushVolumeBuffers(&volumeHandle);
  closeVolume();
}

bool JOVDriveObject::eject() {
  return LibDriveGuard::guardedIn(kSource, u"JOVDriveObject::eject", false, [&] {
    DIVAR_OPERATION(DivarLog::kOperation, u"The eject button was pressed.");
    clearMountInformationCache();
    std::lock_guard lock(driveMutex);
    if (!openVolume()) return false;
    DWORD returned = 0;
    const bool ejected =
        DeviceIoControl(volumeHandle, IOCTL_STORAGE_EJECT_MEDIA, nullptr, 0, nullptr, 0, &returned, nullptr);
    const DWORD error = GetLastError();
    closeVolume();
    if (!ejected) {
      DRIVE_LOG(u"JOVDriveObject::eject", u"DeviceIoControl(IOCTL_STORAGE_EJECT_MEDIA) error GetLastError=%u", error);
    }
    return ejected;
  });
}

// ---- Format and finalize ---------------------------------------------------------------------------

void JOVDriveObject::joinThread(std::unique_ptr<std::thread>& thread) {
  if (!thread) return;
  if (thread->get_id() == std::this_thread::get_id()) {
    thread->detach();  // the thread holds the last reference and ends the object itself
  } else if (thread->joinable()) {
    thread->join();
  }
  thread.reset();
}

bool JOVDriveObject::startFormat(bool restoreCapacity, uint8_t volumeType) {
  if (!claimMaintenance(u"JOVDriveObject::startFormat")) return false;
  std::lock_guard lock(driveMutex);
  joinThread(formatThread);
  auto self = weak_from_this().lock();
  try {
    formatThread = std::make_unique<std::thread>([this, self, restoreCapacity, volumeType] {
      formatRun(restoreCapacity, volumeType);
    });
  } catch (...) {
    finishMaintenance();
    throw;
  }
  return true;
}

bool JOVDriveObject::startFinalize() {
  if (!claimMaintenance(u"JOVDriveObject::startFinalize")) return false;
  std::lock_guard lock(driveMutex);
  joinThread(finalizeThread);
  auto self = weak_from_this().lock();
  try {
    finalizeThread = std::make_unique<std::thread>([this, self] { finalizeRun(); });
  } catch (...) {
    finishMaintenance();
    throw;
  }
  return true;
}

namespace {
// Set on a format or finalize thread while it sends its last event.
thread_local bool sendingLastEvent = false;
}  // namespace

// A run that has sent its last event only releases the drive: a run started from that event waits for
// the release rather than being refused (unless asked on the ending run's own thread).
bool JOVDriveObject::claimMaintenance(const char16_t* function) {
  int state = maintenanceState.load();
  for (;;) {
    if (state == kMaintenanceEnding && !sendingLastEvent) {
      maintenanceState.wait(kMaintenanceEnding);
      state = maintenanceState.load();
      continue;
    }
    if (state != kMaintenanceIdle) {
      DRIVE_LOG(function, u"%s a format or finalize runs already", driveRoot.c_str());
      return false;
    }
    if (maintenanceState.compare_exchange_weak(state, kMaintenanceRunning)) return true;
  }
}

void JOVDriveObject::sendLastEvent(const std::function<void(IDriveObjectEvent&)>& event) {
  maintenanceState = kMaintenanceEnding;
  sendingLastEvent = true;
  sendEvent(event);
  sendingLastEvent = false;
}

void JOVDriveObject::finishMaintenance() {
  maintenanceState = kMaintenanceIdle;
  maintenanceState.notify_all();
}

bool JOVDriveObject::beginMaintenance(bool& engineAlive) {
  if (!lockDrive()) return false;
  // Every other operation of the drive object treats the drive as held from here on.
  lockedByUtility = true;
  if (auto owner = engine.lock()) owner->postDriveError(driveRoot);
  {
    std::lock_guard lock(reconfirmMutex);
    reconfirmDeclined = false;
    reconfirmAnswer = false;
  }
  engineAlive = false;
  if (auto owner = engine.lock()) {
    engineAlive = true;
    JOVUtil::WatchStop watch;
    owner->watchStop(driveRoot, &watch);
    watch.wait();
  }
  return true;
}

void JOVDriveObject::endMaintenance(bool engineAlive) {
  {
    std::lock_guard lock(driveMutex);
    formatting = false;
    finalizing = false;
    lockedByUtility = false;
    unlockDrive();
  }
  clearMountInformationCache();
  if (engineAlive) {
    if (auto owner = engine.lock()) owner->driveOK(driveRoot);
  }
  finishMaintenance();
}

void JOVDriveObject::formatRun(bool restoreCapacity, uint8_t volumeType) {
  bool engineAlive = false;
  if (!beginMaintenance(engineAlive)) {
    sendLastEvent([](IDriveObjectEvent& receiver) { receiver.doev_formatEnd(kDriveLockedResult); });
    finishMaintenance();
    return;
  }
  if (!restoreCapacity) {
    formatting = true;
    sendEvent([](IDriveObjectEvent& receiver) { receiver.doev_formatStart(false, 0); });
  }
  uint32_t result = 0;
  {
    YqeUtilityLib::YQEUtility utility(driveRoot, this);
    result = utility.doAllDelete(restoreCapacity, volumeType, this);
  }
  bool confirmed = false, declined = false;
  {
    std::lock_guard lock(reconfirmMutex);
    confirmed = reconfirmAnswer;
    declined = reconfirmDeclined;
  }
  if (confirmed) stopTicker();
  if (declined) {
    sendLastEvent([](IDriveObjectEvent& receiver) { receiver.doev_reconfirmFormat(); });
  } else {
    sendLastEvent([result](IDriveObjectEvent& receiver) { receiver.doev_formatEnd(result); });
  }
  endMaintenance(engineAlive);
}

uint8_t JOVDriveObject::formatMinutes(uint32_t discs) {
  return static_cast<uint8_t>(static_cast<double>(discs) * 10 / 12 + 0.5);
}

bool JOVDriveObject::notifyDiscNum(uint32_t discs) {
  const uint8_t minutes = formatMinutes(discs);
  JOVUtil::Lock* answered = nullptr;
  {
    std::lock_guard lock(reconfirmMutex);
    reconfirmLock = std::make_unique<JOVUtil::Lock>();
    answered = reconfirmLock.get();
    reconfirmAnswer = false;
  }
  bool asked = false;
  sendEvent([&](IDriveObjectEvent& receiver) {
    receiver.doev_formatNotify(minutes);
    asked = true;
  });
  // Nobody to answer: the format is declined at once rather than waiting for ever.
  if (asked) answered->wait();
  std::unique_lock lock(reconfirmMutex);
  if (!reconfirmAnswer) {
    reconfirmDeclined = true;
    return false;
  }
  lock.unlock();
  formatting = true;
  sendEvent([minutes](IDriveObjectEvent& receiver) { receiver.doev_formatStart(true, minutes); });
  tickerStop.lock();
  joinThread(tickerThread);
  tickerThread = std::make_unique<std::thread>([this] {
    std::shared_ptr<IDriveObjectEvent> receiver;
    {
      std::lock_guard guard(driveMutex);
      receiver = eventHandler.lock();
    }
    const auto start = std::chrono::system_clock::now();
    for (uint32_t count = 0;; ++count) {
      if (receiver) receiver->doev_formatElapsedTime(count);
      if (tickerStop.try_lock_until(start + std::chrono::seconds(count + 1))) {
        tickerStop.unlock();
        return;
      }
    }
  });
  return true;
}

void JOVDriveObject::stopTicker() {
  if (!tickerThread) return;
  tickerStop.unlock();
  joinThread(tickerThread);
}

void JOVDriveObject::answerReconfirmFormat(bool answer) {
  std::lock_guard lock(reconfirmMutex);
  if (!reconfirmLock) return;
  reconfirmAnswer = answer;
  reconfirmLock->unlock();
}

void JOVDriveObject::progress(uint8_t percentage, uint32_t kind) {
  if (kind == 0) sendEvent([percentage](IDriveObjectEvent& receiver) { receiver.doev_formatProgress(percentage); });
  if (kind == 2) sendEvent([percentage](IDriveObjectEvent& receiver) { receiver.doev_finalizeProgress(percentage); });
}

void JOVDriveObject::finalizeRun() {
  bool engineAlive = false;
  if (!beginMaintenance(engineAlive)) {
    sendLastEvent([](IDriveObjectEvent& receiver) { receiver.doev_finalizeEnd(kDriveLockedResult); });
    finishMaintenance();
    return;
  }
  finalizing = true;
  sendEvent([](IDriveObjectEvent& receiver) {
    JOVUtil::Lock started;
    receiver.doev_finalizeStart(&started);
    started.wait();
  });
  uint32_t result = 0;
  {
    YqeUtilityLib::YQEUtility utility(driveRoot, this);
    result = utility.doFinalize();
  }
  sendLastEvent([result](IDriveObjectEvent& receiver) { receiver.doev_finalizeEnd(result); });
  endMaintenance(engineAlive);
}
