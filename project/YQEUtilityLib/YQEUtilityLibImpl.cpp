// The implementation object's construction and its per-object state.
#include "YQEUtilityLibImpl.h"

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

}  // namespace YqeUtilityLib
