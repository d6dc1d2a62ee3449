// The duplication operations of the implementation object: the one Duplicate it holds from the
// preparation to the closing.
#include "Duplicate.h"
#include "Util.h"
#include "YQEUtilityLibImpl.h"

namespace YqeUtilityLib {
namespace {

constexpr char16_t kLogSource[] = u"YQEUtilityLibImpl";

}  // namespace

uint32_t YQEUtilityImpl::getFilesDuplicateMedia(const std::u16string& sourceFolder, bool copyCM,
                                                YQEUtility::DuplicateFileSummary& summary, bool protect) {
  m_duplicate.reset();
  m_duplicate = std::make_unique<Duplicate>();
  return m_duplicate->getFilesDuplicateMedia(m_drivePath, sourceFolder, copyCM, protect, summary);
}

// The prepared duplication; throws 0x06000303 without one.
static Duplicate& prepared(const std::unique_ptr<Duplicate>& duplicate, const char16_t* function) {
  if (!duplicate) {
    UTIL_LOG(kLogInfo, function, u"Duplicate not initialized.");
    UTIL_THROW(UTIL_RESULT_DUPLICATE_NOT_PREPARED, function);
  }
  return *duplicate;
}

uint32_t YQEUtilityImpl::checkDuplicateMedia(uint32_t kind, const std::u16string& destination, bool format,
                                             bool& rewritable, uint32_t& check, YQEUtility::FileOperationCallback* files) {
  return prepared(m_duplicate, u"YqeUtilityLib::YQEUtilityImpl::checkDuplicateMedia")
      .checkDuplicateMedia(kind, destination, format, rewritable, check, files);
}

uint32_t YQEUtilityImpl::checkReadonly(const std::u16string& destination, YQEUtility::FileOperationCallback* files) {
  return Duplicate::checkReadonly(destination, files);
}

uint32_t YQEUtilityImpl::doDuplicateMedia(uint32_t policy, uint32_t mode, uint32_t kind, const std::u16string& destination,
                                          std::array<uint32_t, 8>& counters,
                                          std::vector<YQEUtility::DuplicateFileResult>& results, bool restrictDiscSpanning,
                                          YQEUtility::DuplicateMediaCallback* callback,
                                          YQEUtility::FileOperationCallback* files) {
  return prepared(m_duplicate, u"YqeUtilityLib::YQEUtilityImpl::doDuplicateMedia")
      .doDuplicateMedia(policy, mode, kind, destination, counters, results, restrictDiscSpanning, callback, files);
}

uint32_t YQEUtilityImpl::isSameMedia(bool& same) {
  return prepared(m_duplicate, u"YqeUtilityLib::YQEUtilityImpl::isSameMedia").isSameMedia(same);
}

uint32_t YQEUtilityImpl::closeDuplicateMedia(bool deleteBackup, YQEUtility::FileOperationCallback* files) {
  uint32_t result = 0;
  if (deleteBackup) result = prepared(m_duplicate, u"YqeUtilityLib::YQEUtilityImpl::closeDuplicateMedia").close(files);
  m_duplicate.reset();
  return result;
}

}  // namespace YqeUtilityLib
