// The implementation object's construction and its per-object state.
#include "YQEUtilityLibImpl.h"

#include "DriveCtrl.h"
#include "Duplicate.h"
#include "Util.h"

namespace YqeUtilityLib {
namespace {
constexpr char16_t kLogSource[] = u"YQEUtilityLibImpl";
}

YQEUtilityImpl::YQEUtilityImpl(const std::u16string& drivePath, ProcessCallback* progress)
    : m_drivePath(drivePath), m_pProcessCallback(progress) {}

YQEUtilityImpl::~YQEUtilityImpl() = default;

void YQEUtilityImpl::initializeRecoveryFile() {
  UTIL_LOG(kLogDebug, u"YqeUtilityLib::YQEUtilityImpl::initializeRecoveryFile", u"initializeRecoveryFile called");
  m_recoveryState = 0;
}

uint32_t YQEUtilityImpl::createFileList() {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::createFileList";
  m_fileList.clear();
  m_fileListDrive = std::make_unique<DriveCtrl>(m_drivePath, false);
  checkStep(m_fileListDrive->openReadOnly(), kFunction, u"open error");
  checkStep(m_fileListDrive->protectVolumeFromChange(), kFunction, u"protectVolumeFromChange error");
  FileTree tree;
  checkStep(makeFileList(*m_fileListDrive, u"\\", tree), kFunction, u"makeFileList error");
  if (tree.root) makeFileListSub(m_fileList, u"\\", *tree.root);
  return 0;
}

uint32_t YQEUtilityImpl::getFileSize(const std::u16string& path, uint64_t& size) {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::getFileSize";
  if (!m_fileListDrive) checkStep(UTIL_RESULT_FAMILY_RECOVERY | 0x301, kFunction, u"DriveCtrl not initialized.");
  const auto found = m_fileList.find(path);
  if (found == m_fileList.end()) {
    UTIL_LOG(kLogInfo, kFunction, u"%s not found", path);
    return UTIL_RESULT_FAMILY_RECOVERY | 0x2;
  }
  size = found->second;
  return 0;
}

uint32_t YQEUtilityImpl::deleteFileList() {
  constexpr const char16_t* kFunction = u"YqeUtilityLib::YQEUtilityImpl::deleteFileList";
  if (!m_fileListDrive) checkStep(UTIL_RESULT_FAMILY_RECOVERY | 0x301, kFunction, u"DriveCtrl not initialized.");
  m_fileList.clear();
  if (const uint32_t result = m_fileListDrive->unprotectVolumeFromChange(); result != 0) {
    UTIL_THROW(result, kFunction);
  }
  if (m_fileListDrive->close() != 0) UTIL_LOG(kLogInfo, kFunction, u"close error");
  m_fileListDrive.reset();
  return 0;
}

}  // namespace YqeUtilityLib
