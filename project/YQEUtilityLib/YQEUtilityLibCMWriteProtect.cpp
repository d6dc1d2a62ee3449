// The write protection a cartridge keeps in its cartridge memory: switched through the driver, read
// back from the drive, and made effective at the next load by an optional eject.
#include "DriveCtrl.h"
#include "DriveModels.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"YQEUtilityLibImpl";

constexpr const char16_t* kMountFields =
    u"MountStatus=0x%08X,WriteProtectReasonFlags=0x%08X,AccessMode=0x%08X,MediumType=0x%02X,VolumeStatus=0x%02X";

}  // namespace

void YQEUtilityImpl::openSupportedDrive(DriveCtrl& drive, const char16_t* function) {
  checkStep(drive.open(), function, u"open error");
  std::string product;
  checkStep(drive.getProductID(&product), function, u"getProductID error");
  if (!isSupportedDriveModel(product)) {
    UTIL_LOG(kLogInfo, function, u"invalid ProductID=%hs", product);
    UTIL_THROW(UTIL_RESULT_UNSUPPORTED_DRIVE, function);
  }
  bool present = false;
  checkStep(drive.checkMediaExist(&present), function, u"checkMediaExist error");
  if (!present) {
    UTIL_LOG(kLogInfo, function, u"media is not exist");
    UTIL_THROW(UTIL_RESULT_NO_MEDIA, function);
  }
}

void YQEUtilityImpl::logMount(const char16_t* function, const std::u16string& prefix,
                              const RWKFS_MOUNT_INFORMATION& m) {
  UTIL_LOG(kLogDebug, function, (prefix + kMountFields).c_str(), m.MountStatus, m.WriteProtectReasonFlags, m.AccessMode,
           unsigned{m.MediumType}, unsigned{m.VolumeStatus});
}

void YQEUtilityImpl::lockAndReadMount(DriveCtrl& drive, const char16_t* function, RWKFS_MOUNT_INFORMATION* mount) {
  checkStep(drive.lockEject(true), function, u"lockEject(true) error");
  checkStep(drive.lockVolume(), function, u"lockVolume error");
  checkStep(drive.getMountInformation(mount), function, u"getMountInformation error");
  logMount(function, u"getMountInformation ", *mount);
}

uint32_t YQEUtilityImpl::doCMWriteProtect(bool protect, bool keepLoaded) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::doCMWriteProtect";
  DriveCtrl drive(m_drivePath, false);
  openSupportedDrive(drive, kFunction);
  RWKFS_MOUNT_INFORMATION mount{};
  lockAndReadMount(drive, kFunction, &mount);
  uint8_t setting = 0;
  if (drive.getWriteProtect(&setting) != 0) return UTIL_RESULT_CM_PROTECT_REFUSED;
  UTIL_LOG(kLogDebug, kFunction, u"getWriteProtect before %u", unsigned{setting});
  const auto [valid, state] = DriveCtrl::getCMWriteProtectState(mount, setting, 1);
  if (!valid || state != (protect ? 1 : 0)) return UTIL_RESULT_CM_PROTECT_REFUSED;
  if (protect) {
    checkStep(drive.disableMediaWrite(), kFunction, u"disableMediaWrite error");
  } else {
    checkStep(drive.enableMediaWrite(), kFunction, u"enableMediaWrite error");
  }
  checkStep(drive.getWriteProtect(&setting), kFunction, u"getWriteProtect error");
  UTIL_LOG(kLogDebug, kFunction, u"getWriteProtect after %u", unsigned{setting});
  if (protect == (setting == 0)) return UTIL_RESULT_CM_PROTECT_UNCHANGED;
  checkStep(drive.lockEject(false), kFunction, u"lockEject(false) error");
  if (!keepLoaded) checkStep(drive.eject(), kFunction, u"eject error");
  if (drive.close() != 0) UTIL_LOG(kLogInfo, kFunction, u"close error");
  return 0;
}

}  // namespace YqeUtilityLib
