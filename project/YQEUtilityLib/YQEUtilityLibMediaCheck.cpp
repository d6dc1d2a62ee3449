// The media check's preparation: the volume opened for reading, its medium held and protected from
// change while the engine scans it.
#include "DriveCtrl.h"
#include "MediaCheck.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {
constexpr char16_t kLogSource[] = u"YQEUtilityLibImpl";
}

uint32_t YQEUtilityImpl::doMediaCheck(bool resume, uint32_t& verdict, YQEUtility::MediaCheckCallback* callback) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::doMediaCheck";
  DriveCtrl drive(m_drivePath, false);
  checkStep(drive.open(), kFunction, u"open error");
  bool present = false;
  checkStep(drive.checkMediaExist(&present), kFunction, u"checkMediaExist error");
  if (!present) {
    UTIL_LOG(kLogInfo, kFunction, u"media is not exist");
    UTIL_THROW(UTIL_RESULT_NO_MEDIA, kFunction);
  }
  if (drive.close() != 0) UTIL_LOG(kLogInfo, kFunction, u"close error");
  checkStep(drive.openReadOnly(), kFunction, u"open error");
  // The driver protects the volume only for a handle that cannot write, and writes the cartridge
  // memory only for one that can: the record goes through a second handle, opened before.
  DriveCtrl memory(m_drivePath, false);
  checkStep(memory.open(), kFunction, u"open error");
  checkStep(drive.lockEject(true), kFunction, u"lockEject(true) error");
  checkStep(drive.protectVolumeFromChange(), kFunction, u"protectVolumeFromChange error");
  RWKFS_MOUNT_INFORMATION mount{};
  checkStep(drive.getMountInformation(&mount), kFunction, u"getMountInformation error");
  logMount(kFunction, u"getMountInformation ", mount);
  if (!DriveCtrl::isMediaCheckAllowed(mount)) {
    logMount(kFunction, u"mount status cannot media check ", mount);
    UTIL_THROW(UTIL_RESULT_MEDIA_CHECK_REFUSED, kFunction);
  }
  const bool withParity = (mount.VolumeType >> 4) == 0;
  {
    MediaCheck engine(drive, withParity, m_drivePath, &memory);
    if (const uint32_t result = engine.doMediaCheck(resume, verdict, callback); result != 0) {
      UTIL_LOG(kLogDebug, kFunction, u"doMediaCheck error 0x%08X", result);
      return result;
    }
  }
  checkStep(drive.unprotectVolumeFromChange(), kFunction, u"unprotectVolumeFromChange error");
  if (drive.lockEject(false) != 0) UTIL_LOG(kLogDebug, kFunction, u"lockEject(false) error");
  if (drive.close() != 0) UTIL_LOG(kLogDebug, kFunction, u"close error");
  return 0;
}

}  // namespace YqeUtilityLib
