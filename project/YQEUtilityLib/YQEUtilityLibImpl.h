// The object behind the facade: the drive it works on, the progress callback, and the state that must
// outlive one call (the recovery state word of the parity recovery). Most operations create their own
// drive-control object per call.
#pragma once

#include <cstdint>
#include <string>

#include "YQEUtilityLib.h"

namespace YqeUtilityLib {

class YQEUtilityImpl {
 public:
  YQEUtilityImpl(const std::u16string& drivePath, ProcessCallback* progress);
  virtual ~YQEUtilityImpl();
  YQEUtilityImpl(const YQEUtilityImpl&) = delete;
  YQEUtilityImpl& operator=(const YQEUtilityImpl&) = delete;

  void initializeRecoveryFile();
  uint32_t getInformation(const YQEUtility::InformationRequest& request, YQEUtility::DriveInformation& information,
                          const std::optional<std::string>& productId);

  const std::u16string& drivePath() const { return m_drivePath; }
  ProcessCallback* progressCallback() const { return m_pProcessCallback; }
  // The recovery count kept across parity recoveries of this object.
  uint32_t* recoveryState() { return &m_recoveryState; }

 private:
  std::u16string m_drivePath;
  ProcessCallback* m_pProcessCallback;
  uint32_t m_recoveryState = 0;
};

}  // namespace YqeUtilityLib
