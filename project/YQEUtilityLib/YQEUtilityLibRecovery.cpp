// Recovery of damaged files: the driver's list of files that need it, and the rebuilding of one file
// from its parity stream into a folder of the user, clearing its list entry once it came back whole.
#include <algorithm>

#include "DriveCtrl.h"
#include "FileOperationCallbackImpl.h"
#include "ParityFile.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {
constexpr char16_t kLogSource[] = u"YQEUtilityLibImpl";
}

uint32_t YQEUtilityImpl::doRecoveryFile(const std::u16string& path, std::optional<uint64_t> fileIndex,
                                        const std::u16string& outputFolder, YQEUtility::RecoveryFileCallback* callback,
                                        std::u16string* outputName, YQEUtility::FileOperationCallback* files) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::doRecoveryFile";
  DriveCtrl drive(m_drivePath, false);
  FileOperationCallbackImpl localFiles;
  YQEUtility::FileOperationCallback* fileOperation = files ? files : &localFiles;
  openSupportedDrive(drive, kFunction);
  RWKFS_MOUNT_INFORMATION mount{};
  checkStep(drive.getMountInformation(&mount), kFunction, u"getMountInformation error");
  logMount(kFunction, u"getMountInformation ", mount);

  {
    ParityFile engine(m_pProcessCallback, callback, m_drivePath + path, fileOperation, outputFolder, &m_recoveryState,
                      outputName, &drive);
    if (const uint32_t result = engine.doRecovery(true); result != 0) return result;
  }
  if (!fileIndex) return 0;
  if (drive.open() != 0) {
    UTIL_LOG(kLogDebug, kFunction, u"open error");
    return 0;
  }
  if (drive.clearRecoveryRequiredFileInformation(static_cast<uint32_t>(*fileIndex),
                                                 static_cast<uint32_t>(*fileIndex >> 32)) != 0) {
    UTIL_LOG(kLogDebug, kFunction, u"clearRecoveryRequiredFileInformation error");
  }
  if (drive.close() != 0) UTIL_LOG(kLogDebug, kFunction, u"close error");
  return 0;
}

uint32_t YQEUtilityImpl::getRecoveryRequiredFile(std::vector<YQEUtility::RequiredFileInformation>& files) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::getRecoveryRequiredFile";
  files.clear();
  DriveCtrl drive(m_drivePath, false);
  checkStep(drive.open(), kFunction, u"open error");
  uint32_t count = 0;
  checkStep(drive.getRecoveryRequiredFileInformationNumber(&count), kFunction,
            u"getRecoveryRequiredFileInformationNumber error");
  files.reserve(std::min<uint32_t>(count, 4096));  // the count is the driver's word
  for (uint32_t index = 0; index < count; ++index) {
    RequiredFileEntry entry;
    if (drive.getRecoveryRequiredFileInformation(index, &entry) != 0) {
      UTIL_LOG(kLogInfo, kFunction, u"getRecoveryRequiredFileInformation(%u) error", index);
      continue;
    }
    files.push_back({entry.fileIndex, entry.name});
  }
  return 0;
}

}  // namespace YqeUtilityLib
