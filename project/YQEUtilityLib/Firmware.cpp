// The drive unit's firmware update: the image downloaded in WRITE BUFFER chunks, the drive polled once
// a second until it has written it (its progress reported), and, where the model and the firmware it
// ran before allow it, the drive restarted with drive control kind 0.
#include "Firmware.h"

#include <string>

#include "DriveCtrl.h"
#include "DriveLog.h"
#include "DriveModels.h"
#include "Progress.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"
#include "win32/synch.h"

namespace YqeUtilityLib {
namespace {
constexpr char16_t kLogSource[] = u"Firmware";
constexpr uint32_t kFirmwareContext = 3;
}  // namespace

FirmwarePolling& firmwarePolling() {
  static FirmwarePolling polling;
  return polling;
}

uint32_t YQEUtilityImpl::doUpdateFirmware(const uint8_t* image, uint32_t size, bool* restarted) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::doUpdateFirmware";
  if (restarted) *restarted = false;
  Progress progress(m_pProcessCallback, kFirmwareContext);
  progress.setProgress(0);

  DriveCtrl drive(m_drivePath, false);
  checkStep(drive.open(), kFunction, u"open error");
  std::string product, serial, revision;
  checkStep(drive.getProperty(&product, &serial, &revision), kFunction, u"getProperty error");
  if (!isSupportedDriveModel(product)) {
    UTIL_LOG(kLogInfo, kFunction, u"invalid ProductID=%hs", product);
    UTIL_THROW(UTIL_RESULT_UNSUPPORTED_DRIVE, kFunction);
  }
  bool present = false;
  checkStep(drive.checkMediaExist(&present), kFunction, u"checkMediaExist error");
  if (present) {
    UTIL_LOG(kLogInfo, kFunction, u"media is exist");
    UTIL_THROW(UTIL_RESULT_MEDIA_LOADED, kFunction);
  }

  checkStep(drive.writeBufferSetPolling(), kFunction, u"set polling error");
  checkStep(drive.writeBufferWriteData(image, size), kFunction, u"write data error");
  checkStep(drive.writeBufferStartPolling(), kFunction, u"start polling error");

  const FirmwarePolling timing = firmwarePolling();
  bool finished = false;
  uint8_t phase = 0, finishNo = 0, currentNo = 0;
  uint8_t lastPhase = 0, lastFinishNo = 0, lastCurrentNo = 0;
  uint32_t unchanged = 0;
  while (!finished) {
    checkStep(drive.writeBufferDoPolling(&finished, &phase, &finishNo, &currentNo), kFunction, u"do polling error");
    UTIL_LOG(kLogDebug, kFunction, u"writeBufferDoPolling bFinish=%u,ucPhase=%u,ucFinishNo=%u,ucCurrentNo=%u",
             unsigned{finished}, unsigned{phase}, unsigned{finishNo}, unsigned{currentNo});
    if (!finished) {
      if (phase == 1) {
        if (finishNo != 0) progress.setProgress(static_cast<uint8_t>(currentNo * 100u / finishNo));
      } else if (phase != 0) {
        UTIL_LOG(kLogInfo, kFunction, u"do polling error:WriteBuffer(Mode=0x01) bad Sense Data[3]=%u", unsigned{phase});
        UTIL_THROW(UTIL_RESULT_FIRMWARE_PHASE, kFunction);
      }
      // A drive that stays in the same state gets a generous time, not for ever.
      if (phase == lastPhase && finishNo == lastFinishNo && currentNo == lastCurrentNo) {
        if (++unchanged >= timing.unchangedPollLimit) {
          UTIL_LOG(kLogInfo, kFunction, u"do polling error:no change in %u polls", unchanged);
          UTIL_THROW(UTIL_RESULT_FIRMWARE_STALLED, kFunction);
        }
      } else {
        unchanged = 0;
        lastPhase = phase, lastFinishNo = finishNo, lastCurrentNo = currentNo;
      }
    }
    Sleep(timing.pauseMs);
  }

  // The firmware the drive ran before the update decides whether it may be restarted.
  bool ok = false;
  if (isOKVersion(product, revision, ok, false) == 0 && ok) {
    if (const uint32_t r = drive.driveControl(serial, 0, 0); r != 0) {
      UTIL_LOG(kLogInfo, kFunction, u"driveControl error result=0x%08X", r);
    } else {
      UTIL_LOG(kLogInfo, kFunction, u"driveControl success");
      if (restarted) *restarted = true;
    }
  }
  if (drive.close() != 0) UTIL_LOG(kLogInfo, kFunction, u"close error");
  progress.setProgress(100);
  return 0;
}

}  // namespace YqeUtilityLib
