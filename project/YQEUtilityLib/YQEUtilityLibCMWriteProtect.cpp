// The write protection a cartridge keeps in its cartridge memory: switched through the driver, read
// back from the drive, and made effective at the next load by an optional eject.
#include "DriveCtrl.h"
#include "DriveModels.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"YQEUtilityLibImpl";

// Throws `result` after logging `text` when it is not 0.
void check(uint32_t result, const char16_t* function, const char16_t* text) {
  if (result == 0) return;
  UTIL_LOG(kLogInfo, function, text);
  UTIL_THROW(result, function);
}

}  // namespace

void YQEUtilityImpl::openSupportedDrive(DriveCtrl& drive, const char16_t* function) {
  check(drive.open(), function, u"open error");
  std::string product;
  check(drive.getProductID(&product), function, u"getProductID error");
  if (!isSupportedDriveModel(product)) {
    UTIL_LOG(kLogInfo, function, u"invalid ProductID=%hs", product);
    UTIL_THROW(UTIL_RESULT_UNSUPPORTED_DRIVE, function);
  }
  bool present = false;
  check(drive.checkMediaExist(&present), function, u"checkMediaExist error");
  if (!present) {
    UTIL_LOG(kLogInfo, function, u"media is not exist");
    UTIL_THROW(UTIL_RESULT_NO_MEDIA, function);
  }
}

uint32_t YQEUtilityImpl::doCMWriteProtect(bool protect, bool keepLoaded) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::doCMWriteProtect";
  DriveCtrl drive(m_drivePath, false);
  openSupportedDrive(drive, kFunction);
  check(drive.lockEject(true), kFunction, u"lockEject(true) error");
  check(drive.lockVolume(), kFunction, u"lockVolume error");
  RWKFS_MOUNT_INFORMATION mount{};
  check(drive.getMountInformation(&mount), kFunction, u"getMountInformation error");
  UTIL_LOG(kLogDebug, kFunction,
           u"getMountInformation MountStatus=0x%08X,WriteProtectReasonFlags=0x%08X,AccessMode=0x%08X,MediumType=0x%02X,"
           u"VolumeStatus=0x%02X",
           mount.MountStatus, mount.WriteProtectReasonFlags, mount.AccessMode, mount.MediumType, mount.VolumeStatus);
  uint8_t setting = 0;
  if (drive.getWriteProtect(&setting) != 0) return UTIL_RESULT_CM_PROTECT_REFUSED;
  UTIL_LOG(kLogDebug, kFunction, u"getWriteProtect before %u", unsigned{setting});
  const auto [valid, state] = DriveCtrl::getCMWriteProtectState(mount, setting, 1);
  if (!valid || state != (protect ? 1 : 0)) return UTIL_RESULT_CM_PROTECT_REFUSED;
  if (protect) {
    check(drive.disableMediaWrite(), kFunction, u"disableMediaWrite error");
  } else {
    check(drive.enableMediaWrite(), kFunction, u"enableMediaWrite error");
  }
  check(drive.getWriteProtect(&setting), kFunction, u"getWriteProtect error");
  UTIL_LOG(kLogDebug, kFunction, u"getWriteProtect after %u", unsigned{setting});
  if (protect == (setting == 0)) return UTIL_RESULT_CM_PROTECT_UNCHANGED;
  check(drive.lockEject(false), kFunction, u"lockEject(false) error");
  if (!keepLoaded) check(drive.eject(), kFunction, u"eject error");
  if (drive.close() != 0) UTIL_LOG(kLogInfo, kFunction, u"close error");
  return 0;
}

}  // namespace YqeUtilityLib
