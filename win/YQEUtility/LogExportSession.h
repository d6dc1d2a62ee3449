// What the log export has done as the session's user, by the program's copy in the user's session: the
// system information and settings files (written into the user's product folder) and the move of the
// finished cabinet to the path the user chose. Each call waits for the copy to end and gives its exit
// code; false when the copy could not be started or waited for.
#pragma once

#include <string>

#include "base/types.h"

class LogExportSession {
 public:
  virtual ~LogExportSession() = default;
  // Exit code other than 0: the file was written.
  virtual bool systemInformation(const std::u16string& path, DWORD& exitCode) = 0;
  // Exit code bit n: the n-th file (update, power, USB selective suspend, AutoPlay) was written.
  virtual bool systemSettings(const std::u16string& update, const std::u16string& power, const std::u16string& usb,
                              const std::u16string& autoPlay, DWORD& exitCode) = 0;
  // Exit code 0: moved.
  virtual bool moveFile(const std::u16string& source, const std::u16string& destination, DWORD& exitCode) = 0;
};
