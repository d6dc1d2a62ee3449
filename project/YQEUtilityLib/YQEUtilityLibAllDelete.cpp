// The format of the Utility: the driver re-initialises the volume (all-delete) or returns a rewritable
// one to its initial state (back-track) while the library prepares the drive, hands over the mark,
// follows the driver's progress and checks the re-mounted volume.
#include <algorithm>

#include "DriveCtrl.h"
#include "Progress.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"YQEUtilityLibImpl";
constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::doAllDelete";

void check(uint32_t result, const char16_t* text) { checkStep(result, kFunction, text); }

void mark(Progress& progress, uint8_t percent) {
  UTIL_LOG(kLogDebug, kFunction, u"Format progress=%u%%", unsigned{percent});
  progress.setProgress(percent);
}

void startTimer(Progress& progress, uint8_t from, uint8_t to) {
  UTIL_LOG(kLogDebug, kFunction, u"Format progress=%u%%", unsigned{from});
  progress.start(from, to, 1, 10);
}

bool isKnownAfterAllDelete(uint8_t type) {
  return DriveCtrl::isWriteOnceMediumType(type) || DriveCtrl::isRewritableMediumType(type);
}

}  // namespace

uint32_t YQEUtilityImpl::doAllDelete(bool backTrack, uint8_t backTrackOption, YQEUtility::FormatCallback* callback) {
  Progress progress(m_pProcessCallback, 0);
  if (!backTrack) mark(progress, 0);
  DriveCtrl drive(m_drivePath, true);
  openSupportedDrive(drive, kFunction);
  RWKFS_MOUNT_INFORMATION mount{};
  lockAndReadMount(drive, kFunction, &mount);
  if (!DriveCtrl::isAllDeleteAllowed(mount)) {
    logMount(kFunction, u"mount status cannot all delete ", mount);
    UTIL_THROW(UTIL_RESULT_ALL_DELETE_REFUSED, kFunction);
  }
  if (!backTrack) {
    if (DriveCtrl::isRestoreCapacityRequired(mount)) {
      UTIL_LOG(kLogInfo, kFunction, u"WORN_OUT_MEDIA but backtrack is not specified. WriteProtectReasonFlags=0x%08X",
               mount.WriteProtectReasonFlags);
      UTIL_THROW(UTIL_RESULT_ALL_DELETE_REFUSED, kFunction);
    }
    startTimer(progress, 25, 40);
  }
  check(drive.doPrivilegedModeProcess(), u"doPrivilegedModeProcess error");
  check(drive.doEnterPrivilegedMode(), u"doEnterPrivilegedMode error");

  bool checkResult = true;
  if (!backTrack) {
    check(drive.markVolumeDirty(DriveCtrl::INITIALIZE, 0), u"markVolumeDirty(INITIALIZE) error");
    mark(progress, 40);
    check(drive.doExitPrivilegedMode(), u"doExitPrivilegedMode error");
  } else {
    if (callback != nullptr) {
      RWKFS_TRACK_INFORMATION track{};
      check(drive.getVolumeTrackInformation(&track), u"getVolumeTrackInformation error");
      checkResult = callback->notifyDiscNum(track.TrackId + 1);
    }
    if (checkResult) {
      startTimer(progress, 0, 40);
      if (const uint32_t r = drive.markVolumeDirty(DriveCtrl::BACKTRACK_TO_INITIAL, backTrackOption); r != 0) {
        UTIL_LOG(kLogInfo, kFunction, u"markVolumeDirty(BACKTRACK_TO_INITIAL, 0x%02X) error", unsigned{backTrackOption});
        UTIL_THROW(r, kFunction);
      }
      mark(progress, 40);
    }
    check(drive.doExitPrivilegedMode(), u"doExitPrivilegedMode error");
    if (checkResult) {
      waitForBacktrack(drive, kFunction, [&](uint8_t percent) {
        progress.setProgress(static_cast<uint8_t>(40 + std::min<unsigned>(percent, 100) * 40 / 100));
      });
    }
  }

  check(drive.dismountVolume(), u"dismountVolume error");
  check(drive.unlockVolume(), u"unlockVolume error");
  if (drive.lockEject(false) != 0) UTIL_LOG(kLogDebug, kFunction, u"lockEject(false) error");
  check(drive.close(), u"close error");
  startTimer(progress, 80, 98);
  check(drive.open(), u"open 2nd error");
  mark(progress, 98);
  if (checkResult) {
    check(drive.getMountInformation(&mount), u"getMountInformation 2nd error");
    logMount(kFunction, u"getMountInformation ", mount);
    if (!isKnownAfterAllDelete(mount.MediumType)) {
      UTIL_LOG(kLogInfo, kFunction, u"unsupported disc 0x%08X", unsigned{mount.MediumType});
      UTIL_THROW(UTIL_RESULT_ALL_DELETE_BAD_VOLUME, kFunction);
    }
    if ((mount.VolumeStatus & 0x8F) != 0x81 || mount.MountStatus != 0 || mount.AccessMode != 0) {
      logMount(kFunction, u"illegal mount status after all delete ", mount);
      UTIL_THROW(UTIL_RESULT_ALL_DELETE_BAD_VOLUME, kFunction);
    }
    if (!drive.isEmpty()) {
      UTIL_LOG(kLogInfo, kFunction, u"root directory not empty after allDelete");
      UTIL_THROW(UTIL_RESULT_ALL_DELETE_NOT_EMPTY, kFunction);
    }
  }
  mark(progress, 99);
  if (drive.close() != 0) UTIL_LOG(kLogInfo, kFunction, u"close 2nd error");
  mark(progress, 100);
  return 0;
}

}  // namespace YqeUtilityLib
