// The host reports of a log export: the system event log, the system information report (filtered on
// the way) and the update, power, USB selective-suspend and AutoPlay settings, each made by the
// system's own tool run as a child process.
#pragma once

#include <cstdint>
#include <string>

#include "base/types.h"

namespace YqeUtilityLib {

// Pause between the attempts to open a report still in use; tests shorten it.
DWORD& systemInformationRetryPauseMs();

// The line filter of the system information report: leaves out the 5th and 17th data element of the
// first category and, further on, the 8th and 9th third-level category below the second second-level
// one and the 2nd and 4th below the third, each with everything nested in it. Lines are UTF-16 code
// units, line feed included.
class SystemInformationFilter {
 public:
  // Whether the line goes into the output.
  bool take(const std::u16string& line);
  bool keeping() const { return m_keep; }

 private:
  int m_phase = 0;
  bool m_keep = true;
  int m_depth = 0;
  int m_dataCount = 0;
  int m_level2Count = 0;
  int m_level3Count = 0;
};

// The library's entry to the information report (the implementation's, fromFiler picking the Divar's
// do-helper pipe): every exception logged and turned into false.
bool outputSystemInformationLogImpl(const std::u16string& filePath, bool fromFiler);

}  // namespace YqeUtilityLib
